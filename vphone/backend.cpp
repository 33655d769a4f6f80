// Placeholder until the virtual backend is built.
