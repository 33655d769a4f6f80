// The bench console ("orientd -s"): an interactive bench and factory tool on
// standard input and output, run by a technician at a terminal or by a factory
// station from a script. Banner, an optional factory shipment test at start,
// then a menu: "T" factory test, "h" offset calibration run, "1" continuous
// measurement, "2" accelerometer calibration, "Q" quit with the calibration
// saved. Only the first character of each input line counts.
//
// A dialogue that ends before "Q" leaves the action in progress without
// keeping its partial results and ends the console as "Q" does, without
// waiting for ENTER and with a status of its own, after one line that says
// why: standard input ended (a script without "Q"), the terminal hung up
// (SIGHUP), SIGTERM or SIGINT came, or standard output could not be written
// (its reader went away: that line goes to standard error). The calibration is
// saved only once the stored one has been loaded, so an end at the
// factory-test question or its ENTER prompt saves nothing.
#pragma once

#include <cstdint>

// Exit statuses of the console (the program's exit status with "-s"). When
// several apply, 2 goes before 3, and 3 before 4.
inline constexpr int kConsoleQuit = 0;        // "Q", calibration saved, the last factory test (if any) passed
inline constexpr int kConsoleNoDriver = 1;    // the console cannot start: its devices cannot be opened
inline constexpr int kConsoleNotSaved = 2;    // the save failed (also when the dialogue had ended early)
inline constexpr int kConsoleInputEnded = 3;  // the dialogue ended before "Q" (the save, if any, succeeded)
inline constexpr int kConsoleTestFailed = 4;  // "Q" and saved, but the run's last factory test failed
inline constexpr int kConsoleOwnedElsewhere = 5;  // the lock file was removed or replaced: nothing was saved

// Menu selection codes of select_menu.
inline constexpr int kMenuInvalid = 0;
inline constexpr int kMenuFactoryTest = 1;    // "T", "t"
inline constexpr int kMenuMeasurement = 2;    // "1"
inline constexpr int kMenuAccel = 3;          // "2"
inline constexpr int kMenuCalibration = 4;    // "H", "h"
inline constexpr int kMenuQuit = 5;           // "Q", "q"
inline constexpr int kMenuInputEnded = -1;    // input ended at the menu

// Answers of ask_yes_no and ask_factory_test.
inline constexpr int16_t kAnswerNo = 0;
inline constexpr int16_t kAnswerYes = 1;
inline constexpr int16_t kAnswerInputEnded = -1;

// Runs the console to its end; returns one of the exit statuses above.
int console_main();

// "BenchConsole for MZ3107/S v4.0.0.123 (Library version : 2.0.0.119)" and
// "This program is compiled for " without a line end.
void print_banner();
// Prints the menu and reads a selection; a selection code above.
int select_menu();
// Asks until the first character of a line is y/Y or n/N.
int16_t ask_yes_no();
// The factory-test question at start; what ask_yes_no answers.
int16_t ask_factory_test();
// "Good bye ;)"; then, when wait_for_enter, reads one character.
void say_good_bye(bool wait_for_enter);
