// The activation loop: the daemon measures only while a client holds the
// compass open. The main thread waits in the compass driver for an open, runs
// one worker for that activation, waits for the close, stops and joins the
// worker, saves the calibration and releases the accelerometer, again and
// again until a signal asks the process to end (daemon/process_life.h).
//
// Ending: a signal that comes while the compass is open ends the activation as
// the close does (the worker stopped at its next cycle, the save, the release)
// and then the process; one that comes while the compass is closed ends the
// process at once, with the settings file as it is (unless the last save had
// failed: what it failed to store is saved again). One log line says how it
// ended. The exit status is 0 after a successful save or with nothing to
// save, kExitNotSaved when the save failed.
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

// Exit statuses of the daemon's own endings.
inline constexpr int kExitDone = 0;       // ended by a signal after a successful save, or with nothing to save
inline constexpr int kExitNotSaved = 2;   // ended by a signal, and the save failed

// What a sensor path does differently in the one activation loop. Each hook
// runs on the main thread while no worker runs, except startWorker, which
// starts it. A null hook does nothing.
struct ActivationHooks {
  void (*afterWaitOpen)(int32_t openState);  // right after the wait for the open returned
  void (*reload)();                          // reload the stored calibration (before any worker)
  bool (*startWorker)();                     // start the path's worker; false when none runs
  bool (*saveAfterJoin)();                   // save what the path keeps, after the join; false when it failed
};

// The measurement path's hooks: reload and save the measurement state's
// calibration, and the measurement or demo worker as runMode says. The reload
// is skipped while the last save failed, so that the calibration learned in
// memory is kept (and saved again at the next close).
extern const ActivationHooks kMeasurePathHooks;

// run_activation's answer while the process goes on.
inline constexpr int kActivationGoesOn = -1;

// What the loop keeps from one activation to the next: whether the last save
// failed (so that what it failed to store is still only in memory).
struct ActivationMemory {
  bool unsaved = false;
};

// One activation: wait for the open, afterWaitOpen, reload, start the worker if
// the compass was opened, wait for the close, stop and join the worker, save,
// release the accelerometer. A wait for the open that fails outright pauses one
// second and ends the activation there (nothing was measured, so nothing is
// saved); a wait that a signal interrupts is neither an open nor a close.
// Returns kActivationGoesOn, or the exit status once a signal asks the process
// to end.
int run_activation(const ActivationHooks& hooks, ActivationMemory* memory = nullptr);
// run_activation until the process is to end; its exit status.
int activation_loop(const ActivationHooks& hooks, ActivationMemory memory = {});
// The end with the compass closed: nothing to save unless the last save
// failed (then saved again with saveAfterJoin). Logs how the process ends;
// the exit status.
int end_with_compass_closed(const ActivationHooks& hooks, const ActivationMemory& memory, const char* when);
