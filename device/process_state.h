// Process-wide values of the daemon. Each is written before any worker thread
// exists or, for stopRequested, by the main thread while the worker polls it;
// endSignal is written by a signal handler.
#pragma once

#include <pthread.h>

#include <atomic>

// Descriptor value meaning "not open" for compassFd and the key device. A valid
// descriptor can be 0, so the sentinel is negative.
inline constexpr int kNotOpen = -1;

extern int compassFd;          // "/dev/compass_dev"
extern char accelName[20];     // the accelerometer's name as the driver returns it
extern int accelOpened;        // 1 from start-up until the end of the first activation
extern int runMode;            // 0 measurement worker, 2 demo worker
extern int consoleMode;        // 1 with option "-s"
extern int accelFd;            // "/dev/accel", -1 while not open
extern std::atomic<int> stopRequested;  // set by the main thread to end the worker
extern pthread_t workerThread;

// The signal that asks the process to end (SIGTERM, SIGINT or SIGHUP), 0 while
// none has. The handlers the daemon installs at start set it (daemon/); the
// main thread's loops read it, and so does the console's stop check.
extern std::atomic<int> endSignal;
// Set once the main thread has seen endSignal and is on its way to the end.
// Until then the daemon sends the signal to the main thread again and again, so
// that a wait it entered just after it last looked is interrupted too.
extern std::atomic<int> endSeen;
// The main thread's look at endSignal: the signal, marked seen, or 0.
int end_requested();
