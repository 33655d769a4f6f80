/*
 * Plugs the combo worker and its offset saving into the shared activation loop, after a start-up
 * step whose result tells that loop whether something is still unsaved.
 */
#include "daemon/combo_path.h"

#include <android/log.h>

#include "combo/combo_run.h"
#include "daemon/owner_lock.h"
#include "device/process_state.h"

namespace {

void log_compass_open(int32_t) { __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "st303: Compass OPEN \n"); }

}  // namespace

void* combo_worker(void*) {
  combo_worker_loop();
  return nullptr;
}

bool start_combo_worker() { return start_worker_thread(combo_worker); }

const ActivationHooks kComboPathHooks = {
    log_compass_open,
    nullptr,
    start_combo_worker,
    save_combo_path_offsets,
};

int run_combo_path() {
  ActivationMemory memory;
  memory.unsaved = !prepare_combo_path();
  // The lost lock is checked before the signal, because end_with_compass_closed saves again when
  // memory.unsaved is set.
  if (owner_lock_lost()) return end_on_lost_lock();
  if (end_requested() != 0) return end_with_compass_closed(kComboPathHooks, memory, "start-up calibration");
  return activation_loop(kComboPathHooks, memory);
}
