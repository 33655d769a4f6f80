// What libcutils' <cutils/properties.h> takes from bionic's
// <sys/system_properties.h>, which a Debian host does not have: the limits of
// a property's name and value (the value's limit includes the NUL).
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
