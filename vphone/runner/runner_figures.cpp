// The tally of a run's reports and the summary's figures.
#include "vphone/runner/runner_figures.h"

#include <algorithm>
#include <cmath>

#include "vphone/runner/runner_truth.h"

namespace vphone {
namespace {

void add(ErrorSums* s, double e) {
  ++s->n;
  s->sumSq += e * e;
  s->maxAbs = std::max(s->maxAbs, std::fabs(e));
}
double rms(const ErrorSums& s) { return s.n == 0 ? 0.0 : std::sqrt(s.sumSq / s.n); }

// Whether the phone holds still at t, on a hold or resting face down, and has
// done so for settleS, counted from the later of the segment's start and
// openedAt (the daemon's smoothing starts afresh at each open). Face-down rests
// are kept apart: lying level screen down, the orientation formulas have no
// heading of the phone's z axis and mirror the azimuth (the combined chip's
// heading keeps its previous value there), so the error of a rest says
// nothing about the calibration.
enum class Stillness { Moving, Hold, FaceDown };
Stillness stillness(const MotionConfig& motion, double t, double openedAt, double settleS) {
  const MotionPosition at = motion_position(motion, t);
  if (motion.segments.empty() || t < std::max(at.begin, openedAt) + settleS) return Stillness::Moving;
  // After the last segment the phone keeps its final attitude.
  const MotionKind kind = motion.segments[std::min(at.segment, motion.segments.size() - 1)].kind;
  if (kind == MotionKind::FaceDown) return Stillness::FaceDown;
  if (at.segment < motion.segments.size() && kind != MotionKind::Hold) return Stillness::Moving;
  return Stillness::Hold;
}

// The errors of one report against the truth, into the sums that count it.
void score(ReportTally* tally, const Scenario& scenario, const RecordedReport& r) {
  const double t = static_cast<double>(r.time) / 1e6;
  const std::optional<double> from = tally->combo ? tally->comboCalibrationS : tally->levelTwoS;
  const bool scored = from && t >= *from;
  if (!scored && !tally->combo) return;
  const double e[3] = {angle_difference(r.values[0] / kUnitsPerDegree, r.truth.azimuth),
                       angle_difference(r.values[1] / kUnitsPerDegree, r.truth.pitch),
                       r.values[2] / kUnitsPerDegree - r.truth.roll};
  const double opened_at = static_cast<double>(r.openedAt.value_or(0)) / 1e6;
  const Stillness still = stillness(scenario.motion, t, opened_at, tally->holdSettleS);
  for (ScoreSums* sums : {scored ? &tally->scored : nullptr, tally->combo ? &tally->every : nullptr}) {
    if (sums == nullptr) continue;
    for (size_t i = 0; i < 3; ++i) {
      add(&sums->all[i], e[i]);
      if (still == Stillness::Hold) add(&sums->hold[i], e[i]);
      if (still == Stillness::FaceDown) add(&sums->faceDown[i], e[i]);
    }
  }
}

}  // namespace

// Whether the scenario's formation profile ever selects formation 1.
bool formation_one_used(const Scenario& scenario) {
  return std::any_of(scenario.formation.points.begin(), scenario.formation.points.end(),
                     [](const auto& point) { return point.second == 1; });
}

ReportTally new_tally(bool combo) {
  ReportTally t;
  t.combo = combo;
  t.holdSettleS = combo ? kComboHoldSettleS : kHoldSettleS;
  return t;
}

void tally_report(ReportTally* tally, const Scenario& scenario, const RecordedReport& report) {
  tally_settle(tally, scenario, report.time);
  ++tally->reports;
  if (!tally->combo) {
    const int level = report.values[4];
    const double t = static_cast<double>(report.time) / 1e6;
    const bool seen = std::any_of(tally->levelFirstSeen.begin(), tally->levelFirstSeen.end(),
                                  [level](const std::pair<int, double>& l) { return l.first == level; });
    if (level >= 0 && level <= 3 && !seen) tally->levelFirstSeen.emplace_back(level, t);
    if (level >= 2 && !tally->levelTwoS) tally->levelTwoS = t;
  }
  tally->pending.push_back(report);
}

void tally_settle(ReportTally* tally, const Scenario& scenario, Micros now) {
  if (tally->pending.empty() || tally->pending.front().time >= now) return;
  for (const RecordedReport& r : tally->pending) score(tally, scenario, r);
  tally->pending.clear();
}

SummaryFigures summarise(const Scenario& scenario, const RunSnapshot& run, const ReportTally& tally,
                         const StoredCalibration& stored) {
  SummaryFigures out;
  out.recorded = scenario.recording != nullptr;
  out.endS = static_cast<double>(run.now) / 1e6;
  out.reports = tally.reports;
  for (const auto& [from, to] : run.openIntervals) out.openS += static_cast<double>(to - from) / 1e6;
  if (out.openS > 0) out.rate = static_cast<double>(out.reports) / out.openS;
  out.dacSearches = run.dacSearches;
  out.holdSettleS = tally.holdSettleS;
  out.levelFirstSeen = tally.levelFirstSeen;

  const ScoreSums* sums = &tally.scored;
  if (tally.combo) {
    out.scoredFromS = tally.comboCalibrationS.value_or(0.0);
    if (!tally.comboCalibrationS) sums = &tally.every;
  } else {
    out.scoredFromS = tally.levelTwoS;
  }
  for (size_t i = 0; i < 3; ++i) {
    const ErrorSums& a = sums->all[i];
    const ErrorSums& h = sums->hold[i];
    const ErrorSums& d = sums->faceDown[i];
    out.errors[i] = {a.n, rms(a), a.maxAbs, h.n, rms(h), h.maxAbs, d.n, rms(d), d.maxAbs};
  }

  out.formationOneUsed = formation_one_used(scenario);
  if (tally.combo) {
    out.trueOffset[0] = true_offset_at(scenario, out.endS, true, {});
  } else {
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

}  // namespace vphone
