// Preloaded into orientd-vphone (LD_PRELOAD) by the runner's tests: every
// thread the process asks for fails to start, as in a process that has run
// out of threads.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
