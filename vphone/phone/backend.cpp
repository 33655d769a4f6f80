// The public side of the virtual backend (backend.h): installing a scenario,
// looking at a run, and the hooks of the runner and the tests. The drivers and
// the seam are in the files drivers.h lists.
#include "vphone/phone/backend.h"

#include <algorithm>

#include "vphone/phone/drivers.h"

namespace vphone {

using namespace internal;

// The thread check and the preparation share one hold of the clock's mutex, so no thread can
// register with the clock between them. On a refusal the installed scenario stays as it was; error
// is written without a null check, so the caller must pass a string.
bool install_scenario(const Scenario& scenario, const InstallOptions& options, std::string* error) {
  Lock lock(vclock().mutex());
  if (vclock().has_threads()) {
    *error = "threads of the previous run are still running";
    return false;
  }
  return prepare(state(), scenario, options, error);
}

bool reset_backend() {
  Lock lock(vclock().mutex());
  if (vclock().has_threads()) return false;
  State& s = state();
  remove_root(s);
  ++s.generation;
  // The empty scenario isn't prepared here; clearing the flag only marks the state as not set up.
  s.initialised = false;
  return true;
}

void remove_temporary_root() {
  Lock lock(vclock().mutex());
  remove_root(state());
}

const Scenario& installed_scenario() {
  Lock lock(vclock().mutex());
  // The lock covers only the lookup: the reference outlives it, so a caller must not hold it
  // across an install or reset.
  return ready_state().scenario;
}

std::string root_folder() {
  Lock lock(vclock().mutex());
  return ready_state().root;
}

double scenario_seconds() {
  Lock lock(vclock().mutex());
  return now_s();
}

bool scenario_ended() {
  Lock lock(vclock().mutex());
  return vclock().ended();
}

RunSnapshot run_snapshot() {
  Lock lock(vclock().mutex());
  const State& s = ready_state();
  RunSnapshot r;
  r.now = now();
  r.ended = vclock().ended();
  r.combo = s.combo;
  r.reports = s.reports;
  r.openIntervals = s.openIntervals;
  // An activation still open has no end yet, so the copy ends it at the present time while the
  // state's own list stays unchanged. Opened at 2 s, it shows as 2 to 5 s in a snapshot at 5 s and
  // as 2 to 8 s in one at 8 s.
  if (s.openSince) r.openIntervals.emplace_back(*s.openSince, now());
  r.dacSearches = s.dacSearches;
  r.chip = s.chip;
  r.root = s.root;
  return r;
}

ChipState chip_state() {
  Lock lock(vclock().mutex());
  return state().chip;
}

int16_t accel_delay_value() {
  Lock lock(vclock().mutex());
  return state().accelDelay;
}

void queue_input_event(uint16_t type, uint16_t code, int32_t value) {
  Lock lock(vclock().mutex());
  State& s = ready_state();
  const PendingEvent e{now(), type, code, value};
  // After every event already due, before those still to come; no descriptor
  // has read past the due ones, so each open one gets it.
  const auto pos = std::upper_bound(s.events.begin(), s.events.end(), e,
                                    [](const PendingEvent& a, const PendingEvent& b) { return a.time < b.time; });
  // Taken before the insertion, which may invalidate pos.
  const auto index = static_cast<size_t>(pos - s.events.begin());
  s.events.insert(pos, e);
  // Positions beyond the new event shift by one to keep naming the same event. With events at 1, 5
  // and 9 s and the time 5 s, index is 2: a descriptor at 3 moves to 4, while one at 2 stays and
  // gets the new event next.
  for (auto& [fd, d] : s.fds) {
    if (d.nextEvent > index) ++d.nextEvent;
  }
  trace("queue-key %u %u %d", type, code, value);
}

void send_signal(int sig) {
  Lock lock(vclock().mutex());
  State& s = ready_state();
  trace("signal-from-outside %d", sig);
  signal_process(lock, s, sig);
}

void set_signal_death_handler(std::function<void(int)> handler) {
  Lock lock(vclock().mutex());
  state().signalDeathHandler = std::move(handler);
}

void set_end_handler(std::function<void()> handler) {
  Lock lock(vclock().mutex());
  vclock().set_end_handler(std::move(handler));
}

void set_report_sink(std::function<void(const RecordedReport&)> sink) {
  Lock lock(vclock().mutex());
  state().reportSink = std::move(sink);
}

void set_trace_sink(std::function<void(const std::string&)> sink) {
  Lock lock(vclock().mutex());
  state().traceSink = std::move(sink);
}

void set_advance_hook(std::function<void(Micros, Micros)> hook) {
  Lock lock(vclock().mutex());
  vclock().set_advance_hook(std::move(hook));
}

void set_file_change_hook(std::function<void()> hook) {
  Lock lock(vclock().mutex());
  state().fileChangeHook = std::move(hook);
}

void set_power_cut(const PowerCut& cut) {
  Lock lock(vclock().mutex());
  Durability& d = ready_state().durability;
  // Counting restarts here, so cutAt is relative to this call: 3 means the third file operation
  // from now, whatever ran before.
  d.operations = 0;
  d.cutAt = cut.beforeOperation;
  d.namesSurvive = cut.namesSurvive;
}

void cut_power(bool namesSurvive) {
  Lock lock(vclock().mutex());
  State& s = ready_state();
  // Set before the cut, because power_cut receives only the state; this replaces the choice an
  // earlier set_power_cut made.
  s.durability.namesSurvive = namesSurvive;
  power_cut(s);
}

long file_operations() {
  Lock lock(vclock().mutex());
  return ready_state().durability.operations;
}

bool power_failed() {
  Lock lock(vclock().mutex());
  return ready_state().durability.cut;
}

void restore_power() {
  Lock lock(vclock().mutex());
  durability_reset(ready_state());
}

}  // namespace vphone
