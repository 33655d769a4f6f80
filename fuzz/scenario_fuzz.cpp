// Scenario files are written by hand: any text must parse or be refused with
// a message that names the field, without throwing, crashing or hanging.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vphone/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vphone::Scenario scenario;
  std::string error;
  if (!vphone::parse_scenario(text, "fuzz.json", &scenario, &error) && error.rfind("fuzz.json: ", 0) != 0) {
    std::abort();  // a refusal always says where
  }
  return 0;
}
