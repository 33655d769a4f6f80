#include "daemon/entry.h"

#include <android/log.h>

// Placeholder until the entry and its sensor-path choice are built.
int orientd_main(int, char**) {
  __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "orientd: entry not built yet\n");
  return 0;
}
