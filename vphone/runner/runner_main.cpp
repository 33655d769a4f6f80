/*
 * Hands the command line to runner_main and returns its result as the exit status.
 */
#include "vphone/runner/runner.h"

int main(int argc, char** argv) { return vphone::runner_main(argc, argv); }
