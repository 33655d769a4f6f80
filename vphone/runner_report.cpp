// The record, status lines and summary of a run.
#include "vphone/runner_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"

namespace vphone {
namespace {

// Turns a run into text and figures: CSV lines for the record, a one-line status, and a summary
// table of errors and offsets. Calibration reaches it as raw settings bytes: snapshot_settings
// fetches them, watch_settings keeps the changing copies, and read_stored_calibration and
// first_combo_calibration parse them. summarise computes the figures from the scenario, the run
// snapshot and the stored calibration, and format_summary lays them out. read_stored_calibration
// leaves firstComboCalibrationS empty, so for a combined chip that field has to be filled in
// before summarise, or scoring starts at 0. No state is kept here between calls; the list of
// versions belongs to the caller.
constexpr double kUnitsPerDegree = 64.0;  // report angles are in 1/64 degree

// The format must take exactly one double. It may carry text around the number, but a result
// longer than 63 characters is cut to fit buf.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Running totals, so the errors themselves need not be kept. Errors 3 and -4 give n 2, sumSq 25
// and maxAbs 4, hence an RMS of sqrt(12.5), about 3.54.
struct ErrorSums {
  int n = 0;
  double sumSq = 0;
  double maxAbs = 0;
  void add(double e) {
    ++n;
    sumSq += e * e;
    maxAbs = std::max(maxAbs, std::fabs(e));
  }
  // Without the test an empty set would divide 0 by 0 and give NaN.
  double rms() const { return n == 0 ? 0.0 : std::sqrt(sumSq / n); }
};

// Whether the phone holds still at t (a hold or lying face down) and has done
// so for settleS, counted from the later of the segment's start and openedAt
// (the daemon's smoothing starts afresh at each open).
bool on_hold(const MotionConfig& motion, double t, double openedAt, double settleS) {
  const MotionPosition at = motion_position(motion, t);
  // An index equal to the number of segments means that t lies past the last one, so the index
  // must be tested before it is used.
  if (at.segment < motion.segments.size()) {
    const MotionKind kind = motion.segments[at.segment].kind;
    const bool still = kind == MotionKind::Hold || kind == MotionKind::FaceDown;
    // With a hold that begins at 10 s, a compass opened at 12 s and settleS 1, reports count as
    // still from 13 s on.
    return still && t >= std::max(at.begin, openedAt) + settleS;
  }
  // After the last segment the phone keeps its final attitude.
  return !motion.segments.empty() && t >= std::max(at.begin, openedAt) + settleS;
}

// x-offset0, y-offset0, z-offset0 as the daemon's reader finds them in a
// file's contents (default 0).
std::array<int, 3> combo_offsets(const std::optional<std::string>& content) {
  std::array<int, 3> out{};
  if (!content) return out;
  const SettingsText text{*content};
  const char* keys[3] = {"x-offset0", "y-offset0", "z-offset0"};
  for (size_t i = 0; i < 3; ++i) out[i] = settings_text_int(text, keys[i], 0);
  return out;
}

// Bit 7 set means plus, the reverse of two's complement: 0x85 gives +5 and 0x05 gives -5. Both
// 0x00 and 0x80 give 0.
int signed_dac(int byte) { return (byte & 0x80) != 0 ? (byte & 0x7F) : -(byte & 0x7F); }

// Text that fills or exceeds the width still gets one space, so neighbouring columns cannot run
// together; "pitch" at width 12 gets seven spaces.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

// The header names 25 columns. record_line has to write the same number in the same order for both
// chips, with empty fields where a chip has no value.
std::string record_header() {
  return "time,azimuth,pitch,roll,true_azimuth,true_pitch,true_roll,level,temperature,"
         "accel_x,accel_y,accel_z,mag_x,mag_y,mag_z,"
         "offset_x,offset_y,offset_z,dac_x,dac_y,dac_z,raw_temperature,true_offset_x,true_offset_y,true_offset_z";
}

// Builds the line in pieces that each start with their own comma, and returns it without a line
// feed. Times come in microseconds and are written in seconds; a raw angle of 5760 is written as
// 90.000000.
std::string record_line(const RecordedReport& r, bool combo, const RecordCalibration& c) {
  const auto& v = r.values;
  char buf[512];
  int n = 0;
  // The six commas after the true roll leave level, temperature and the three accelerometer
  // columns empty, so that v[3] lands in mag_x.
  if (combo) {
    n = std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,,,,,,%d,%d,%d",
                      static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                      v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[3], v[4], v[5]);
  } else {
    // The header has level before temperature while the report holds them the other way round,
    // hence v[4] ahead of v[3].
    n = std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%d,%d,%d,%d",
                      static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                      v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[4], v[3], v[6], v[7],
                      v[8], v[9], v[10], v[11]);
  }
  // The length is what snprintf returned, so the text must fit in buf. The copy is made here
  // because buf is reused for the later pieces.
  std::string line(buf, static_cast<size_t>(n));
  std::snprintf(buf, sizeof buf, ",%d,%d,%d", c.offset[0], c.offset[1], c.offset[2]);
  line += buf;
  if (c.dac) {
    std::snprintf(buf, sizeof buf, ",%d,%d,%d", (*c.dac)[0], (*c.dac)[1], (*c.dac)[2]);
    line += buf;
  } else {
    // Three commas keep the three DAC columns in place, empty, so the columns after them do not
    // shift.
    line += ",,,";
  }
  // Written before the test, so that a missing temperature byte still leaves its column.
  line += ',';
  if (c.rawTemperature) line += std::to_string(*c.rawTemperature);
  std::snprintf(buf, sizeof buf, ",%.1f,%.1f,%.1f", c.trueOffset[0], c.trueOffset[1], c.trueOffset[2]);
  line += buf;
  return line;
}

std::array<double, 3> true_offset_at(const Scenario& scenario, double t, bool combo, const std::array<int, 3>& dac,
                                     std::optional<int> formation) {
  if (combo) {
    const Vec3d& o = scenario.combo.hardOffsetCounts;
    return {o.x, o.y, o.z};
  }
  const double temperature = scenario.device.temperature.at(t, scenario.device.temperatureC);
  // A formation passed in wins over the scenario's profile. summarise uses this to get the truth
  // for both formations at the same moment, whichever one was active then.
  const int f = formation ? *formation : scenario.formation.at(t);
  return true_offset_field_units(chip_offset_counts(scenario.device.chip, temperature, f), dac);
}

std::optional<std::string> snapshot_settings(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link at the path, and O_NONBLOCK keeps a FIFO without a
  // writer from holding up the runner.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // The type is checked on the open descriptor rather than on the path, so it is the type of the
  // very file that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes(kSettingsSnapshotMax + 1, '\0');  // one more: an oversized file shows
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or the file ends. A call interrupted by a signal is repeated; another error ends the loop
    // with the bytes read so far.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Cuts off the zero bytes the buffer was filled with, which would otherwise count as content.
    bytes.resize(got);
    out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

void watch_settings(const std::string& path, double timeS, std::vector<SettingsVersion>* versions) {
  // Tested before the file is opened, so a full list costs no more reading. The earliest versions
  // are the ones kept, which first_combo_calibration needs.
  if (versions->size() >= kSettingsVersionsMax) return;
  std::optional<std::string> now = snapshot_settings(path);
  // A missing file is a value of its own here, so its disappearance and return are both recorded.
  // The comparison is with the last version alone: contents A, B, A give three entries.
  if (!versions->empty() && now == versions->back().content) return;
  versions->push_back({timeS, std::move(now)});
}

StoredCalibration read_stored_calibration(const std::string& settingsPath) {
  StoredCalibration out;
  struct stat st {};
  // lstat looks at the path itself, so even a link that points nowhere counts as found, although
  // its values then read as defaults.
  if (::lstat(settingsPath.c_str(), &st) != 0) return out;
  out.found = true;
  // The daemon's reading of what stands at the path: what is no usable file
  // to it (a link, a FIFO, a folder, an oversized file) reads as defaults.
  // The runner reads the bytes itself, so that its reading leaves no line in
  // the daemon's log.
  std::optional<std::string> content = snapshot_settings(settingsPath);
  // Dropping the content here makes both parsers below treat an oversized file like a missing one.
  if (content && content->size() > kSettingsFileMax) content.reset();
  // Only the calibration fields are read; the rest of the record stays zero.
  MeasureState state{};
  calibration_from_text(SettingsText{content.value_or(std::string())}, &state);
  for (size_t f = 0; f < 2; ++f) {
    out.hardOffset[f] = {state.hardOffsetByForm[f].x, state.hardOffsetByForm[f].y, state.hardOffsetByForm[f].z};
    out.dac[f] = {state.offsetDacByForm[f].x, state.offsetDacByForm[f].y, state.offsetDacByForm[f].z};
  }
  out.comboOffset = combo_offsets(content);
  return out;
}

std::optional<double> first_combo_calibration(const std::vector<SettingsVersion>& versions) {
  if (versions.empty()) return std::nullopt;
  const std::array<int, 3> before = combo_offsets(versions[0].content);
  for (size_t i = 1; i < versions.size(); ++i) {
    const std::array<int, 3> o = combo_offsets(versions[i].content);
    // Other settings may change without touching the offsets, and such versions are passed over.
    // With 12, -5, 30 at the start, a version with the same three or with all zeros is skipped,
    // and one with 14, -5, 31 gives the time.
    if (o != std::array<int, 3>{0, 0, 0} && o != before) return versions[i].timeS;
  }
  return std::nullopt;
}

// With 100 counts on an axis, a DAC byte of 0x85 gives 16 * (100 + 80) = 2880, and 0x05 gives 16 *
// (100 - 80) = 320.
std::array<double, 3> true_offset_field_units(const Vec3d& hardCounts, const std::array<int, 3>& dac) {
  return {16.0 * (hardCounts.x + 16.0 * signed_dac(dac[0])), 16.0 * (hardCounts.y + 16.0 * signed_dac(dac[1])),
          16.0 * (hardCounts.z + 16.0 * signed_dac(dac[2]))};
}

std::string format_status(long second, const RecordedReport* last, bool combo) {
  char buf[200];
  if (last == nullptr) {
    std::snprintf(buf, sizeof buf, "[%5ld s] no report yet", second);
    return buf;
  }
  // The age is counted from the whole second being shown. It can be slightly negative when the
  // report came just after that mark, and such a report counts as fresh.
  const double age = static_cast<double>(second) - static_cast<double>(last->time) / 1e6;
  if (age > 1.0) {
    std::snprintf(buf, sizeof buf, "[%5ld s] no report for %.1f s", second, age);
    return buf;
  }
  const double heading = last->values[0] / kUnitsPerDegree;
  if (combo) {
    std::snprintf(buf, sizeof buf, "[%5ld s] heading %6.1f (true %6.1f)", second, heading, last->truth.azimuth);
  } else {
    std::snprintf(buf, sizeof buf, "[%5ld s] heading %6.1f (true %6.1f)  LEVEL %d", second, heading,
                  last->truth.azimuth, last->values[4]);
  }
  return buf;
}

SummaryFigures summarise(const Scenario& scenario, const RunSnapshot& run, const StoredCalibration& stored) {
  SummaryFigures out;
  out.endS = static_cast<double>(run.now) / 1e6;
  out.reports = run.reports.size();
  for (const auto& [from, to] : run.openIntervals) out.openS += static_cast<double>(to - from) / 1e6;
  // A compass that was never open keeps the rate at 0 instead of dividing by zero.
  if (out.openS > 0) out.rate = static_cast<double>(out.reports) / out.openS;
  out.dacSearches = run.dacSearches;
  out.holdSettleS = run.combo ? kComboHoldSettleS : kHoldSettleS;

  if (run.combo) {
    // With no saved calibration the start of the run is used, so a combined chip's reports are
    // scored in either case.
    out.scoredFromS = stored.firstComboCalibrationS.value_or(0.0);
  } else {
    bool seen[4] = {false, false, false, false};
    for (const RecordedReport& r : run.reports) {
      const int level = r.values[4];
      const double t = static_cast<double>(r.time) / 1e6;
      // The range test comes first because level is the index into seen; a value outside 0..3 is
      // not listed.
      if (level >= 0 && level <= 3 && !seen[level]) {
        seen[level] = true;
        out.levelFirstSeen.emplace_back(level, t);
      }
      // Set once and then left alone: a later fall below LEVEL 2 does not stop the scoring.
      if (level >= 2 && !out.scoredFromS) out.scoredFromS = t;
    }
  }

  std::array<ErrorSums, 3> all, hold;
  for (const RecordedReport& r : run.reports) {
    const double t = static_cast<double>(r.time) / 1e6;
    if (!out.scoredFromS || t < *out.scoredFromS) continue;
    // For a reported azimuth of 359 and a true one of 1 the error is -2, not 358.
    const double e[3] = {angle_difference(r.values[0] / kUnitsPerDegree, r.truth.azimuth),
                         angle_difference(r.values[1] / kUnitsPerDegree, r.truth.pitch),
                         r.values[2] / kUnitsPerDegree - r.truth.roll};
    // Finds the opening during which this report came, since settling starts again at each open. A
    // report on the shared edge of two intervals takes the later one in the list.
    double opened_at = 0;
    for (const auto& [from, to] : run.openIntervals) {
      if (r.time >= from && r.time <= to) opened_at = static_cast<double>(from) / 1e6;
    }
    const bool still = on_hold(scenario.motion, t, opened_at, out.holdSettleS);
    for (size_t i = 0; i < 3; ++i) {
      all[i].add(e[i]);
      // Reports on holds are counted in both sets, so the hold figures describe a part of the
      // overall ones.
      if (still) hold[i].add(e[i]);
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    out.errors[i] = {all[i].n, all[i].rms(), all[i].maxAbs, hold[i].n, hold[i].rms(), hold[i].maxAbs};
  }

  // Looks at every point of the profile, even one after the end of the run. The result decides
  // whether the summary prints a second offset line.
  for (const auto& [time, formation] : scenario.formation.points) {
    if (formation == 1) out.formationOneUsed = true;
  }
  if (run.combo) {
    out.trueOffset[0] = true_offset_at(scenario, out.endS, true, {});
  } else {
    // Both formations are worked out here, used or not. The DAC setting is chosen first because
    // the true offset depends on it; without a settings file both take the same three chip
    // registers.
    for (size_t f = 0; f < 2; ++f) {
      // Without a stored DAC setting the truth is counted with the chip's.
      out.dac[f] = stored.found ? stored.dac[f]
                                : std::array<int, 3>{run.chip.regs[kRegDacX], run.chip.regs[kRegDacX + 1],
                                                     run.chip.regs[kRegDacX + 2]};
      out.trueOffset[f] = true_offset_at(scenario, out.endS, false, out.dac[f], static_cast<int>(f));
    }
  }
  return out;
}

std::string format_summary(const Scenario& scenario, const RunSnapshot& run, const StoredCalibration& stored) {
  const SummaryFigures f = summarise(scenario, run, stored);
  std::ostringstream out;
  out << "\n== orientd-vphone summary: scenario " << scenario.name << ", " << fmt("%.2f", f.endS)
      << " s of scenario time ==\n";
  out << pad("reports", 22) << f.reports << " in " << fmt("%.1f", f.openS) << " s of open compass";
  // Left out when the compass was never open, since the rate would mean nothing.
  if (f.openS > 0) out << " (" << fmt("%.2f", f.rate) << " per second)";
  out << "\n";

  if (run.combo) {
    out << pad("first calibration", 22)
        << (stored.firstComboCalibrationS ? fmt("%.2f s (first save of new offsets)", *stored.firstComboCalibrationS)
                                          : std::string("none saved"))
        << "\n";
  } else {
    out << pad("DAC searches", 22) << f.dacSearches << "\n";
    out << pad("LEVEL", 22);
    for (size_t i = 0; i < f.levelFirstSeen.size(); ++i) {
      out << (i == 0 ? "" : ", ") << f.levelFirstSeen[i].first << " at " << fmt("%.2f", f.levelFirstSeen[i].second)
          << " s";
    }
    out << (f.levelFirstSeen.empty() ? "no reports" : "") << "\n";
  }

  // The order of the tests matters: the first branch may read scoredFromS because summarise sets
  // it for every combined-chip run, while the MZ3107 needs its own test.
  if (run.combo && stored.firstComboCalibrationS) {
    out << "errors against the truth from the first calibration (" << fmt("%.2f", *f.scoredFromS)
        << " s), degrees:\n";
  } else if (run.combo) {
    out << "errors against the truth over all reports, degrees:\n";
  } else if (f.scoredFromS) {
    out << "errors against the truth from the first LEVEL >= 2 (" << fmt("%.2f", *f.scoredFromS) << " s), degrees:\n";
  } else {
    out << "errors against the truth: LEVEL 2 was never reached\n";
  }
  if (f.scoredFromS) {
    // A dash tells "no such report" apart from an error of zero, which the figures alone cannot
    // do.
    const auto figure = [](int n, double v) { return n == 0 ? std::string("-") : fmt("%.2f", v); };
    // The widths 12, 9, 9 and 11 must match those of the rows below, or headings and figures no
    // longer line up.
    out << "  " << pad("", 12) << pad("RMS", 9) << pad("max", 9) << pad("holds RMS", 11) << "holds max\n";
    const char* names[3] = {"azimuth", "pitch", "roll"};
    for (size_t i = 0; i < 3; ++i) {
      const AngleErrors& e = f.errors[i];
      out << "  " << pad(names[i], 12) << pad(figure(e.n, e.rms), 9) << pad(figure(e.n, e.max), 9)
          << pad(figure(e.holdN, e.holdRms), 11) << figure(e.holdN, e.holdMax) << "\n";
    }
    out << "  (holds: from " << fmt("%.0f", f.holdSettleS) << " s after each hold begins)\n";
  }

  const auto stored_text = [&stored](const std::array<int, 3>& v) {
    return stored.found ? "stored " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2])
                        : std::string("none stored");
  };
  const auto true_text = [](const std::array<double, 3>& v) {
    return "true " + fmt("%.0f", v[0]) + " " + fmt("%.0f", v[1]) + " " + fmt("%.0f", v[2]);
  };
  if (run.combo) {
    out << "offset (magnetometer counts, chip axes): " << stored_text(stored.comboOffset) << ", "
        << true_text(f.trueOffset[0]) << "\n";
  } else {
    // A run that stays in formation 0 gets one line without a formation number.
    const size_t formations = f.formationOneUsed ? 2 : 1;
    for (size_t k = 0; k < formations; ++k) {
      out << "offset" << (formations == 2 ? " of formation " + std::to_string(k) : std::string())
          << " (field units, chip axes): " << stored_text(stored.hardOffset[k]) << ", " << true_text(f.trueOffset[k])
          << " (DAC " << f.dac[k][0] << " " << f.dac[k][1] << " " << f.dac[k][2] << ")\n";
    }
  }
  return out.str();
}

}  // namespace vphone
