#include "device/process_state.h"

int compassFd = kNotOpen;
char accelName[20] = {};
int accelOpened = 0;
int runMode = 0;
int consoleMode = 0;
int accelFd = -1;
std::atomic<int> stopRequested{0};
pthread_t workerThread{};
