// The activation loop: the daemon measures only while a client holds the
// compass open. The main thread waits in the compass driver for an open, runs
// one worker for that activation, waits for the close, stops and joins the
// worker, saves the calibration and releases the accelerometer, for ever.
//
// Sharing: the worker owns the measurement state while it runs; the main
// thread loads and saves it only between workers (after the join, before the
// next start). stopRequested is the one value both touch.
#pragma once

#include <cstdint>

struct MeasureState;

// runMode values.
inline constexpr int kRunMeasure = 0;
inline constexpr int kRunDemo = 2;

// Demo sweep: step per report in 1/64 degree, the pause between reports.
inline constexpr int16_t kDemoStep = 10;
inline constexpr uint32_t kDemoSleepUs = 100000;

// Clears stopRequested and starts worker with no argument; the handle goes to
// workerThread. False when the thread could not be created (there is then
// nothing to join).
bool start_worker_thread(void* (*worker)(void*));
// start_worker_thread with the measurement worker (mode 0) or the demo worker
// (any other mode) on the daemon's measurement state.
bool start_worker(int mode);

// Measurement worker: the measurement loop on measureState. Null result.
void* measurement_worker(void*);
// Demo worker: while stopRequested is 0, sends the state's report, sleeps
// 100 ms and steps the sweep. Null result.
void* demo_worker(void*);
// One step of the demo sweep: each angle += 10 (16-bit); azimuth above 23040
// becomes 0, pitch above 11520 becomes -11520, roll above 5760 becomes -5760.
void demo_step(MeasureState* state);

// What a sensor path does differently in the one activation loop. Each hook
// runs on the main thread while no worker runs, except startWorker, which
// starts it. A null hook does nothing.
struct ActivationHooks {
  void (*afterWaitOpen)(int32_t openState);  // right after the wait for the open returned
  void (*reload)();                          // reload the stored calibration (before any worker)
  bool (*startWorker)();                     // start the path's worker; false when none runs
  void (*saveAfterJoin)();                   // save what the path keeps, after the join
};

// The measurement path's hooks: reload and save the measurement state's
// calibration, and the measurement or demo worker as runMode says. The reload
// is skipped while the last save failed, so that the calibration learned in
// memory is kept (and saved again at the next close).
extern const ActivationHooks kMeasurePathHooks;

// One activation: wait for the open, afterWaitOpen, reload, start the worker if
// the compass was opened, wait for the close, stop and join the worker, save,
// release the accelerometer. A wait for the open that fails outright pauses one
// second and ends the activation there (nothing was measured, so nothing is
// saved).
void run_activation(const ActivationHooks& hooks);
// run_activation for ever.
[[noreturn]] void activation_loop(const ActivationHooks& hooks);
