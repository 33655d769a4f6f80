// The runner's command line, parsed with CLI11.
#include "vphone/runner/runner_options.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <CLI/CLI.hpp>

#include "vphone/runner/runner_exit.h"
#include "vphone/scenario/scenario.h"

namespace vphone {
namespace {

#ifndef ORIENTD_VERSION
// Stands in when the build does not define the version, so that --version still has something to
// print.
#define ORIENTD_VERSION "unknown"
#endif
// The project's version (CMake's project version).
constexpr const char* kVersion = ORIENTD_VERSION;

// A usage error: the message, where to look, status 64.
bool usage_error(int* exitCode, const std::string& message) {
  // The constant false lets parse_options print the message, set the status and give up in a
  // single return statement.
  std::fprintf(stderr, "orientd-vphone: %s\n(orientd-vphone --help lists the options)\n", message.c_str());
  *exitCode = kExitUsage;
  return false;
}

// A number written in full (no trailing text), finite.
bool parse_number(const std::string& text, double* out) {
  // strtod skips leading white space by itself, so " 5" has to be refused here; the cast keeps
  // isspace defined for bytes above 127.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left from an
  // earlier call would make a good number fail.
  errno = 0;
  *out = std::strtod(text.c_str(), &end);
  // Each test refuses something strtod accepts: "5s" stops at the 's', "1e999" gives ERANGE, and
  // "inf" and "nan" are not finite. *out has been written even when the answer is false, so
  // callers use it only after true.
  return end != nullptr && *end == '\0' && errno != ERANGE && std::isfinite(*out);
}

// CLI11's message in the runner's own words where it has them: an option
// without its value, an option given twice.
std::string usage_message(const CLI::App& app, const CLI::ParseError& e) {
  // The cases are told apart by the wording of CLI11's text, "--NAME: ...". A text that does not
  // match is returned unchanged, so a different wording in the library costs only the friendlier
  // message, not the error itself.
  const std::string what = e.what();
  const size_t colon = what.find(": ");
  if (e.get_name() != "ArgumentMismatch" || colon == std::string::npos || what.rfind("--", 0) != 0) return what;
  const std::string name = what.substr(0, colon);
  if (what.find("At Most", colon) != std::string::npos) return name + ": given more than once";
  if (what.find("missing", colon) != std::string::npos) {
    const CLI::Option* option = nullptr;
    // get_option throws when the app has no option of that name; the message is then built without
    // the type, since an exception here would escape from the handler that is reporting the first
    // error.
    try {
      option = app.get_option(name);
    } catch (const CLI::Error&) {
      option = nullptr;
    }
    // With the type name FILE, as --log has, the message becomes "--log: expected a value (FILE)".
    const std::string type = option != nullptr ? option->get_type_name() : "";
    return name + ": expected a value" + (type.empty() ? "" : " (" + type + ")");
  }
  return what;
}

}  // namespace

std::vector<std::string> shipped_scenarios() {
  // Put in by hand because "default" needs no file; if the folder also has default.json, the name
  // appears twice until the duplicates are removed below.
  std::vector<std::string> names = {"default"};
  std::error_code ec;
  // The error_code forms are used so that a missing or unreadable folder does not throw: the loop
  // ends and the names found so far, at least "default", are returned.
  for (std::filesystem::directory_iterator it(scenario_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() == ".json" && it->is_regular_file(ec)) names.push_back(path.stem().string());
  }
  // unique drops only neighbouring duplicates, so the sort has to come first; it also makes the
  // order independent of the folder's.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  // The separator goes before a word once there is some text, so the list has none at its end and
  // no words give "".
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// Works in stages: CLI11 fills the fields of *o, then the checks below refuse forgotten values,
// stray arguments, bad numbers and options that do not go together. The first problem found is the
// one reported. On false *o may be partly filled and should not be used; on true *exitCode is left
// as it was.
bool parse_options(int argc, char** argv, RunnerOptions* o, int* exitCode) {
  // Read once and used three times: in the footer, in the help of --scenario, and to recognise a
  // scenario name given without its option.
  const std::vector<std::string> scenarios = shipped_scenarios();
  CLI::App app{"Runs the orientd daemon on a virtual phone: a scenario drives the compass driver, the\n"
               "magnetometer, the accelerometer, the key device, the board file and the settings folder,\n"
               "on a clock that advances only while the daemon waits.",
               "orientd-vphone"};
  app.footer(
      "Arguments after \"--\" go to the daemon (\"-- -s\" the bench console, \"-- -d\" the orientation\n"
      "sweep). In a console run the status lines and the summary go to standard error (or --summary\n"
      "FILE), so that standard output holds the console's dialogue alone.\n"
      "\n"
      "Shipped scenarios: " +
      joined(scenarios) +
      ". For example:\n"
      "  orientd-vphone --scenario combo --speed 0 --record combo.csv --log combo.log\n"
      "  orientd-vphone --speed 1 -- -s                 (the bench console at the terminal)\n"
      "  orientd-vphone --population example.json --phone 7 --speed 0 --summary-json phone-7.json\n"
      "\n"
      "The daemon's log lines go to the file of --log; the summary counts them, each text once.\n"
      "SIGTERM, SIGINT and SIGHUP sent to orientd-vphone reach the daemon as they would on a phone, and\n"
      "the run ends with the daemon's status; only in a console run that reads a terminal (no \"console\"\n"
      "list in the scenario) does Ctrl-C release the stop key instead. In such a run the status lines\n"
      "stay off the terminal unless --status FILE is given. The run ends when the scenario can\n"
      "no longer advance (e.g. the daemon waits for a compass open and none is scheduled), at --duration,\n"
      "or when the daemon's entry returns.\n"
      "\n"
      "Exit status: the daemon's or the console's own, or one of the runner's.\n"
      "  0    the daemon ran until the scenario's end (or ended on a signal after its save); the console\n"
      "       quit with \"Q\", saved, and no factory test failed last; a phone without the chip\n"
      "  1    the console cannot start, or its devices fail\n"
      "  2    the calibration was not saved\n"
      "  3    the console ended before \"Q\" (end of input, hang-up, closed output, a signal), after its save\n"
      "  4    \"Q\" and saved, but the last factory test failed\n"
      "  5    another process owns the devices and the settings file\n"
      "  255  an accelerometer name the daemon does not know\n"
      "  64   a usage error: an unknown option, an option given twice or without its value, a bad value,\n"
      "       an argument before \"--\", an unknown scenario, a --phone outside the population\n"
      "  65   the scenario or population file is not valid (the message names the field), or a recording\n"
      "       is refused (a line names its file, row and value)\n"
      "  66   the scenario or population file is missing or cannot be read, or the recording's folder is\n"
      "       missing\n"
      "  71   a thread of the run (the daemon's, or the runner's output watcher) cannot be started\n"
      "  73   an output (--record, --trace, --log, --summary, --summary-json, --write-scenario, --status)\n"
      "       or the root folder cannot be created\n"
      "  74   an output cannot be written (the run ends at once, without a summary): --record, --trace,\n"
      "       --log, --summary, --summary-json, --write-scenario, --status, or standard output in a run\n"
      "       that is not a console run\n"
      "  75   a console run that the scenario's end cut short (no \"Q\" yet)\n"
      "A signal whose default action ends a process (SIGUSR1, SIGALRM, SIGQUIT, ...) reaches the daemon as\n"
      "SIGTERM does; one that the daemon has no handler for ends orientd-vphone as that signal would, its\n"
      "temporary root removed first.");
  // CLI11 keeps a reference to each field and writes to it during parse, so *o must outlive the
  // app. An option that is not given leaves its field at the default from RunnerOptions, which
  // capture_default_str shows in the help.
  app.add_option("--scenario", o->scenario,
                 "scenario name (" + joined(scenarios) + ": a file NAME.json in " + std::string(scenario_dir()) +
                     ") or a JSON file")
      ->type_name("NAME|FILE")
      ->capture_default_str();
  // Bound to a text rather than a number because "max" is a valid value too; speedValue is worked
  // out after the parse.
  app.add_option("--speed", o->speed, "scenario seconds per real second; 0 or \"max\" runs as fast as possible")
      ->type_name("X")
      ->capture_default_str();
  app.add_option("--duration", o->duration, "end the run at this scenario time (seconds, above 0)")->type_name("S");
  app.add_option("--record", o->record,
                 "write every report to this CSV file: time, reported and true azimuth, pitch, roll in\n"
                 "degrees, level, temperature, accelerometer and field vectors, then the offset in use, the\n"
                 "DAC setting, the temperature byte and the true offset (scripts/plot draws it)")
      ->type_name("FILE");
  app.add_option("--root", o->root,
                 "root folder of the phone's files (proc/app_info, data/misc/magd_set.txt); kept after the\n"
                 "run, so the settings file survives between runs (default: a temporary folder, removed)")
      ->type_name("DIR");
  app.add_option("--trace", o->trace,
                 "write one line per event to this file: device opens and closes, activations, register\n"
                 "reads and writes (DAC searches marked), reports, sleeps, threads")
      ->type_name("FILE");
  app.add_option("--log", o->log,
                 "write the daemon's log lines to this file, as liblog writes them on a host (\"TAG P date\n"
                 "pid tid message\"); without it they are only counted in the summary")
      ->type_name("FILE");
  app.add_option("--summary", o->summary,
                 "write the summary to this file instead of standard output (standard error in a console run)")
      ->type_name("FILE");
  app.add_option("--recording", o->recording,
                 "run the phone on a real phone's recording (a folder of a sensor-logging app's CSV files,\n"
                 "or the plain x,y,z,t files): its raw field and accelerometer drive the chips, its own\n"
                 "orientation and calibration stand beside the daemon's (README: \"Run it on a real phone's\n"
                 "recording\")")
      ->type_name("DIR");
  // IsMember makes the parse itself fail on any other value, which ends as a usage error like the
  // rest, so no check of the spelling is needed later.
  app.add_option("--platform", o->platform, "the recording's platform, for a folder without Metadata.csv")
      ->type_name("ios|android")
      ->check(CLI::IsMember({"ios", "android"}));
  app.add_option("--recording-chip", o->recordingChip,
                 "the chip the recording drives: the MZ3107 (default) or the combined chip")
      ->type_name("mz3107|combo")
      ->check(CLI::IsMember({"mz3107", "combo"}));
  app.add_flag("--interpolate", o->interpolate,
               "a recording's reads between two samples lie on the line between them (default: the latest\n"
               "sample at or before the read)");
  app.add_option("--status", o->status,
                 "write the status lines to this file (without it: standard output; standard error in a\n"
                 "console run, and none when standard input is a terminal, where they would break the prompt)")
      ->type_name("FILE");
  app.add_flag("--quiet", o->quiet, "no status lines (the summary is still printed)");
  app.add_option("--population", o->population,
                 "run a phone of this population file (vphone/scenario/population.h) instead of a scenario;\n"
                 "--phone names which")
      ->type_name("FILE");
  // Kept as text so that the index can be checked digit by digit below, with a message of the
  // runner's own.
  app.add_option("--phone", o->phone, "the phone's index in the population (0 .. phones - 1)")->type_name("N");
  app.add_option("--write-scenario", o->writeScenario,
                 "write the phone's scenario (JSON, as --scenario reads it) to this file before the run")
      ->type_name("FILE");
  app.add_option("--summary-json", o->summaryJson,
                 "write the run's result to this file as JSON as well (\"schema\": 1; every figure of the\n"
                 "summary, null where the run has none; a population's phone: with what was drawn for it;\n"
                 "vphone/runner/runner_json.h documents it)")
      ->type_name("FILE");
  app.set_version_flag("--version", std::string("orientd-vphone ") + kVersion);
  // Arguments that CLI11 does not know are collected in remaining() instead of ending the parse,
  // so that the loop over them below can say what was probably meant.
  app.allow_extras();

  // Everything after the first "--" is the daemon's, untouched.
  int runner_argc = argc;
  // Starts at 1 to skip the program's name. For "orientd-vphone --speed 0 -- -s" the "--" is
  // argv[3]: runner_argc becomes 3, so CLI11 sees only the name and "--speed 0", and daemonArgs is
  // {"-s"}. A second "--" is passed on to the daemon as an ordinary argument.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      runner_argc = i;
      o->daemonArgs.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  try {
    app.parse(runner_argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints the
    // text and returns that 0. The return value is still false, because the program must end
    // without a run.
    if (e.get_exit_code() == 0) {  // --help, --version
      *exitCode = app.exit(e);
      return false;
    }
    return usage_error(exitCode, usage_message(app, e));
  }
  // Pairs each option that takes free text with its field. --speed and --duration can be left out
  // because parse_number refuses both an empty text and an option's name, and --platform and
  // --recording-chip because IsMember does.
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"--record", &o->record},
                                    {"--root", &o->root},
                                    {"--trace", &o->trace},
                                    {"--log", &o->log},
                                    {"--summary", &o->summary},
                                    {"--status", &o->status},
                                    {"--scenario", &o->scenario},
                                    {"--population", &o->population},
                                    {"--phone", &o->phone},
                                    {"--write-scenario", &o->writeScenario},
                                    {"--summary-json", &o->summaryJson},
                                    {"--recording", &o->recording}}) {
    // count tells an option given as "" from one not given at all, whose field may rightly be
    // empty.
    if (app.count(name) > 0 && value->empty()) return usage_error(exitCode, std::string(name) + ": empty");
    // "--record --quiet": the value was forgotten, and the next option taken for it.
    for (const CLI::Option* other : app.get_options()) {
      for (const std::string& long_name : other->get_lnames()) {
        const std::string option = "--" + long_name;
        // Matches the whole name or the name followed by '=', so "--quiet" and "--speed=2" are
        // refused as values, while a file called "--quiet.csv" is accepted. A file that really has
        // an option's name can be given as "./--quiet". Fields of options not given pass, as
        // neither "" nor "default" looks like an option.
        if (*value == option || value->rfind(option + "=", 0) == 0) {
          return usage_error(exitCode, std::string(name) + ": expected a value, not the option " + option);
        }
      }
    }
  }
  // Runs before the checks of values and combinations, so a mistyped option is named first rather
  // than a consequence of it, such as a --phone that lacks its --population.
  for (const std::string& extra : app.remaining()) {
    if (!extra.empty() && extra[0] == '-') return usage_error(exitCode, "unknown option \"" + extra + "\"");
    // Either a shipped name such as "combo" or anything ending in ".json"; the size test keeps
    // compare's start position from wrapping below zero for short arguments, and leaves out a bare
    // ".json".
    const bool scenario_like = std::find(scenarios.begin(), scenarios.end(), extra) != scenarios.end() ||
                               (extra.size() > 5 && extra.compare(extra.size() - 5, 5, ".json") == 0);
    if (scenario_like) {
      return usage_error(exitCode, "unexpected argument \"" + extra + "\": a scenario is chosen with --scenario " +
                                       extra);
    }
    return usage_error(exitCode, "unexpected argument \"" + extra +
                                     "\": arguments for the daemon go after \"--\" (e.g. \"-- -s\")");
  }
  // "max" and "0" mean the same and both give speedValue 0, so code that needs the speed can test
  // the number alone. The text in o->speed stays as typed.
  if (o->speed == "max") {
    o->speedValue = 0;
  } else if (!parse_number(o->speed, &o->speedValue) || o->speedValue < 0) {
    return usage_error(exitCode, "--speed: expected a number >= 0 or \"max\", not \"" + o->speed + "\"");
  }
  // Checked only when given, since the empty default would fail as a number; durationValue then
  // keeps its 0. As 0 itself is refused, a value above 0 always comes from the option.
  if (app.count("--duration") > 0 && (!parse_number(o->duration, &o->durationValue) || !(o->durationValue > 0))) {
    return usage_error(exitCode,
                       "--duration: expected a number of scenario seconds above 0, not \"" + o->duration + "\"");
  }
  // The three sources of a run exclude each other: this refuses --recording beside either of the
  // others, and the test further down refuses --population with --scenario. They go by count
  // because o->scenario is "default" even when nobody asked for it.
  if (app.count("--recording") > 0 && (app.count("--scenario") > 0 || app.count("--population") > 0)) {
    return usage_error(exitCode, "--recording and --" + std::string(app.count("--scenario") > 0 ? "scenario" : "population") +
                                     ": a scenario names its recording with its \"recording\" key");
  }
  // These three only shape how a recording is played, so without one they are refused rather than
  // silently ignored.
  for (const char* name : {"--platform", "--recording-chip", "--interpolate"}) {
    if (app.count(name) > 0 && app.count("--recording") == 0) {
      return usage_error(exitCode, std::string(name) + ": only with --recording");
    }
  }
  const bool population = app.count("--population") > 0;
  if (population && app.count("--scenario") > 0) {
    return usage_error(exitCode, "--population and --scenario: give one of them");
  }
  // The two truth values differ when exactly one of the options is given, so one test covers a
  // population without a phone and a phone without a population.
  if (population != (app.count("--phone") > 0)) {
    return usage_error(exitCode, "--population and --phone go together");
  }
  if (app.count("--write-scenario") > 0 && !population) {
    return usage_error(exitCode, "--write-scenario writes a population's phone: give --population and --phone");
  }
  if (population) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(o->phone.c_str(), &end, 10);
    // The first character must be a digit because strtoull also takes white space and signs: "-1"
    // would wrap round to the largest value without an error. "7x" fails at *end, and a number too
    // large for the type fails through errno.
    if (o->phone.empty() || !std::isdigit(static_cast<unsigned char>(o->phone[0])) || *end != '\0' || errno != 0) {
      return usage_error(exitCode, "--phone: expected a phone's index (0, 1, ...), not \"" + o->phone + "\"");
    }
    // Only the form of the number has been checked; the population file has not been read here, so
    // whether the index lies below its number of phones is still open.
    o->phoneIndex = n;
  }
  return true;
}

// Looks at the name only, without opening or parsing the file. A '/' or an ending ".json" marks a
// path, for which the answer is false whether or not the file exists; "default" is false too, as
// it needs no file. Otherwise "combo" is looked up as combo.json in the scenario folder.
bool unknown_scenario_name(const std::string& name) {
  const bool is_path = name.find('/') != std::string::npos ||
                       (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0);
  if (is_path || name == "default") return false;
  std::error_code ec;
  // With the error_code form a folder that cannot be examined does not throw: exists returns
  // false, and the name counts as unknown.
  return !std::filesystem::exists(std::string(scenario_dir()) + "/" + name + ".json", ec);
}

}  // namespace vphone
