// Reading a real phone's recording into a RecordedWorld (vphone/model/recorded_world.h).
//
// A recording is a folder. A sensor-logging app's export holds one CSV per
// sensor, found by the end of its name (a prefix such as "SLAClean" is fine):
//   *MagnetometerUncalibrated.csv   required: the raw field, hard iron included
//   *AccelerometerUncalibrated.csv  the accelerometer, gravity included; or else
//   *Accelerometer.csv + *Gravity.csv   the accelerometer with gravity removed, and gravity
//   *Magnetometer.csv               the phone's calibrated field (optional)
//   *Orientation.csv                the phone's fused orientation (optional)
//   *Metadata.csv                   the platform ("ios", "android") and the export's
//                                   "standardisation" (optional: see below)
// Columns are found by their header names ("time" in nanoseconds, else
// "seconds_elapsed"; "x", "y", "z"; "qw", "qx", "qy", "qz"); other columns are
// ignored. A plain recording holds two text files *mag.txt and *acc.txt with
// the header "x,y,z,t", t in milliseconds.
//
// The platform comes from Metadata.csv, else from a file "recording.json"
// beside the data ({"platform": "android"}), else from the caller
// (RecordingOptions::platform, the runner's --platform). Each file is read
// with the conventions of kRecordingConventions.
//
// Refused, with one line "FILE: row N: "VALUE": REASON" (row 1 is the header):
// a missing required file, a header without a needed column, a row with fewer
// fields than its header, a value that is no number, NaN or infinite, a field
// component beyond +-2000 uT, a time not after the one before (duplicates
// included), an empty file or one with no sample after its header. Files are
// read as a stream, line by line, whatever their size.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "vphone/model/recorded_world.h"

namespace vphone {

// What a file of a recording holds.
enum class RecordedQuantity {
  RawField,         // microtesla, hard iron included
  CalibratedField,  // the phone's own calibrated field
  Acceleration,     // the accelerometer: gravity and the phone's own acceleration
  UserAcceleration, // the accelerometer with gravity removed
  Gravity,          // the phone's own estimate of gravity
  Orientation,      // a quaternion qw, qx, qy, qz: the device's axes into the world
};

// The conventions of one file of one platform's exports.
struct RecordingConvention {
  const char* platform;         // "ios", "android"
  const char* standardisation;  // Metadata.csv's "standardisation" ("false" also when it has none)
  const char* suffix;           // the end of the file's name
  RecordedQuantity quantity;
  double scale;                 // file unit -> microtesla (fields) or g (accelerations)
  // Accelerations: the sign of z for a phone lying flat, screen up: -1 when
  // the file reads the direction gravity pulls (0, 0, -1), +1 when it reads
  // the push that holds the phone up (0, 0, +1). 0 for other files.
  int faceUpZ;
  const char* source;           // where the convention is documented
};

inline constexpr double kStandardGravity = 9.80665;  // m/s^2 per g

// Every vector is turned into the virtual phone's frame with device_to_phone
// (the platforms' frames are written down in vphone/model/frame.h). The rows come from the recordings' notes (each folder's SOURCE.md in the
// evaluation recordings, which are not part of this project).
inline constexpr std::array<RecordingConvention, 11> kRecordingConventions = {{
    {"ios", "false", "MagnetometerUncalibrated.csv", RecordedQuantity::RawField, 1.0, 0,
     "recordings/howe-clean/SOURCE.md: z,y,x uT, raw"},
    {"ios", "false", "Magnetometer.csv", RecordedQuantity::CalibratedField, 1.0, 0,
     "recordings/jmandzak-squats/SOURCE.md: the phone's calibrated field, same axes, uT"},
    {"ios", "false", "AccelerometerUncalibrated.csv", RecordedQuantity::Acceleration, 1.0, -1,
     "recordings/simorxb-qcf/SOURCE.md: in g, a phone lying face up reads about (0, 0, -1)"},
    {"ios", "false", "Accelerometer.csv", RecordedQuantity::UserAcceleration, 1.0, -1,
     "recordings/howe-clean/SOURCE.md: the same sensor with gravity removed, in g as the uncalibrated one"},
    {"ios", "false", "Gravity.csv", RecordedQuantity::Gravity, 1.0 / kStandardGravity, -1,
     "recordings/jmandzak-squats/SOURCE.md: m/s^2, the vector points down, face up (0, 0, -9.81)"},
    {"ios", "false", "Orientation.csv", RecordedQuantity::Orientation, 1.0, 0,
     "recordings/jmandzak-squats/SOURCE.md: R(q) takes device axes to x true north, z up"},
    {"android", "false", "mag.txt", RecordedQuantity::RawField, 1.0, 0,
     "recordings/kritiksoman-magcal/SOURCE.md: x,y,z uT, offset not removed, t in ms"},
    {"android", "false", "acc.txt", RecordedQuantity::Acceleration, 1.0, +1,
     "recordings/kritiksoman-magcal/SOURCE.md: x,y,z in g, +z about +1 face up (the Android sign)"},
    {"android", "false", "MagnetometerUncalibrated.csv", RecordedQuantity::RawField, 1.0, 0,
     "recordings/kritiksoman-magcal/SOURCE.md: uT on the Android axes"},
    {"android", "false", "Magnetometer.csv", RecordedQuantity::CalibratedField, 1.0, 0,
     "recordings/kritiksoman-magcal/SOURCE.md: uT on the Android axes"},
    {"android", "false", "AccelerometerUncalibrated.csv", RecordedQuantity::Acceleration, 1.0 / kStandardGravity,
     +1, "recordings/kritiksoman-magcal/SOURCE.md: the Android sign, +z face up; m/s^2 in a CSV export"},
}};

// The row for a file of a platform's export (its name's end), or null.
const RecordingConvention* recording_convention(const std::string& platform, const std::string& standardisation,
                                                const std::string& fileName);

// A file's x, y, z in the virtual phone's frame: a field in microtesla, an
// acceleration as the direction gravity pulls, in g (frame.h's gravity).
Vec3d convert_sample(const RecordingConvention& convention, const Vec3d& fileXyz);
// A recorded orientation (unit quaternion: device axes into the world) as
// the virtual phone's phone-to-world rotation (north, west, up).
Mat3 phone_rotation_from_quaternion(double qw, double qx, double qy, double qz);

// A time beyond this (nanoseconds, 127 years from 1970) is no recording's;
// within it two times' difference cannot overflow.
inline constexpr int64_t kRecordingTimeLimitNs = 4000000000000000000LL;

// A field component beyond this is no magnetometer reading.
inline constexpr double kRecordedFieldLimitMicroTesla = 2000.0;

// One file of a recording as read: its samples' times in nanoseconds on the
// file's own clock, and its vectors in the virtual phone's frame (an
// orientation file: its rotations).
struct RecordedFile {
  std::vector<int64_t> timeNs;
  std::vector<Vec3d> value;
  std::vector<Mat3> rotation;
};
// Reads one file from in with its convention; name is the file in messages.
// On failure false with *error "NAME: row N: "VALUE": REASON".
bool read_recording_file(std::istream& in, const std::string& name, const RecordingConvention& convention,
                         RecordedFile* out, std::string* error);

struct RecordingOptions {
  std::string platform;      // "ios", "android"; empty: from Metadata.csv or recording.json
  bool interpolate = false;  // RecordedWorld::interpolate
};

// Loads the recording in folder dir (a link to a folder is fine). On failure
// returns false with *error one line naming the file, the row and the value.
bool load_recording(const std::string& dir, const RecordingOptions& options, RecordedWorld* out, std::string* error);

}  // namespace vphone
