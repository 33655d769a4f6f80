/*
 * Passes the command line to orientd_main, whose result becomes the exit status.
 */
#include "daemon/entry.h"

int main(int argc, char** argv) { return orientd_main(argc, argv); }
