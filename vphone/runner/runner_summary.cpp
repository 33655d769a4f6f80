// The summaries the runner prints: a measurement's, the demo's, the console's.
#include "vphone/runner/runner_summary.h"

#include <cstdio>
#include <sstream>

#include "vphone/runner/runner_exit.h"
#include "vphone/runner/runner_log.h"

namespace vphone {
namespace {

// Hands format straight to snprintf with one double, so it must hold exactly one floating-point
// conversion, such as "%.2f"; text beyond 63 characters is cut off.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Pads on the right. Text that already fills the column still gets one space, so neighbouring
// fields never run together: width 9 turns "abc" into 9 characters, but a 9-character text into
// 10, shifting the rest of that line.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

std::string summary_header(const std::string& scenario, double endS) {
  return "\n== orientd-vphone summary: scenario " + scenario + ", " + fmt("%.2f", endS) +
         " s of scenario time ==\n";
}

std::string reports_line(const SummaryFigures& f) {
  std::string out = pad("reports", 22) + std::to_string(f.reports) + " in " + fmt("%.1f", f.openS) +
                    " s of open compass";
  // With no open time there is no meaningful rate, so the line then ends after the seconds.
  if (f.openS > 0) out += " (" + fmt("%.2f", f.rate) + " per second)";
  return out + "\n";
}

std::string triple(const std::array<int, 3>& v) {
  return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

}  // namespace

// combo picks the chip's own lines at the top and at the bottom, f.recorded switches off
// everything that needs a truth, and f.scoredFromS decides whether the error table appears. stored
// supplies the offsets and, for the combined chip, the time of its first calibration.
std::string format_summary(const std::string& scenario, const SummaryFigures& f, bool combo,
                           const StoredCalibration& stored) {
  std::ostringstream out;
  out << summary_header(scenario, f.endS) << reports_line(f);

  if (combo) {
    out << pad("first calibration", 22)
        << (stored.firstComboCalibrationS ? fmt("%.2f s (first save of new offsets)", *stored.firstComboCalibrationS)
                                          : std::string("none saved"))
        << "\n";
  } else {
    out << pad("DAC searches", 22) << f.dacSearches << "\n";
    out << pad("LEVEL", 22);
    // Each entry is a LEVEL and the second it was first seen: {1, 3.5} and {2, 10.25} print as "1
    // at 3.50 s, 2 at 10.25 s". An empty list prints "no reports" instead.
    for (size_t i = 0; i < f.levelFirstSeen.size(); ++i) {
      out << (i == 0 ? "" : ", ") << f.levelFirstSeen[i].first << " at " << fmt("%.2f", f.levelFirstSeen[i].second)
          << " s";
    }
    out << (f.levelFirstSeen.empty() ? "no reports" : "") << "\n";
  }

  // A recording has no truth: its own figures follow (recording_summary.h).
  const bool truth = !f.recorded;
  // The empty branch has to come first: it keeps a recording out of the headings below, all of
  // which speak of a truth.
  if (!truth) {
  } else if (combo && stored.firstComboCalibrationS) {
    // The branch is chosen by the time in stored but prints the one in f, so f.scoredFromS must be
    // set whenever stored.firstComboCalibrationS is.
    out << "errors against the truth from the first calibration (" << fmt("%.2f", *f.scoredFromS)
        << " s), degrees:\n";
  } else if (combo) {
    out << "errors against the truth over all reports, degrees:\n";
  } else if (f.scoredFromS) {
    out << "errors against the truth from the first LEVEL >= 2 (" << fmt("%.2f", *f.scoredFromS) << " s), degrees:\n";
  } else {
    // Reached with scoredFromS empty, so the table below is skipped and this line stands alone.
    out << "errors against the truth: LEVEL 2 was never reached\n";
  }
  if (truth && f.scoredFromS) {
    // An angle without samples shows "-", since 0.00 would read as a perfect score. All reports
    // and holds are counted separately, so a row can have figures in its first two columns and
    // dashes in the last two.
    const auto figure = [](int n, double v) { return n == 0 ? std::string("-") : fmt("%.2f", v); };
    out << "  " << pad("", 12) << pad("RMS", 9) << pad("max", 9) << pad("holds RMS", 11) << "holds max\n";
    const char* names[3] = {"azimuth", "pitch", "roll"};
    for (size_t i = 0; i < 3; ++i) {
      const AngleErrors& e = f.errors[i];
      out << "  " << pad(names[i], 12) << pad(figure(e.n, e.rms), 9) << pad(figure(e.n, e.max), 9)
          << pad(figure(e.holdN, e.holdRms), 11) << figure(e.holdN, e.holdMax) << "\n";
    }
    out << "  (holds: from " << fmt("%.0f", f.holdSettleS) << " s after each hold begins)\n";
    // The azimuth's count decides for all three angles; pitch and roll are then printed without a
    // look at their own counts.
    if (f.errors[0].faceDownN > 0) {
      out << "  face-down rests (from " << fmt("%.0f", f.holdSettleS)
          << " s after each begins; not among the holds: no heading there):";
      for (size_t i = 0; i < 3; ++i) {
        const AngleErrors& e = f.errors[i];
        out << (i == 0 ? " " : ", ") << names[i] << " RMS " << fmt("%.2f", e.faceDownRms) << " max "
            << fmt("%.2f", e.faceDownMax);
      }
      out << "\n";
    }
  }

  // Without a settings file the stored values are just zeros, so found is tested to keep them from
  // passing as a saved offset of 0 0 0.
  const auto stored_text = [&stored](const std::array<int, 3>& v) {
    return stored.found ? "stored " + triple(v) : std::string("none stored");
  };
  const auto true_text = [truth](const std::array<double, 3>& v) {
    if (!truth) return std::string("no true offset (a recording)");
    return "true " + fmt("%.0f", v[0]) + " " + fmt("%.0f", v[1]) + " " + fmt("%.0f", v[2]);
  };
  if (combo) {
    out << "offset (magnetometer counts, chip axes): " << stored_text(stored.comboOffset) << ", "
        << true_text(f.trueOffset[0]) << "\n";
  } else {
    // Formation 1 is listed only if the run used it; with a single formation the number is left
    // out of the label too.
    const size_t formations = f.formationOneUsed ? 2 : 1;
    for (size_t k = 0; k < formations; ++k) {
      out << "offset" << (formations == 2 ? " of formation " + std::to_string(k) : std::string())
          << " (field units, chip axes): " << stored_text(stored.hardOffset[k]) << ", " << true_text(f.trueOffset[k])
          << " (DAC " << f.dac[k][0] << " " << f.dac[k][1] << " " << f.dac[k][2] << ")\n";
    }
  }
  return out.str();
}

std::string format_demo_summary(const std::string& scenario, const SummaryFigures& f) {
  return summary_header(scenario, f.endS) + reports_line(f);
}

// The runner's own exit codes share this switch with the console's, so their values must stay
// distinct from the cases above. The empty default lets the summary print a bare number.
std::string console_status_meaning(int status) {
  switch (status) {
    case 0:
      return "\"Q\", the calibration saved";
    case 1:
      return "the console could not start, or its devices failed";
    case 2:
      return "the calibration was not saved";
    case 3:
      return "the console ended before \"Q\", after its save";
    case 4:
      return "\"Q\" and saved, but the last factory test failed";
    case 5:
      return "another process owns the devices and the settings file";
    case 255:
      return "an accelerometer the program does not know";
    case kExitScenarioEnded:
      return "the scenario ended before the console did (no \"Q\" yet)";
    case kExitOutputFailed:
      return "an output of the runner could not be written";
    default:
      return "";
  }
}

std::string format_console_summary(const std::string& scenario, double endS, int status,
                                   const StoredCalibration& before, const StoredCalibration& after,
                                   bool formationOneUsed, const std::array<std::array<double, 3>, 2>& trueOffset) {
  std::ostringstream out;
  out << summary_header(scenario, endS);
  const std::string meaning = console_status_meaning(status);
  out << pad("exit status", 22) << status << (meaning.empty() ? "" : ": " + meaning) << "\n";
  // The keys of the formations in use, then the accelerometer's, before and after.
  constexpr size_t kColumn = 20;
  // The 22 here matches the rows below, which indent by 2 and pad their names to 20; change them
  // together or the columns drift apart.
  out << pad("stored calibration", 22) << pad("before", kColumn) << "after\n";
  const auto row = [&out](const std::string& name, const std::string& was, const std::string& is) {
    out << "  " << pad(name, 20) << pad(was, kColumn) << is << "\n";
  };
  // A missing file shows "-", so that its zeros are not taken for stored values.
  const auto column = [](const StoredCalibration& c, const std::string& value) {
    return c.found ? value : std::string("-");
  };
  const size_t formations = formationOneUsed ? 2 : 1;
  for (size_t k = 0; k < formations; ++k) {
    // The formation's number after each name when there are two.
    const auto name = [formations, k](const char* what) {
      // This out is a local string that hides the summary's stream.
      std::string out = what;
      if (formations == 2) out.append(" ").append(std::to_string(k));
      return out;
    };
    row(name("LEVEL"), column(before, std::to_string(before.level[k])), column(after, std::to_string(after.level[k])));
    row(name("offset"), column(before, triple(before.hardOffset[k])), column(after, triple(after.hardOffset[k])));
    // At LEVEL 0 after the run there is no determined offset to compare with, so the row is
    // dropped. Its "before" cell stays blank because the truth belongs to the end of the run.
    if (after.found && after.level[k] > 0) {
      const std::array<double, 3>& truth = trueOffset[k];
      row(name("true offset"), "", fmt("%.0f", truth[0]) + " " + fmt("%.0f", truth[1]) + " " + fmt("%.0f", truth[2]));
    }
    row(name("DAC"), column(before, triple(before.dac[k])), column(after, triple(after.dac[k])));
  }
  row("accel sensitivity", column(before, triple(before.accelSensitivity)), column(after, triple(after.accelSensitivity)));
  row("accel offset", column(before, triple(before.accelOffset)), column(after, triple(after.accelOffset)));
  // The legend explains "-" only when at least one of the two files was missing, which is when the
  // table contains it.
  out << "  (" << (before.found && after.found ? "" : "-: no settings file; ")
      << "offsets in field units on the chip's axes; sensitivity 256: never calibrated)\n";
  return out.str();
}

// r.kind selects the summary and r.combo matters just for a measurement. The settings read after
// the run serve as its stored calibration, a recording's figures are appended outside the console
// branch, and the log tally closes every kind.
std::string format_run_summary(const RunResult& r) {
  std::string summary;
  if (r.kind == RunKind::Console) {
    summary = format_console_summary(r.scenario, r.endS, r.status, r.before, r.after, r.figures.formationOneUsed,
                                     r.consoleTrueOffset);
  } else {
    summary = r.kind == RunKind::Demo ? format_demo_summary(r.scenario, r.figures)
                                      : format_summary(r.scenario, r.figures, r.combo, r.after);
    if (r.recording) summary += format_recording_summary(*r.recording);
  }
  return summary + format_log_tally(r.log, r.logFile);
}

}  // namespace vphone
