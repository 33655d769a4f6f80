#include "messages/messages.h"

#include <cstddef>
#include <cstdio>

namespace {

// Error texts by id; nullptr where an id has no text. Several texts end in a
// line feed of their own, so that printed as a line they leave an empty line.
constexpr const char* kErrorTexts[] = {
    "Input device name is invalid.\n",
    "Device initialization failed.\n",
    "Failed to initialization of MZ3107 parameters.\n",
    "Failed to load parameters from file.\n",
    "Factory shipment test was ABORTED.",
    nullptr,
    "Selected operation mode is invalid.\n",
    "Failed to initialize MZ3107.\n",
    "Do not change formation during calibration.\n",
    "Measuring process was failed with some reason.\n",
};

constexpr const char* kDacSearchTexts[] = {
    "DAC Search algorithm is started.",
    "DAC Search algorithm is finished.",
};

constexpr const char* kAccelStepTexts[] = {
    "[01] Hold the sensor box horizontally.",
    "[02] Tilt +90 degrees in pitch direction.",
    "[03] Tilt +90 degrees in roll direction.",
    "[04] Calibration done.",
};

// Text of id in table, or nullptr when the id has none.
template <size_t N>
const char* lookup(const char* const (&table)[N], long long id) {
  return id >= 0 && id < static_cast<long long>(N) ? table[id] : nullptr;
}

void print_message(const char* text, int id) {
  if (text != nullptr) {
    print_line(text);
  } else {
    std::printf("Unknown Message ID(0x%X).\n", static_cast<unsigned>(id));
  }
}

}  // namespace

void print_line(const char* text) { std::printf("%s\n", text); }

void print_error(unsigned id) {
  if (const char* text = lookup(kErrorTexts, id)) {
    print_line(text);
  } else {
    std::printf("Unknown Error ID(0x%X).\n\n", id);
  }
}

void print_dac_search_message(int id) { print_message(lookup(kDacSearchTexts, id), id); }

void print_accel_step(int id) { print_message(lookup(kAccelStepTexts, id), id); }

void print_suspend_count(int16_t count) { std::printf("Suspend cycle count = %d\n", count); }

