// Placeholder until the runner is built.
int main() { return 0; }
