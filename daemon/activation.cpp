#include "daemon/activation.h"

#include <android/log.h>

#include <cerrno>
#include <cstring>

#include "daemon/owner_lock.h"
#include "daemon/process_life.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "settings/calibration.h"

namespace {

constexpr int16_t kDemoAzimuthLimit = 23040;
constexpr int16_t kDemoPitchLimit = 11520;
constexpr int16_t kDemoRollLimit = 5760;
// Pause after a wait for the open that the driver refused at once, so that a
// broken driver does not turn the loop into a busy loop that rewrites the
// settings file at every turn.
constexpr uint32_t kFailedWaitPauseUs = 1000000;

// Angle + step in 16 bits; above limit it wraps to wrap_to.
int16_t demo_advance(int16_t angle, int16_t limit, int16_t wrap_to) {
  const int16_t next = trunc16(angle + kDemoStep);
  return next > limit ? wrap_to : next;
}

}  // namespace

void* measurement_worker(void*) {
  measurement_loop(&measureState);
  return nullptr;
}

void demo_step(MeasureState* s) {
  s->azimuth = demo_advance(s->azimuth, kDemoAzimuthLimit, 0);
  s->pitch = demo_advance(s->pitch, kDemoPitchLimit, -kDemoPitchLimit);
  s->roll = demo_advance(s->roll, kDemoRollLimit, -kDemoRollLimit);
}

void* demo_worker(void*) {
  while (stopRequested.load() == 0) {
    const OrientationReport r = make_orientation_report(&measureState);
    send_orientation_report(&r);
    platform_usleep(kDemoSleepUs);
    demo_step(&measureState);
  }
  return nullptr;
}

bool start_worker_thread(void* (*worker)(void*)) {
  stopRequested.store(0);
  const int error = start_thread_without_end_signals(&workerThread, worker, nullptr);
  if (error == 0) return true;
  // Nothing would be measured and nothing said: the compass is open, no report
  // comes. The next open tries again.
  __android_log_print(ANDROID_LOG_ERROR, "ORIENTD",
                      "orientd: cannot start the worker of this activation (%s): nothing is measured until the "
                      "compass is opened again\n",
                      std::strerror(error));
  return false;
}

bool start_worker(int mode) { return start_worker_thread(mode == kRunMeasure ? measurement_worker : demo_worker); }

namespace {

// Whether the last save of the measurement state's calibration failed: not
// saved, or written without the folder's sync, so that a power cut may still
// undo it. The reload at an open takes up what the console may have stored
// meanwhile; after a failed save it would instead throw away the LEVEL and
// offset learned in memory (or take a file that may not last), which the next
// close then tries to save again.
bool measureSaveFailed = false;

void reload_measure_calibration() {
  if (!measureSaveFailed) load_calibration(&measureState);
}
bool start_measure_worker() { return start_worker(runMode); }
bool save_measure_calibration() {
  const SaveStatus status = save_calibration(&measureState).status;
  // Skipped while another process owns the file: the reload at the next open
  // is of no use then, and the save is tried again at the next close.
  measureSaveFailed = status != SaveStatus::Saved;
  return !measureSaveFailed;
}

}  // namespace

const ActivationHooks kMeasurePathHooks = {
    nullptr,
    reload_measure_calibration,
    start_measure_worker,
    save_measure_calibration,
};

namespace {

constexpr const char* kLogTag = "ORIENTD";

bool save(const ActivationHooks& hooks) { return hooks.saveAfterJoin == nullptr || hooks.saveAfterJoin(); }

int log_end(int sig, const char* when, const char* outcome, int status) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd ends on %s (%s): %s\n", end_signal_name(sig), when,
                      outcome);
  return status;
}

// EINTRs in a row without an ending signal after which the wait pauses
// between its tries, as after a failed wait.
constexpr int kInterruptsBeforePause = 8;
// Whether the present run of such EINTRs has been logged.
bool interruptsLogged = false;

// The driver's wait for an open or a close, on the main thread. A signal that
// does not end the process makes it wait again; a driver that answers EINTR
// again and again without any signal would make that a busy loop, so past a
// few in a row each try waits a pause first (logged once).
int wait_in_driver(unsigned long request, int32_t* open_state) {
  int interrupted = 0;
  for (;;) {
    if (end_requested() != 0) {
      errno = EINTR;
      return -1;
    }
    const int result = compass_request(request, open_state);
    if (result >= 0 || errno != EINTR) {
      if (result >= 0) interruptsLogged = false;
      return result;
    }
    if (++interrupted < kInterruptsBeforePause || end_requested() != 0) continue;
    if (!interruptsLogged) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                          "orientd: the compass driver's wait answers EINTR again and again without a signal: "
                          "it is tried again once a second\n");
      interruptsLogged = true;
    }
    pause_unless_ending(kFailedWaitPauseUs);
  }
}

}  // namespace

int end_with_compass_closed(const ActivationHooks& hooks, const ActivationMemory& memory, const char* when) {
  const int sig = end_requested();
  if (!memory.unsaved) return log_end(sig, when, "nothing to save", kExitDone);
  // The last save failed: what it was to store is still only in memory.
  const bool saved = save(hooks);
  if (owner_lock_lost()) return end_on_lost_lock();
  if (saved) return log_end(sig, when, "saved what an earlier save could not", kExitDone);
  return log_end(sig, when, "the calibration could not be saved", kExitNotSaved);
}

int run_activation(const ActivationHooks& hooks, ActivationMemory* memory) {
  ActivationMemory none;
  if (memory == nullptr) memory = &none;
  if (end_requested() != 0) return end_with_compass_closed(hooks, *memory, "compass closed");
  int32_t open_state = 0;
  if (wait_in_driver(COMPASS_WAIT_OPEN, &open_state) < 0) {
    if (end_requested() != 0) return end_with_compass_closed(hooks, *memory, "compass closed");
    pause_unless_ending(kFailedWaitPauseUs);
    return kActivationGoesOn;
  }
  // A signal at the moment of the open: nothing has been measured yet.
  if (end_requested() != 0) {
    return end_with_compass_closed(hooks, *memory, "at the compass's open, before any measurement");
  }
  if (hooks.afterWaitOpen != nullptr) hooks.afterWaitOpen(open_state);
  if (hooks.reload != nullptr) hooks.reload();
  bool started = false;
  if (open_state != 0) {
    if (accelOpened == 0) reopen_accel();
    started = hooks.startWorker != nullptr && hooks.startWorker();
  }
  // Either the close, a wait that failed outright (taken for the close, as
  // ever), or a signal: each ends the activation the same way.
  wait_in_driver(COMPASS_WAIT_CLOSE, &open_state);
  stopRequested.store(1);
  if (started) platform_thread_join(workerThread);
  const bool saved = save(hooks);
  memory->unsaved = !saved;
  release_accel();
  accelOpened = 0;
  if (owner_lock_lost()) return end_on_lost_lock();
  if (const int sig = end_requested()) {
    return saved ? log_end(sig, "compass open", "the calibration was saved", kExitDone)
                 : log_end(sig, "compass open", "the calibration could not be saved", kExitNotSaved);
  }
  return kActivationGoesOn;
}

int activation_loop(const ActivationHooks& hooks, ActivationMemory memory) {
  for (;;) {
    const int status = run_activation(hooks, &memory);
    if (status != kActivationGoesOn) return status;
  }
}
