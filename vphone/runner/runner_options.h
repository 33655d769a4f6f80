// The runner's command line: its options, the daemon's arguments after "--",
// and the usage errors (one line each, status 64).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vphone {

struct RunnerOptions {
  std::string scenario = "default";
  std::string speed = "1";
  double speedValue = 1;
  std::string duration;  // empty: none
  double durationValue = 0;
  std::string record;
  std::string root;
  std::string trace;
  std::string summary;
  std::string log;
  std::string recording;    // --recording DIR, and what goes with it
  std::string platform;
  std::string recordingChip;
  bool interpolate = false;
  std::string status;  // --status FILE: the status lines go there
  bool quiet = false;
  std::vector<std::string> daemonArgs;
  // A phone of a population instead of a scenario.
  std::string population;
  std::string phone;
  uint64_t phoneIndex = 0;
  std::string writeScenario;
  std::string summaryJson;
};

// Parses the command line. False when the program should end now, with
// *exitCode: 0 after --help or --version, kExitUsage after a usage error (its
// message printed).
bool parse_options(int argc, char** argv, RunnerOptions* o, int* exitCode);

// The scenarios shipped with the runner: NAME for each NAME.json in the
// scenario folder, sorted, and "default", which is also built in.
std::vector<std::string> shipped_scenarios();
// "a, b, c"
std::string joined(const std::vector<std::string>& words);
// Whether a scenario given by name (not a path) names no shipped scenario.
bool unknown_scenario_name(const std::string& name);

}  // namespace vphone
