#include "device/process_state.h"

// The handlers store into endSignal: only a lock-free atomic may be written there.
static_assert(std::atomic<int>::is_always_lock_free, "endSignal is written by a signal handler");

int compassFd = kNotOpen;
char accelName[20] = {};
int accelOpened = 0;
int runMode = 0;
int consoleMode = 0;
int accelFd = -1;
std::atomic<int> stopRequested{0};
pthread_t workerThread{};
std::atomic<int> endSignal{0};
std::atomic<int> endSeen{0};

int end_requested() {
  const int sig = endSignal.load();
  if (sig != 0) endSeen.store(1);
  return sig;
}
