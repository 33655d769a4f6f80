#include "daemon/activation.h"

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
  return platform_thread_create(&workerThread, worker, nullptr) == 0;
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
void save_measure_calibration() { measureSaveFailed = save_calibration(&measureState).status != SaveStatus::Saved; }

}  // namespace

const ActivationHooks kMeasurePathHooks = {
    nullptr,
    reload_measure_calibration,
    start_measure_worker,
    save_measure_calibration,
};

void run_activation(const ActivationHooks& hooks) {
  int32_t open_state = 0;
  if (platform_ioctl(compassFd, COMPASS_WAIT_OPEN, &open_state) < 0) {
    platform_usleep(kFailedWaitPauseUs);
    return;
  }
  if (hooks.afterWaitOpen != nullptr) hooks.afterWaitOpen(open_state);
  if (hooks.reload != nullptr) hooks.reload();
  bool started = false;
  if (open_state != 0) {
    if (accelOpened == 0) open_accel();
    started = hooks.startWorker != nullptr && hooks.startWorker();
  }
  platform_ioctl(compassFd, COMPASS_WAIT_CLOSE, &open_state);
  stopRequested.store(1);
  if (started) platform_thread_join(workerThread);
  if (hooks.saveAfterJoin != nullptr) hooks.saveAfterJoin();
  release_accel();
  accelOpened = 0;
}

void activation_loop(const ActivationHooks& hooks) {
  for (;;) run_activation(hooks);
}
