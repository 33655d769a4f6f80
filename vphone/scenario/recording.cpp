// The recording reader (recording.h): the folder's files by the end of their
// names, each read as a stream of rows by its header's column names.
#include "vphone/scenario/recording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vphone {
namespace {

namespace fs = std::filesystem;

// The comparison is case-sensitive and looks at the end alone, so "MagnetometerUncalibrated.csv"
// does not count as a file ending in "Magnetometer.csv".
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string quoted(std::string_view value) {
  // Long values shortened, so that the line stays one line.
  std::string v(value.substr(0, 60));
  if (value.size() > 60) v += "...";
  return "\"" + v + "\"";
}

// "FILE: row N: "VALUE": REASON"
bool refuse(std::string* error, const std::string& file, size_t row, std::string_view value,
            const std::string& reason) {
  *error = file + ": row " + std::to_string(row) + ": " + quoted(value) + ": " + reason;
  return false;
}

// The fields are views into the caller's line and die with it. Quotes are stripped from a field's
// ends but do not protect a comma inside them. An empty field is kept, so "1,,2" gives three
// fields and a trailing comma adds an empty last one.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    std::string_view field = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!field.empty() && (field.front() == ' ' || field.front() == '"')) field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '"')) field.remove_suffix(1);
    out.push_back(field);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A number written in full; none for text that is not one.
std::optional<double> number(std::string_view text) {
  // from_chars accepts no leading plus sign, so it is taken off first; the emptiness test below
  // then also covers a lone "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing text makes the value no number: "1.5abc" stops before the end and is refused. "nan"
  // and "inf" do parse, which is why the callers test isfinite themselves.
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;  // beyond a double: not finite
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Keeps nanosecond times exact: near 1.6675e18 neighbouring doubles lie 256 ns apart, so going
// through number() would shift them.
std::optional<int64_t> integer(std::string_view text) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

enum class TimeColumn { Nanoseconds, Seconds, Milliseconds };

}  // namespace

// Appends the samples to *out, which must come in empty because each time is compared with the
// last one stored. On failure *out keeps the rows read so far, possibly with one time more than
// rotations, and must be thrown away.
bool read_recording_file(std::istream& in, const std::string& name, const RecordingConvention& convention,
                         RecordedFile* out, std::string* error) {
  std::string line;
  size_t row = 0;
  // The header.
  bool gotHeader = false;
  // Blank lines before the header are skipped but counted, so that the row in a message is the
  // line's place in the file.
  while (std::getline(in, line)) {
    ++row;
    // A stream opened in binary mode keeps the carriage return of a CRLF line end, which would
    // otherwise stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      gotHeader = true;
      break;
    }
  }
  if (!gotHeader) return refuse(error, name, 1, "", "empty file");
  // A byte-order mark some editors put before the header is no part of its first name.
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  // These views point into line, which the sample loop overwrites. Look up columns before that
  // loop; after it starts, nothing but header.size() may be used.
  const std::vector<std::string_view> header = split(line);
  const auto column = [&header](std::string_view wanted) -> std::optional<size_t> {
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == wanted) return i;
    }
    return std::nullopt;
  };
  const bool orientation = convention.quantity == RecordedQuantity::Orientation;
  std::vector<const char*> names;
  if (orientation) {
    names = {"qw", "qx", "qy", "qz"};
  } else {
    names = {"x", "y", "z"};
  }
  // at[i] is the column of names[i], so the values come out as w, x, y, z or x, y, z whatever
  // order the file has them in.
  std::vector<size_t> at;
  for (const char* n : names) {
    const std::optional<size_t> c = column(n);
    if (!c) return refuse(error, name, row, line, std::string("the header has no column \"") + n + "\"");
    at.push_back(*c);
  }
  // The column's name decides the unit: "time" is nanoseconds, "seconds_elapsed" seconds and "t"
  // milliseconds. The first of these found in that order is used, even if the file has several.
  TimeColumn timeKind = TimeColumn::Nanoseconds;
  std::optional<size_t> timeAt = column("time");
  if (!timeAt) {
    timeAt = column("seconds_elapsed");
    timeKind = TimeColumn::Seconds;
  }
  if (!timeAt) {
    timeAt = column("t");
    timeKind = TimeColumn::Milliseconds;
  }
  if (!timeAt) return refuse(error, name, row, line, "the header has no column \"time\", \"seconds_elapsed\" or \"t\"");
  const bool field = convention.quantity == RecordedQuantity::RawField ||
                     convention.quantity == RecordedQuantity::CalibratedField;
  // A row needs to reach just the last column that is used. With the header "t,x,y,z,accuracy"
  // this is 4, so a row without its accuracy is still read.
  const size_t needed = std::max(*timeAt, *std::max_element(at.begin(), at.end())) + 1;
  std::string prevTime;
  while (std::getline(in, line)) {
    ++row;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = split(line);
    if (fields.size() < needed) {
      return refuse(error, name, row, line,
                    std::to_string(fields.size()) + " fields, the header has " + std::to_string(header.size()));
    }
    // The time.
    const std::string_view timeText = fields[*timeAt];
    int64_t ns = 0;
    // Whole nanoseconds take the exact integer path; anything else in a "time" column falls
    // through to the decimal one below.
    const std::optional<int64_t> whole = timeKind == TimeColumn::Nanoseconds ? integer(timeText) : std::nullopt;
    if (whole) {
      ns = *whole;
    } else {
      // Seconds, milliseconds, or nanoseconds written as a decimal ("1.6675e+18").
      const std::optional<double> v = number(timeText);
      if (!v) return refuse(error, name, row, timeText, "not a number");
      // Brings the time to nanoseconds: 0.0125 in "seconds_elapsed" becomes 12500000. The 9e18
      // bound keeps llround inside int64_t, whose largest value is about 9.22e18.
      const double scale = timeKind == TimeColumn::Seconds ? 1e9 : timeKind == TimeColumn::Milliseconds ? 1e6 : 1.0;
      if (!std::isfinite(*v) || std::fabs(*v * scale) > 9e18) return refuse(error, name, row, timeText, "not a finite time");
      ns = std::llround(*v * scale);
    }
    // With both times within 4e18 of zero, their difference is at most 8e18, so the subtraction in
    // to_stream cannot overflow.
    if (ns > kRecordingTimeLimitNs || ns < -kRecordingTimeLimitNs) {
      return refuse(error, name, row, timeText, "no time of a recording (beyond +-4e18 ns)");
    }
    // Times must rise strictly. load_recording relies on this when it takes front() as a file's
    // start and back() as its end.
    if (!out->timeNs.empty() && ns <= out->timeNs.back()) {
      return refuse(error, name, row, timeText,
                    ns == out->timeNs.back() ? "the same time as the row before (\"" + prevTime + "\")"
                                             : "a time before the row before's (\"" + prevTime + "\")");
    }
    // A copy, since timeText points into line and the next getline replaces it.
    prevTime = std::string(timeText.substr(0, 40));
    // The values.
    double v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < at.size(); ++i) {
      const std::string_view text = fields[at[i]];
      const std::optional<double> x = number(text);
      if (!x) return refuse(error, name, row, text, "not a number");
      if (!std::isfinite(*x)) return refuse(error, name, row, text, "not a finite number");
      // The limit applies to the scaled value, in microtesla, while v keeps the file's own unit:
      // convert_sample applies the scale later, and doing it here too would scale twice.
      if (field && std::fabs(*x * convention.scale) > kRecordedFieldLimitMicroTesla) {
        return refuse(error, name, row, text, "beyond +-2000 uT");
      }
      v[i] = *x;
    }
    out->timeNs.push_back(ns);
    if (orientation) {
      // Components rounded in the file give a length slightly off 1, so they are divided by it:
      // (0.9, 0, 0, 0) becomes (1, 0, 0, 0). A length outside 0.5 to 1.5 is taken as no rotation
      // at all.
      const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
      if (!(n > 0.5 && n < 1.5)) return refuse(error, name, row, line, "not a unit quaternion");
      out->rotation.push_back(phone_rotation_from_quaternion(v[0] / n, v[1] / n, v[2] / n, v[3] / n));
    } else {
      out->value.push_back(convert_sample(convention, {v[0], v[1], v[2]}));
    }
  }
  // getline ends the loop on a read error as well as at the end of the file; without this test a
  // file cut short by an error would pass as complete.
  if (in.bad()) return refuse(error, name, row, "", "cannot be read");
  if (out->timeNs.empty()) return refuse(error, name, row + 1, "", "no sample after the header");
  return true;
}

namespace {

// Reads one file of the recording. name is how the file is named in messages.
bool read_file(const fs::path& path, const std::string& name, const RecordingConvention& convention,
               RecordedFile* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse(error, name, 0, "", "cannot be opened");
  return read_recording_file(in, name, convention, out, error);
}

// The folder's file whose name ends in suffix (and not in one of the longer
// names excluded), if there is exactly one.
struct FoundFile {
  fs::path path;
  std::string name;  // for messages: the folder as given, then the file's name
};

// Finding no file is a success with *out empty, and the caller decides whether it can do without.
// Two matches are refused rather than one being picked.
bool find_file(const std::vector<fs::path>& files, const std::string& dir, const std::string& suffix,
               std::optional<FoundFile>* out, std::string* error) {
  out->reset();
  for (const fs::path& f : files) {
    const std::string n = f.filename().string();
    if (!ends_with(n, suffix)) continue;
    if (*out) {
      *error = dir + ": two files end in \"" + suffix + "\": " + (*out)->path.filename().string() + " and " + n;
      return false;
    }
    *out = FoundFile{f, (fs::path(dir) / n).string()};
  }
  return true;
}

// Metadata.csv: its "platform" and "standardisation" values (row 2).
bool read_metadata(const FoundFile& file, std::string* platform, std::string* standardisation, std::string* error) {
  std::ifstream in(file.path, std::ios::binary);
  std::string header, values;
  if (!in || !std::getline(in, header) || header.empty()) return refuse(error, file.name, 1, "", "empty file");
  if (!header.empty() && header.back() == '\r') header.pop_back();
  if (!std::getline(in, values)) return refuse(error, file.name, 2, "", "no values after the header");
  if (!values.empty() && values.back() == '\r') values.pop_back();
  const std::vector<std::string_view> names = split(header);
  const std::vector<std::string_view> fields = split(values);
  // Names and values are paired by position. A missing "standardisation" leaves the caller's
  // default in place, and a short row of values ends the search.
  for (size_t i = 0; i < names.size(); ++i) {
    if (i >= fields.size()) break;
    if (names[i] == "platform") *platform = std::string(fields[i]);
    if (names[i] == "standardisation") *standardisation = std::string(fields[i]);
  }
  if (platform->empty()) return refuse(error, file.name, 1, header, "the header has no column \"platform\"");
  // Lower case lets "iOS" match both the check below and the convention table. The standardisation
  // value is compared as written.
  std::transform(platform->begin(), platform->end(), platform->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (*platform != "ios" && *platform != "android") {
    return refuse(error, file.name, 2, *platform, "a platform other than \"ios\" and \"android\"");
  }
  return true;
}

// recording.json: {"platform": "ios"}.
bool read_recording_json(const fs::path& path, const std::string& name, std::string* platform, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // With exceptions turned off, malformed text gives a discarded value, so bad input becomes a
  // refusal instead of a throw.
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return refuse(error, name, 1, "", "not a JSON object");
  const auto it = j.find("platform");
  // The order matters: the iterator is tested before it is dereferenced. Unlike in Metadata.csv,
  // the case must match here.
  if (it == j.end() || !it->is_string() || (*it != "ios" && *it != "android")) {
    return refuse(error, name, 1, it == j.end() ? "" : it->dump(), "\"platform\" must be \"ios\" or \"android\"");
  }
  *platform = it->get<std::string>();
  return true;
}

// For an orientation file f.value is empty, and the caller takes just the times from the result.
RecordedStream to_stream(const RecordedFile& f, int64_t originNs) {
  RecordedStream s;
  s.time.reserve(f.timeNs.size());
  for (int64_t ns : f.timeNs) {
    // Whole microseconds from the recording's start, rounded down.
    const int64_t d = ns - originNs;
    // Integer division rounds toward zero, so negative times need their own form: 1500 ns gives 1,
    // -1500 gives -2 and -1000 gives -1. Negative times occur when a calibrated or orientation
    // file starts before the origin.
    s.time.push_back(d >= 0 ? d / 1000 : -((-d + 999) / 1000));
  }
  s.value = f.value;
  return s;
}

}  // namespace

// Returns a pointer into the table, or nullptr when no entry matches platform, standardisation and
// file name together. The first match wins, so the table's order counts if suffixes overlap.
const RecordingConvention* recording_convention(const std::string& platform, const std::string& standardisation,
                                                const std::string& fileName) {
  for (const RecordingConvention& c : kRecordingConventions) {
    if (platform == c.platform && standardisation == c.standardisation && ends_with(fileName, c.suffix)) return &c;
  }
  return nullptr;
}

Vec3d convert_sample(const RecordingConvention& c, const Vec3d& v) {
  Vec3d d{v.x * c.scale, v.y * c.scale, v.z * c.scale};
  // A push that holds the phone up points against gravity's pull.
  if (c.faceUpZ > 0) d = {-d.x, -d.y, -d.z};
  return device_to_phone(d);
}

// The quaternion must already have unit length, as this is not checked here; read_recording_file
// divides by the length first.
Mat3 phone_rotation_from_quaternion(double w, double x, double y, double z) {
  // R(q): device axes into the world (x true north, y west, z up).
  Mat3 r;
  r.m = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  // The right-hand factor acts first: a vector in phone axes goes to device axes, then R takes it
  // into the world. The identity quaternion therefore gives kPhoneToDevice itself.
  return mat_mul(r, kPhoneToDevice);
}

// Finds the files, settles the platform, which selects the conventions, then reads the samples and
// moves them to a common origin. *out is assigned at the very end, so a failure leaves it as it
// was.
bool load_recording(const std::string& dir, const RecordingOptions& options, RecordedWorld* out, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    *error = dir + ": not a folder";
    return false;
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    *error = dir + ": cannot be read: " + ec.message();
    return false;
  }
  // Directory order is unspecified; sorting makes the message about two matching files name them
  // in the same order each time.
  std::sort(files.begin(), files.end());

  std::optional<FoundFile> metadata, rawCsv, accelRaw, accelUser, gravity, calibrated, orientation, magTxt, accTxt;
  if (!find_file(files, dir, "Metadata.csv", &metadata, error) ||
      !find_file(files, dir, "MagnetometerUncalibrated.csv", &rawCsv, error) ||
      !find_file(files, dir, "AccelerometerUncalibrated.csv", &accelRaw, error) ||
      !find_file(files, dir, "Accelerometer.csv", &accelUser, error) ||
      !find_file(files, dir, "Gravity.csv", &gravity, error) ||
      !find_file(files, dir, "Magnetometer.csv", &calibrated, error) ||
      !find_file(files, dir, "Orientation.csv", &orientation, error) ||
      !find_file(files, dir, "mag.txt", &magTxt, error) || !find_file(files, dir, "acc.txt", &accTxt, error)) {
    return false;
  }
  // The plain text layout is used when there is no uncalibrated magnetometer CSV; if a folder has
  // both, the CSV wins.
  const bool plain = !rawCsv && magTxt;
  if (!rawCsv && !magTxt) {
    *error = dir + ": no file ending in \"MagnetometerUncalibrated.csv\" (or a plain \"mag.txt\"): the raw magnetometer";
    return false;
  }

  // The platform.
  std::string platform, standardisation = "false";
  if (metadata && !read_metadata(*metadata, &platform, &standardisation, error)) return false;
  const fs::path json = fs::path(dir) / "recording.json";
  if (platform.empty() && fs::is_regular_file(json, ec) &&
      !read_recording_json(json, (fs::path(dir) / "recording.json").string(), &platform, error)) {
    return false;
  }
  // A platform given in the options fills in for a missing one but may not contradict the
  // recording, since the wrong conventions would convert the samples wrongly.
  if (!options.platform.empty()) {
    if (!platform.empty() && platform != options.platform) {
      *error = (metadata ? metadata->name : (fs::path(dir) / "recording.json").string()) + ": row 2: \"" + platform +
               "\": the recording's platform, not the " + options.platform + " given";
      return false;
    }
    platform = options.platform;
  }
  if (platform.empty()) {
    *error = dir + ": no Metadata.csv or recording.json names the platform: give it with --platform ios|android";
    return false;
  }

  // f must hold a file, as it is dereferenced unchecked; the calls below test for that first.
  const auto read = [&](const std::optional<FoundFile>& f, RecordedFile* samples) {
    const RecordingConvention* c = recording_convention(platform, standardisation, f->path.filename().string());
    if (c == nullptr) {
      // What no recording's notes document is refused rather than guessed.
      const std::string what = "no known conventions for " + f->path.filename().string() + " of the " + platform +
                               " platform's export with standardisation " + standardisation;
      if (metadata) return refuse(error, metadata->name, 2, standardisation, what);
      return refuse(error, f->name, 1, f->path.filename().string(), what);
    }
    return read_file(f->path, f->name, *c, samples, error);
  };

  RecordedFile raw, accel, grav, cal, orient;
  if (!read(plain ? magTxt : rawCsv, &raw)) return false;
  if (plain) {
    if (!accTxt) {
      *error = dir + ": no file ending in \"acc.txt\": the accelerometer";
      return false;
    }
    if (!read(accTxt, &accel)) return false;
  } else if (accelRaw) {
    if (!read(accelRaw, &accel)) return false;
  } else if (accelUser && gravity) {
    if (!read(accelUser, &accel) || !read(gravity, &grav)) return false;
    // The accelerometer is what the phone's own estimate of gravity and its
    // acceleration add up to, at each accelerometer sample.
    RecordedStream g;
    // These times stay in nanoseconds despite the element type, matching the accel.timeNs values
    // they are looked up with.
    g.time = std::vector<Micros>(grav.timeNs.begin(), grav.timeNs.end());
    g.value = grav.value;
    for (size_t i = 0; i < accel.timeNs.size(); ++i) {
      const Vec3d gv = recorded_at(g, accel.timeNs[i], false);
      // Both terms have been through convert_sample, so they share axes and sign and can simply be
      // added.
      accel.value[i] = {gv.x + accel.value[i].x, gv.y + accel.value[i].y, gv.z + accel.value[i].z};
    }
  } else {
    *error = dir + ": no file ending in \"AccelerometerUncalibrated.csv\" (or \"Accelerometer.csv\" with "
                   "\"Gravity.csv\"): the accelerometer";
    return false;
  }
  // These two files are optional, but one that is present and cannot be read fails the whole load.
  if (!plain && calibrated && !read(calibrated, &cal)) return false;
  if (!plain && orientation && !read(orientation, &orient)) return false;

  // Time zero is the earlier of the two first samples. If the magnetometer starts at 5000000 ns
  // and the accelerometer at 3000000, the field begins at 2000 microseconds and gravity at 0.
  const int64_t origin = std::min(raw.timeNs.front(), accel.timeNs.front());
  RecordedWorld w;
  w.folder = dir;
  w.platform = platform;
  w.interpolate = options.interpolate;
  w.field = to_stream(raw, origin);
  w.gravity = to_stream(accel, origin);
  if (!cal.timeNs.empty()) w.calibrated = to_stream(cal, origin);
  if (!orient.timeNs.empty()) {
    w.orientationTime = to_stream(orient, origin).time;
    w.orientation = std::move(orient.rotation);
  }
  // The run ends with the last magnetometer sample, even if other streams go on. back() is valid
  // because a file without samples was refused.
  w.end = w.field.time.back();
  *out = std::move(w);
  return true;
}

}  // namespace vphone
