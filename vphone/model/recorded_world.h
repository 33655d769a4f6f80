// A real phone's recording as the virtual phone's world: the recorded raw
// field and gravity serve the chips' reads in place of the modelled world,
// motion and hard iron, and the phone's own orientation and calibrated field
// stand beside the daemon's answer (the phone's answer, never the truth).
//
// Every vector here is already in the virtual phone's frame (frame.h: x toward
// the top edge, y toward the left edge, z out of the screen): the reader
// (vphone/scenario/recording.h) maps each platform's axes, units and signs
// into it. Times are microseconds from the recording's start.
//
// A read at time t takes the latest sample at or before t, as a chip that
// converts at the recording's rate would; a read before a stream's first
// sample takes the first. With interpolation the read lies on the straight
// line between the samples around t: on a sphere of radius r two samples an
// angle a apart have their midpoint r (1 - cos(a / 2)) inside it, about 2.6 uT
// for 40 degrees at 43 uT, which pulls a sphere fit's radius in on fast
// rotations; the default keeps every read on the recorded sphere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vphone/model/frame.h"
#include "vphone/model/model.h"

namespace vphone {

// A real phone's device frame (iOS and Android alike: x toward the right
// edge, y toward the top edge, z out of the screen) against the virtual
// phone's (frame.h): device = kPhoneToDevice * phone.
inline const Mat3 kPhoneToDevice{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
Vec3d device_to_phone(const Vec3d& device);  // (device y, -device x, device z)

// One recorded stream: sample times (microseconds from the recording's start,
// never decreasing) and their vectors.
struct RecordedStream {
  std::vector<Micros> time;
  std::vector<Vec3d> value;
  bool empty() const { return time.empty(); }
  size_t size() const { return time.size(); }
};

// A pause longer than this between two samples of a stream is a gap the
// summary reports: a phone that stops delivering for a while.
inline constexpr Micros kRecordingGapUs = 200000;

struct RecordedGap {
  std::string stream;  // "magnetometer", "accelerometer"
  Micros from = 0;     // the sample before the gap
  Micros to = 0;       // the sample after it
};

struct RecordedWorld {
  std::string folder;    // where the recording came from, as given
  std::string platform;  // "ios" or "android"
  // The raw field, microtesla, phone frame, the phone's hard-iron offset included.
  RecordedStream field;
  // The direction in which gravity pulls, in g, phone frame (frame.h's gravity:
  // (0, 0, -1) for a phone lying flat, screen up).
  RecordedStream gravity;
  // The phone's own calibrated field, microtesla, phone frame (none: empty).
  RecordedStream calibrated;
  // The phone's own orientation: phone-to-world rotations into (north, west,
  // up) with north the true north (none: empty).
  std::vector<Micros> orientationTime;
  std::vector<Mat3> orientation;
  bool interpolate = false;  // reads between samples lie on the line between them
  Micros end = 0;            // the last raw field sample: the run ends there
};

// The index of the latest sample at or before t (0 before the first). The
// stream must not be empty.
size_t recorded_index_at(const std::vector<Micros>& times, Micros t);
// The stream's value at t: the latest sample at or before t, or, with
// interpolate, the line between it and the next one. A zero vector for an
// empty stream.
Vec3d recorded_at(const RecordedStream& stream, Micros t, bool interpolate);

// What the phone's chips see at t.
Vec3d recorded_field_at(const RecordedWorld& world, Micros t);
Vec3d recorded_gravity_at(const RecordedWorld& world, Micros t);
// The phone's own orientation at t (the latest at or before it), if the
// recording has one.
std::optional<Mat3> recorded_orientation_at(const RecordedWorld& world, Micros t);

// The pauses longer than kRecordingGapUs in the field and gravity streams.
std::vector<RecordedGap> recorded_gaps(const RecordedWorld& world);

}  // namespace vphone
