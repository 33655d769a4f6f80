#include "compasslib/compass.h"

// Library version 2.0.0.119, as the console banner prints it.
int16_t library_version_major() { return 2; }
int16_t library_version_minor() { return 0; }
int16_t library_version_revision() { return 0; }
int16_t library_version_build() { return 119; }
