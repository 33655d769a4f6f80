#include "console/console.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "compasslib/compass.h"
#include "console/accel_procedure.h"
#include "console/calibration_run.h"
#include "console/console_input.h"
#include "console/factory_test.h"
#include "device/compass_driver.h"
#include "device/key_stop.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "measure/registers.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "settings/calibration.h"

namespace {

// print_error ids.
constexpr unsigned kErrorDeviceInit = 1;
constexpr unsigned kErrorInvalidSelection = 6;

// The console's own measurement state, for the life of the console.
MeasureState consoleState;

// Verdict of the last factory test of the run: 1 passed, -1 failed, 0 none yet.
int16_t lastFactoryVerdict = 0;

// The one line that says why the dialogue ended before "Q".
void print_early_end() {
  switch (console_end_reason()) {
    case ConsoleEnd::Signal:
      switch (endSignal.load()) {
        case SIGHUP:
          print_line("The terminal hung up before Q.");
          break;
        case SIGTERM:
          print_line("SIGTERM ended the console before Q.");
          break;
        case SIGINT:
          print_line("SIGINT ended the console before Q.");
          break;
        default:
          print_line("A signal ended the console before Q.");
          break;
      }
      break;
    case ConsoleEnd::OutputFailed:
      // Standard output is what failed: the reason goes where it can be read.
      std::fprintf(stderr, "orientd -s: standard output failed before Q: %s\n",
                   std::strerror(console_output_error()));
      break;
    case ConsoleEnd::None:
    case ConsoleEnd::InputEnded:
      print_line("Standard input ended before Q.");
      break;
  }
}

// Says why the calibration was not saved, or that it was written but may not
// survive a power cut; nothing when it was saved.
void print_save_failure(const SaveResult& save) {
  const char* path = platform_path(FixedPath::Settings);
  if (save.status == SaveStatus::NotSaved) {
    std::printf("Failed to save the calibration: it was not saved (%s: %s).\n", path, save.reason.c_str());
  } else if (save.status == SaveStatus::NotDurable) {
    std::printf("The calibration was written to %s but may not survive a power cut: %s.\n", path,
                save.reason.c_str());
  }
}

// The end of the console: save (when the stored calibration was loaded, so
// that the save cannot overwrite it with defaults), close the devices, good-bye.
int quit(MeasureState* loaded, bool early) {
  if (early) print_early_end();
  bool saved = true;
  bool taken = false;
  if (loaded != nullptr) {
    const SaveResult save = save_calibration(loaded);
    saved = save.status == SaveStatus::Saved;
    // The lock file was removed or replaced while the console ran: another
    // process may own the settings file now, and nothing was written.
    taken = save.status == SaveStatus::NotOwner;
    if (taken) {
      std::fprintf(stderr,
                   "orientd -s: another process took the devices and the settings file (the lock file %s was "
                   "removed or replaced): what this console measured since its last save was not written\n",
                   platform_path(FixedPath::SettingsLock));
    }
    print_save_failure(save);
  }
  close_devices();
  say_good_bye(!early);
  if (taken) return kConsoleOwnedElsewhere;
  if (!saved) return kConsoleNotSaved;
  if (early) return kConsoleInputEnded;
  return lastFactoryVerdict == -1 ? kConsoleTestFailed : kConsoleQuit;
}

void run_factory_test(MeasureState* state) {
  // The verdict is printed; the console goes on whatever it is, and the exit
  // status carries the last one.
  const int16_t verdict = factory_test(state);
  if (verdict != kFactoryStopped) lastFactoryVerdict = verdict == 1 ? 1 : -1;
}

}  // namespace

void print_banner() {
  std::printf("BenchConsole for MZ3107/S v4.0.0.123 (Library version : %d.%d.%d.%d)\n", library_version_major(),
              library_version_minor(), library_version_revision(), library_version_build());
  std::printf("This program is compiled for ");
}

int select_menu() {
  print_line(" ----------  MZ3107 Console Application ---------- ");
  print_line("   T. Start Factory Shipment Test. ");
  print_line("   h. Start ZELO calibration. ");
  print_line("   1. Start measurement. ");
  print_line("   2. Start acceleration sensor calibration. ");
  print_line("   Q. Quit application. ");
  print_line(" ------------------------------------------------- \n");
  print_line(" Please select a number.");
  std::printf("   ---> ");
  switch (read_answer()) {
    case kInputEnded:
      return kMenuInputEnded;
    case 'T':
    case 't':
      return kMenuFactoryTest;
    case '1':
      return kMenuMeasurement;
    case '2':
      return kMenuAccel;
    case 'H':
    case 'h':
      return kMenuCalibration;
    case 'Q':
    case 'q':
      return kMenuQuit;
    default:
      return kMenuInvalid;
  }
}

int16_t ask_yes_no() {
  for (;;) {
    print_line(" Please input Y[y] or N[n]. ");
    std::printf("   ---> ");
    const int first = read_answer();
    if (first == kInputEnded) return kAnswerInputEnded;
    if (first == 'y' || first == 'Y') {
      std::printf("\n");
      return kAnswerYes;
    }
    if (first == 'n' || first == 'N') {
      std::printf("\n");
      return kAnswerNo;
    }
    print_line(" The input value is invalid!!\n");
  }
}

int16_t ask_factory_test() {
  std::printf("\n");
  print_line(" -------------------- Factory shipment test -------------------- ");
  print_line("  Execute factory shipment test ?\n");
  print_line("   Y/y : Yes, start factory shipment test.");
  print_line("   N/n : No, factory shipment test DOES NOT need to be executed.");
  print_line(" --------------------------------------------------------------- \n");
  return ask_yes_no();
}

void say_good_bye(bool wait_for_enter) {
  print_line("Good bye ;)");
  if (wait_for_enter) {
    read_console_char();
  } else {
    std::fflush(stdout);
  }
}

int console_main() {
  print_banner();
  if (!open_compass()) {
    print_error(kErrorDeviceInit);
    close_devices();
    say_good_bye(true);
    return kConsoleNoDriver;
  }
  MeasureState* state = &consoleState;
  init_measure_state(state);
  lastFactoryVerdict = 0;

  const int16_t answer = ask_factory_test();
  if (answer == kAnswerInputEnded) return quit(nullptr, true);
  if (answer == kAnswerYes) {
    if (!prompt_hold_level()) return quit(nullptr, true);
    run_factory_test(state);
    // Ended during the test: the stored calibration is not loaded yet.
    if (console_dialogue_over()) return quit(nullptr, true);
  }

  load_calibration(state);
  init_chip(state);
  for (;;) {
    // An action that a signal or a failing output ended leaves the menu
    // unprinted.
    if (console_dialogue_over()) return quit(state, true);
    switch (select_menu()) {
      case kMenuInputEnded:
        return quit(state, true);
      case kMenuFactoryTest:
        if (!prompt_hold_level()) return quit(state, true);
        run_factory_test(state);
        break;
      case kMenuMeasurement:
        measurement_loop(state);
        break;
      case kMenuAccel:
        if (accel_calibration_procedure(state) == kAccelInputEnded) return quit(state, true);
        break;
      case kMenuCalibration:
        if (!prompt_figure_eight()) return quit(state, true);
        offset_calibration_run(state);
        break;
      case kMenuQuit:
        return quit(state, false);
      default:
        print_error(kErrorInvalidSelection);
        break;
    }
  }
}
