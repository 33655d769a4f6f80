// The seam's virtual backend: the phone's drivers, files, clock and threads on
// top of the physical models.
//
// Every platform_* function of platform/platform.h is implemented here (seam.cpp
// dispatches to one file per driver, drivers.h lists them). The devices
// "/dev/compass_dev" (the compass driver with the MZ3107, or the combined chip's
// registers when the accelerometer is "st_303dlh" or "st_303dlm"), "/dev/accel"
// and "/dev/input/event0" each get a real descriptor number (a "/dev/null" held
// open), so numbering behaves as on a phone. Other paths are real files;
// "/proc/app_info" and "/data/misc/..." are placed under the root folder.
//
// The drivers forgive nothing a phone's would not: a descriptor keeps its open
// flags, and a request that hands data to a driver (or a bare command) needs
// write access, one that fetches data read access (EBADF otherwise); the input
// device gives each descriptor only the events that happen while it is open,
// and a read without O_NONBLOCK waits for the next one in scenario time.
//
// Scenario time belongs to the clock (vphone/model/clock.h). It knows the daemon's
// threads: those started through platform_thread_create and any thread that
// declares itself with DaemonThread (the runner's daemon thread, a test acting
// as the daemon's main thread). A thread that is not known may still call the
// seam; for the length of one wait it counts as known and blocked, so a lone
// test thread's sleep passes at once, but between calls it does not hold the
// clock back. Tests that need exact timing therefore declare their main thread.
//
// Until a scenario is installed the backend runs an empty one (the defaults of
// vphone/scenario/scenario.h, no activations) in a fresh temporary root.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/model/clock.h"
#include "vphone/model/model.h"
#include "vphone/phone/run_records.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// Installs a scenario: a new clock at time 0, fresh devices, the root folder
// prepared (board file written or removed, settings file written if the
// scenario has one and none exists). Fails when threads of the previous run are
// still known or the root cannot be prepared.
bool install_scenario(const Scenario& scenario, const InstallOptions& options, std::string* error);
// Back to the empty scenario; removes a temporary root. Same condition.
bool reset_backend();
// Removes the temporary root now (the runner, before it ends the process).
void remove_temporary_root();

// A temporary root is a folder "orientd-vphone-PID-XXXXXX" in $TMPDIR (unset
// or empty: /tmp), PID the process that made it, which holds an exclusive
// flock on the folder for as long as the root is in use. Removes every such
// folder whose process is gone and whose lock is free (a run killed with
// SIGKILL, or a crash, leaves its root behind): never the folder of a running
// process, never another user's, never a link, never a folder of another name.
// Returns how many it removed.
int remove_stale_temporary_roots();
// The folder temporary roots are made in.
std::string temporary_root_parent();

const Scenario& installed_scenario();  // valid until the next install or reset
std::string root_folder();
double scenario_seconds();
bool scenario_ended();
RunSnapshot run_snapshot();
ChipState chip_state();
int16_t accel_delay_value();

// Queues an input event at the current scenario time (Ctrl-C in a console run).
void queue_input_event(uint16_t type, uint16_t code, int32_t value);

// Sends sig to the daemon's process now, as the kernel would deliver it (a
// real signal that the runner caught: a closed terminal, "kill -TERM"). The
// daemon's handler runs on the thread it goes to (signals.cpp).
void send_signal(int sig);
// Called, without the lock, when a signal comes whose action is the default
// one, which ends the process (the daemon installed no handler for it): the
// runner ends the process as that signal would.
void set_signal_death_handler(std::function<void(int)> handler);

// Called on the thread that found the end of the scenario, without the lock.
void set_end_handler(std::function<void()> handler);
// Called under the backend's lock: keep them short and do not call back into
// the backend. The trace gets one line per event ("12.340000 T2 write E0 00").
void set_report_sink(std::function<void(const RecordedReport&)> sink);
void set_trace_sink(std::function<void(const std::string&)> sink);
void set_advance_hook(std::function<void(Micros from, Micros to)> hook);
// Called under the backend's lock whenever a file may change through the
// seam, before the change lands: an open for writing, creating or
// truncating, a write, a change of mode, a rename, an unlink, a power cut, a
// link or FIFO swapped in at an open. Every daemon thread runs the change to
// its end before the clock next advances, so whatever looks at a file from
// the advance hook needs to look again only after this was called (a file
// changed by another process, outside the seam, goes unseen).
void set_file_change_hook(std::function<void()> hook);

// ---------------------------------------------------------------- power cuts
// The settings folder's durability model (vphone/phone/files.cpp): at a power cut a
// file keeps only what its last fsync made durable (one never made durable is
// left empty), and the folder keeps only the names its own last fsync made
// durable. Every call of the seam on a host path or descriptor (open, close,
// read, write, fsync, stat, lstat, fstat, fchmod, rename, unlink) is one file
// operation; after the cut each fails with EIO until restore_power.
struct PowerCut {
  long beforeOperation = 0;   // the power fails before the n-th file operation from now (1: the next); 0: never
  bool namesSurvive = false;  // the folder's names as they stand survive too (a file system that committed
                              // them on its own); contents still only as fsync made them durable
};
void set_power_cut(const PowerCut& cut);
// The power fails now.
void cut_power(bool namesSurvive = false);
// File operations since set_power_cut, the refused ones included.
long file_operations();
bool power_failed();
// The phone starts again: file operations work, and the settings folder as the
// cut left it counts as durable.
void restore_power();

// ---------------------------------------------------------------- races
// At the next open of path (a phone path such as "/data/misc/magd_set.txt", or
// the root folder's own), whatever stands there is replaced by a symbolic link
// to target just before the open reaches the file system: after every check
// the opener made of the path (a link swapped in between a check and an open).
// Once; a new install forgets it. swap_fifo_at_open swaps in a FIFO instead.
void swap_link_at_open(const std::string& path, const std::string& target);
void swap_fifo_at_open(const std::string& path);

// Declares the calling thread a daemon thread for its lifetime in scope: the
// clock waits for it whenever it runs.
class DaemonThread {
 public:
  DaemonThread();
  ~DaemonThread();
  DaemonThread(const DaemonThread&) = delete;
  DaemonThread& operator=(const DaemonThread&) = delete;
};

}  // namespace vphone
