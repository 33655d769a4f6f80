// How the process ends: the signals that ask it to end, and the status it
// then ends with.
//
// SIGTERM (a shutdown, "kill"), SIGINT (Ctrl-C) and SIGHUP (the terminal or the
// adb connection went away) each end the process cleanly: the main thread
// leaves the wait it is in, stops the worker, saves what was learned and ends.
// SIGPIPE is ignored, so that a write to an output whose reader has gone fails
// (EPIPE) instead of killing the process. SIGKILL (init's "stop" on most
// Android versions) cannot be caught: what was learned since the last save is
// then lost.
//
// The handlers only record the signal in endSignal (device/process_state.h)
// and, the first time, write a byte into a pipe. They are installed without
// SA_RESTART, so that the main thread's blocking waits (the compass driver's
// waits, the console's reads, the wait for the owner lock) fail with EINTR.
// Every other thread blocks these signals, so that the main thread is the one
// they interrupt. A signal that comes while the main thread runs, after it
// last looked at endSignal and before it enters its next wait, would leave it
// waiting: a relay thread, woken by the byte in the pipe, therefore sends the
// signal to the main thread again every 10 ms until the main thread has seen
// it (endSeen).
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "device/process_state.h"

// The pause between two of the relay's signals to the main thread.
inline constexpr uint32_t kEndRelayIntervalUs = 10000;

// A second ending signal from outside (after the one that started the end)
// ends the process at once: the relay logs it, restores the signal's default
// action and sends it again, so that the parent sees the process killed by it.
// The relay's own signals are not counted: it sends one only when the handler
// has run for the one before.
//
// On the main thread at start: installs the handlers of SIGTERM, SIGINT and
// SIGHUP (SIGINT and SIGHUP only when they were not ignored at start: a
// "nohup" keeps SIGHUP ignored), lets the three in on the main thread (a mask
// inherited through exec would block them), ignores SIGPIPE and starts the
// relay. False (nothing left running)
// when the relay cannot start; the handlers are then installed all the same.
bool start_end_signals();
// On the main thread before the process ends: stops and joins the relay. The
// handlers stay; a signal from then on only sets endSignal.
void stop_end_signals();

// platform_thread_create with the ending signals blocked in the new thread, so
// that they go to the main thread.
int start_thread_without_end_signals(pthread_t* thread, void* (*fn)(void*), void* arg);

// Sleeps us microseconds on the main thread, in steps of the relay's interval,
// and ends the pause at once when the process is asked to end.
void pause_unless_ending(uint32_t us);

// "SIGTERM", "SIGINT", "SIGHUP" ("a signal" for any other).
const char* end_signal_name(int sig);

// A blocking call of the main thread, made again when a signal that does not
// end the process interrupts it (EINTR). The call's own result, or -1 with
// errno EINTR once the process is asked to end, whether before the call or
// while it waits: an interrupted wait is never taken for its answer.
template <typename Call>
int wait_unless_ending(Call call) {
  for (;;) {
    if (end_requested() != 0) {
      errno = EINTR;
      return -1;
    }
    const int result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}
