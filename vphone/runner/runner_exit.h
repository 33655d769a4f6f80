// The runner's own exit statuses.
#pragma once


namespace vphone {

// The runner's own exit statuses, apart from every status of the daemon and
// the console (0 to 5, 255), in the BSD convention of sysexits.h.
inline constexpr int kExitUsage = 64;          // a usage error: an option, a value, an argument
inline constexpr int kExitScenario = 65;       // the scenario file is no valid scenario
inline constexpr int kExitNoScenario = 66;     // the scenario file is missing or cannot be read
inline constexpr int kExitNoThread = 71;       // a thread of the run cannot be started
inline constexpr int kExitCannotCreate = 73;   // an output or the root folder cannot be created
inline constexpr int kExitOutputFailed = 74;   // an output of the runner cannot be written
inline constexpr int kExitScenarioEnded = 75;  // a console run that the scenario's end cut short

}  // namespace vphone
