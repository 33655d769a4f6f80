// Placeholder until the Linux backend is built.
