// The record, status lines and summary of a run.
#include "vphone/runner_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace vphone {
namespace {

constexpr double kUnitsPerDegree = 64.0;  // report angles are in 1/64 degree
// Hold segments are scored from this long after they start: the daemon's
// azimuth smoothing needs a moment to follow the move into the hold.
constexpr double kHoldSettleS = 1.0;

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

struct ErrorStats {
  int n = 0;
  double sumSq = 0;
  double maxAbs = 0;
  void add(double e) {
    ++n;
    sumSq += e * e;
    maxAbs = std::max(maxAbs, std::fabs(e));
  }
  std::string rms() const { return n == 0 ? "-" : fmt("%.2f", std::sqrt(sumSq / n)); }
  std::string max() const { return n == 0 ? "-" : fmt("%.2f", maxAbs); }
};

// Whether the phone holds still at t (a hold or lying face down) and has done
// so for the settling time, counted from the later of the segment's start and
// openedAt (the daemon's smoothing starts afresh at each open).
bool on_hold(const MotionConfig& motion, double t, double openedAt) {
  double start = 0;
  for (const MotionSegment& seg : motion.segments) {
    const double d = std::max(0.0, seg.duration);
    if (t < start + d) {
      const bool still = seg.kind == MotionKind::Hold || seg.kind == MotionKind::FaceDown;
      return still && t >= std::max(start, openedAt) + kHoldSettleS;
    }
    start += d;
  }
  // After the last segment the phone keeps its final attitude.
  return !motion.segments.empty() && t >= std::max(start, openedAt) + kHoldSettleS;
}

int signed_dac(int byte) { return (byte & 0x80) != 0 ? (byte & 0x7F) : -(byte & 0x7F); }

std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string record_header() {
  return "time,azimuth,pitch,roll,true_azimuth,true_pitch,true_roll,level,temperature,"
         "accel_x,accel_y,accel_z,mag_x,mag_y,mag_z";
}

std::string record_line(const RecordedReport& r, bool combo) {
  const auto& v = r.values;
  char buf[320];
  if (combo) {
    std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,,,,,,%d,%d,%d", static_cast<double>(r.time) / 1e6,
                  v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree, v[2] / kUnitsPerDegree, r.truth.azimuth,
                  r.truth.pitch, r.truth.roll, v[3], v[4], v[5]);
  } else {
    std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%d,%d,%d,%d",
                  static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                  v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[4], v[3], v[6], v[7], v[8],
                  v[9], v[10], v[11]);
  }
  return buf;
}

StoredCalibration read_stored_calibration(const std::string& settingsPath) {
  StoredCalibration out;
  std::ifstream in(settingsPath);
  if (!in) return out;
  std::map<std::string, int> values;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || values.count(line.substr(0, eq)) != 0) continue;
    values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  auto vec = [&](const std::string& x, const std::string& y, const std::string& z) -> std::optional<std::array<int, 3>> {
    if (values.count(x) == 0 || values.count(y) == 0 || values.count(z) == 0) return std::nullopt;
    return std::array<int, 3>{values[x], values[y], values[z]};
  };
  out.hardOffset = vec("HSUC_HO_FORM0.x", "HSUC_HO_FORM0.y", "HSUC_HO_FORM0.z");
  out.dac = vec("HSUC_HDAC_FORM0.x", "HSUC_HDAC_FORM0.y", "HSUC_HDAC_FORM0.z");
  out.comboOffset = vec("x-offset0", "y-offset0", "z-offset0");
  return out;
}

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

std::string format_summary(const Scenario& scenario, const RunSnapshot& run, const StoredCalibration& stored) {
  std::ostringstream out;
  const double end_s = static_cast<double>(run.now) / 1e6;
  out << "\n== orientd-vphone summary: scenario " << scenario.name << ", " << fmt("%.2f", end_s)
      << " s of scenario time ==\n";

  double open_s = 0;
  for (const auto& [from, to] : run.openIntervals) open_s += static_cast<double>(to - from) / 1e6;
  out << pad("reports", 22) << run.reports.size() << " in " << fmt("%.1f", open_s) << " s of open compass";
  if (open_s > 0) out << " (" << fmt("%.2f", static_cast<double>(run.reports.size()) / open_s) << " per second)";
  out << "\n";

  // LEVEL over time and the point from which the orientation is scored.
  double score_from = 0;
  if (!run.combo) {
    out << pad("DAC searches", 22) << run.dacSearches << "\n";
    out << pad("LEVEL", 22);
    bool seen[4] = {false, false, false, false};
    bool any = false;
    bool scored = false;
    for (const RecordedReport& r : run.reports) {
      const int level = r.values[4];
      if (level >= 0 && level <= 3 && !seen[level]) {
        seen[level] = true;
        out << (any ? ", " : "") << level << " at " << fmt("%.2f", static_cast<double>(r.time) / 1e6) << " s";
        any = true;
      }
      if (level >= 2 && !scored) {
        scored = true;
        score_from = static_cast<double>(r.time) / 1e6;
      }
    }
    out << (any ? "" : "no reports") << "\n";
    if (!scored) score_from = 1e300;
  }

  ErrorStats all[3], hold[3];
  for (const RecordedReport& r : run.reports) {
    const double t = static_cast<double>(r.time) / 1e6;
    if (t < score_from) continue;
    const double e[3] = {angle_difference(r.values[0] / kUnitsPerDegree, r.truth.azimuth),
                         angle_difference(r.values[1] / kUnitsPerDegree, r.truth.pitch),
                         r.values[2] / kUnitsPerDegree - r.truth.roll};
    double opened_at = 0;
    for (const auto& [from, to] : run.openIntervals) {
      if (r.time >= from && r.time <= to) opened_at = static_cast<double>(from) / 1e6;
    }
    const bool still = on_hold(scenario.motion, t, opened_at);
    for (int i = 0; i < 3; ++i) {
      all[i].add(e[i]);
      if (still) hold[i].add(e[i]);
    }
  }
  if (run.combo) {
    out << "errors against the truth over all reports, degrees:\n";
  } else if (score_from < 1e300) {
    out << "errors against the truth from the first LEVEL >= 2 (" << fmt("%.2f", score_from) << " s), degrees:\n";
  } else {
    out << "errors against the truth: LEVEL 2 was never reached\n";
  }
  if (run.combo || score_from < 1e300) {
    out << "  " << pad("", 12) << pad("RMS", 9) << pad("max", 9) << pad("holds RMS", 11) << "holds max\n";
    const char* names[3] = {"azimuth", "pitch", "roll"};
    for (int i = 0; i < 3; ++i) {
      out << "  " << pad(names[i], 12) << pad(all[i].rms(), 9) << pad(all[i].max(), 9) << pad(hold[i].rms(), 11)
          << hold[i].max() << "\n";
    }
  }

  if (run.combo) {
    const Vec3d& o = scenario.combo.hardOffsetCounts;
    out << "offset (combined chip counts): ";
    if (stored.comboOffset) {
      out << "stored " << (*stored.comboOffset)[0] << " " << (*stored.comboOffset)[1] << " "
          << (*stored.comboOffset)[2];
    } else {
      out << "none stored";
    }
    out << ", true " << fmt("%.1f", o.x) << " " << fmt("%.1f", o.y) << " " << fmt("%.1f", o.z) << "\n";
  } else {
    const double temperature = scenario.device.temperature.at(end_s, scenario.device.temperatureC);
    const Vec3d hard = chip_offset_counts(scenario.device.chip, temperature);
    const std::array<int, 3> dac =
        stored.dac ? *stored.dac
                   : std::array<int, 3>{run.chip.regs[kRegDacX], run.chip.regs[kRegDacX + 1], run.chip.regs[kRegDacX + 2]};
    const std::array<double, 3> truth = true_offset_field_units(hard, dac);
    out << "offset (field units, chip axes): ";
    if (stored.hardOffset) {
      out << "stored " << (*stored.hardOffset)[0] << " " << (*stored.hardOffset)[1] << " " << (*stored.hardOffset)[2];
    } else {
      out << "none stored";
    }
    out << ", true " << fmt("%.0f", truth[0]) << " " << fmt("%.0f", truth[1]) << " " << fmt("%.0f", truth[2])
        << " (DAC " << dac[0] << " " << dac[1] << " " << dac[2] << ")\n";
  }
  return out.str();
}

}  // namespace vphone
