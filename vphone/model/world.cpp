// The Earth's field, gravity and the boards' magnetometer mountings.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "device/board_id.h"
#include "vphone/model/model.h"

namespace vphone {

double gaussian(std::mt19937& rng) {
  // u1 in (0, 1] keeps the logarithm finite.
  const double u1 = (static_cast<double>(rng()) + 1.0) / 4294967296.0;
  const double u2 = static_cast<double>(rng()) / 4294967296.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Vec3d field_in_world(const WorldConfig& world) {
  // Declination only relates magnetic to true north; the world frame's north is
  // magnetic north.
  const double dip = world.inclinationDeg * std::numbers::pi / 180.0;
  return {world.fieldMicroTesla * std::cos(dip), 0.0, -world.fieldMicroTesla * std::sin(dip)};
}

Vec3d field_in_phone(const WorldConfig& world, const Mat3& rotation) {
  return world_to_phone(rotation, field_in_world(world));
}

Vec3d field_in_phone(const WorldConfig& world, const Attitude& attitude) {
  return field_in_phone(world, rotation_from_attitude(attitude));
}

Vec3d gravity_in_phone(const Mat3& rotation) { return gravity_direction(rotation); }

Vec3d gravity_in_phone(const Attitude& attitude) {
  return gravity_in_phone(rotation_from_attitude(attitude));
}

std::array<int, 9> board_file_mounting(const std::optional<std::string>& boardFile) {
  // The daemon's identification on the file's bytes: read_app_info_stream with
  // the key and buffer identify_board uses, then board_matrix_for_value. A read
  // that fails (-1) leaves the daemon's default, the other boards' matrix.
  const int16_t* matrix = kBoardMatrixOther;
  if (boardFile) {
    std::string bytes = *boardFile;
    char none = '\0';
    FILE* file = fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "r");
    if (file != nullptr) {
      char value[kAppInfoLineSize] = {};
      if (read_app_info_stream(file, "board_id", 8, value, sizeof value) == 0) matrix = board_matrix_for_value(value);
      std::fclose(file);
    }
  }
  std::array<int, 9> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = matrix[i];
  return out;
}

std::array<int, 9> board_mounting(const std::string& boardName) {
  return board_file_mounting("board_id\n" + boardName + "\n");
}

}  // namespace vphone
