// The emulator that target programs run under when the tests were cross-built
// (qemu-user for 32-bit ARM: this machine starts no foreign binary by itself);
// empty on a native build. Tests that start a built binary put these words
// before its path.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#ifndef ORIENTD_TEST_EMULATOR
#define ORIENTD_TEST_EMULATOR ""
#endif

inline std::vector<std::string> emulator_prefix() {
  std::istringstream words(ORIENTD_TEST_EMULATOR);
  std::vector<std::string> out;
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// The same as the start of a shell command.
inline std::string emulator_command_prefix() {
  std::string out;
  for (const std::string& w : emulator_prefix()) out += w + " ";
  return out;
}
