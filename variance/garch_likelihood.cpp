/*
 * Runs the variance recursion once over the rows and turns its innovations and variances into a
 * log likelihood, with fit statistics when they are wanted. The public functions differ just in
 * the flavour and the amount of statistics they pass to LikelihoodPass. That pass checks the
 * parameters, starts the recursion, then alternates between a fast loop for complete rows of
 * one-lag models and a general loop that takes one row at a time. Both loops share the recursion
 * state, the ring position P, the density sums and the count of used rows, so each can resume
 * where the other stopped.
 */
#include "variance/garch_likelihood.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/complete_garch_step.h"
#include "variance/likelihood_terms.h"
#include "variance/nelson_cao_checks.h"
#include "variance/one_lag_garch_rows.h"
#include "variance/row_residuals.h"
#include "variance/variance_step.h"

namespace kestrel::variance {

namespace {

// kGarch adds the Nelson-Cao checks, kEgarch rules out the Student density, and kAsymmetric does
// neither.
enum class LikelihoodFlavour { kGarch, kEgarch, kAsymmetric };

// The residuals through the AR transform, for MAE and MAPE; off in a pass
// that forms log L alone.
class ResidualTransform {
 public:
  // When residuals are not wanted, or the transform does not start at row 0, usable_ stays false
  // and Skip and Add do nothing. Callers can therefore call them without a test of their own.
  ResidualTransform(ArRowTransform& transform, std::span<const double> phi, bool wanted)
      : transform_(transform) {
    if (!wanted) return;
    transform_.SetCoefficients(phi);
    usable_ = transform_.Start() == 0;
  }
  void Skip() {
    if (usable_) transform_.SkipMissingRow();
  }
  void Add(double u, double y, FitStatisticsAccumulator& statistics) {
    if (!usable_) return;
    double in = u;
    double out = 0;
    transform_.TransformRow(std::span<const double>(&in, 1), std::span<double>(&out, 1));
    statistics.AddTransformedResidual(out, y);
  }

 private:
  ArRowTransform& transform_;
  bool usable_ = false;
};

// What a likelihood pass forms besides log L.
enum class PassStatistics {
  kNone,    // log L alone (the optimiser's objective)
  kErrors,  // MAE and MAPE
  kFinal,   // every fit statistic
};

// The likelihood pass's loop over a stretch of complete rows of a model
// that FitsOneLagGarchRows: the same numbers as the general loop, with the
// lag-1 state held in registers (one_lag_garch_rows.h). Returns false when
// the evaluation fails; `t` ends at the first row not taken. kStatistics:
// the rows go to the AR transform and the statistics too (a pass for log L
// alone leaves both out of its loop).
template <bool kStatistics>
bool RunOneLagGarchLikelihoodRows(const OneLagGarchModel& m, const VarianceRows& rows, std::int64_t& t,
                                  RecursionState& st, std::int32_t& P, const DensityChoice& density,
                                  DensitySums& sums, std::int64_t& used, ResidualTransform& transform,
                                  FitStatisticsAccumulator& statistics, bool final_statistics,
                                  std::span<double> full_row) {
  OneLagGarchState lag;
  // A state that cannot be loaded is no failure: returning true with t unmoved leaves the row to
  // the general loop.
  if (!LoadOneLagGarchState(m, st, lag)) return true;
  const auto length = static_cast<std::int32_t>(m.b.size() + 1);
  const std::int64_t start = t;
  for (; t < rows.count; ++t) {
    const RowResidual read = ReadRowResidual(*m.settings, m.b, rows.Row(t, length, full_row));
    // An incomplete row ends the stretch with t still on it, so the general loop handles the gap.
    if (!read.complete) break;
    const double u = read.u;
    if constexpr (kStatistics) transform.Add(u, read.response, statistics);
    double e = u;
    // With u = 0.5, phi = -0.4 and a previous u of 1, e = 0.5 - 0.4 = 0.1.
    if (m.has_ar) e += m.phi * lag.u;
    const double h = OneLagGarchVariance(m, lag.e2, lag.h);
    // The test on e is written as a negated "less than" so that a NaN, which compares false, fails
    // as well.
    if (!InClosedRange(h, kSmallestVariance, kLargestVariance) || !(std::abs(e) < kSquareLimit)) return false;
    if (!AddUsedRowTerms(e, h, density, sums)) return false;
    if (kStatistics && final_statistics) statistics.AddUsedRow(e, h);
    ++used;
    // Replaced only after h is formed, since h needs the previous row's values. The residual kept
    // is u, before the AR terms, because the next row's e is built from it.
    lag = {e * e, h, u};
  }
  // Inside the loop the lags live in the local copy alone. They are written back, with P, if a row
  // was taken; otherwise st already holds them.
  if (t != start) StoreOneLagGarchState(m, lag, st, P);
  return true;
}

// The statistics keep their defaults, while the start-up outcome is passed on so that the caller
// can still see it.
LikelihoodResult Failed(const PresampleOutcome& startup) {
  LikelihoodResult r;
  r.log_likelihood = MissingValue();
  r.ok = false;
  r.startup = startup;
  return r;
}

// Any failure returns at once through Failed, so partial sums never reach the caller. The
// workspace is changed by the pass even then, and its recursion state belongs to the latest call.
LikelihoodResult LikelihoodPass(const VarianceModelSettings& s, std::span<const double> parameters,
                                const VarianceRows& rows, VarianceWorkspace& work, PassStatistics wanted,
                                LikelihoodFlavour flavour) {
  const bool final_statistics = wanted == PassStatistics::kFinal;
  const ParameterLayout layout = ParameterLayout::For(s);
  const VarianceParameters p = VarianceParameters::Read(s, layout, parameters);
  DensityChoice density;
  density.student = flavour != LikelihoodFlavour::kEgarch && s.student_t && p.tdfi != 0;
  // A TDFI of 0.2 gives nu = 5. A TDFI of exactly 0 has already switched to the normal density,
  // which keeps the division defined.
  density.nu = density.student ? 1 / p.tdfi : 0;
  RecursionState& st = work.recursion;

  // Comes before the recursion starts, so this failure carries a default start-up outcome.
  if (flavour == LikelihoodFlavour::kGarch && s.garch_kind == GarchKind::kNelsonCao &&
      !PassesNelsonCaoChecks(s, p, work.weights)) {
    return Failed(PresampleOutcome{});
  }
  FitStatisticsAccumulator statistics;
  ResidualTransform transform(work.residual_transform, p.phi, wanted != PassStatistics::kNone);
  // Must precede the row loop, which reads its lagged values from st.
  const PresampleOutcome startup = StartRecursion(s, p, st);
  if (!startup.ok) return Failed(startup);

  const std::int32_t row_length = s.RowLength();
  // The buffer grows but never shrinks, so repeated passes with the same workspace do not
  // reallocate it.
  work.full_row.resize(std::max(work.full_row.size(), sizes::Count(row_length)));
  DensitySums sums;
  std::int64_t used = 0;
  std::int32_t P = 0;
  // The commonest model runs its stretches of complete rows in its own loop.
  const bool one_lag = FitsOneLagGarchRows(s);
  const OneLagGarchModel one_lag_model = one_lag ? MakeOneLagGarchModel(s, layout, p, rows.stride)
                                                 : OneLagGarchModel{};
  const RowResidualReader residuals(s, p.b, rows);
  const VarianceProcess& process = s.Process();
  // Both the fast loop and this header advance t. If row 4 of 10 is incomplete, the fast loop
  // takes rows 0 to 3, the general body takes row 4, and the fast loop is tried again from row 5.
  for (std::int64_t t = 0; t < rows.count; ++t) {
    if (one_lag) {
      const bool ran = wanted == PassStatistics::kNone
                           ? RunOneLagGarchLikelihoodRows<false>(one_lag_model, rows, t, st, P, density, sums,
                                                                 used, transform, statistics, false,
                                                                 work.full_row)
                           : RunOneLagGarchLikelihoodRows<true>(one_lag_model, rows, t, st, P, density, sums,
                                                                used, transform, statistics, final_statistics,
                                                                work.full_row);
      if (!ran) return Failed(startup);
      // The fast loop may have used up the rows; going on would read one past the end.
      if (t == rows.count) break;
    }
    const std::span<const double> row = rows.Row(t, row_length, work.full_row);
    const std::span<const double> hetero = residuals.Hetero(t, row);
    const RowResidual read = residuals.Read(t, row);
    double u = read.u;
    // Stays missing for an incomplete row, which tells the step and the sums below that there is
    // no innovation.
    double e = MissingValue();
    if (!read.complete) {
      transform.Skip();
    } else if (!s.arch_in_mean) {
      transform.Add(u, read.response, statistics);
      // Reads earlier residuals from the ring, so it has to run before this row's u is stored at
      // the bottom of the loop.
      e = InnovationFromRing(s.ar_lags, p.phi, st.residual_ring, P, u);
    } else {
      // Provisional: with ARCH-in-mean the residual depends on this row's h, so the step below
      // settles both e and u.
      e = u;
    }
    // The shorter step is chosen when the variance is linear in squares, has no mean term and has
    // no gap in its ARCH window; any other case takes the general step.
    const bool complete_window = process.linear_in_squares && !s.arch_in_mean && !st.ArchWindowIncomplete();
    const NumericStatus stepped = complete_window
                                      ? StepCompleteGarchWindowInline(s, p, hetero, st, e)
                                      : StepConditionalVariance(process, s, p, hetero, st, {}, e, u, P);
    if (stepped != NumericStatus::kSuccess) return Failed(startup);
    // Waits until after the step, because u is final only then; the other models added theirs
    // above.
    if (read.complete && s.arch_in_mean) transform.Add(u, read.response, statistics);
    const double h = st.variance_window[0];
    // A complete row can still have a missing e, when a lagged residual is missing. It adds
    // nothing to the sums or the count.
    if (!IsMissingValue(e)) {
      if (!AddUsedRowTerms(e, h, density, sums)) return Failed(startup);
      if (final_statistics) statistics.AddUsedRow(e, h);
      ++used;
    }
    // Done for incomplete rows too, so that ring positions keep matching row lags.
    StoreInRing(st.residual_ring, P, u);
  }

  LikelihoodResult result;
  result.startup = startup;
  if (!FinishLogLikelihood(sums, used, density, result.log_likelihood)) return Failed(startup);
  result.ok = true;
  if (wanted != PassStatistics::kNone) {
    // The sum of standardized squares is taken over from the density sums rather than accumulated
    // twice.
    result.statistics = statistics.Finish(used, sums.standardized_squares, final_statistics);
  }
  return result;
}

// False still asks for MAE and MAPE; kNone is reached only through EvaluateVarianceLogLikelihood.
PassStatistics StatisticsOf(bool final_statistics) {
  return final_statistics ? PassStatistics::kFinal : PassStatistics::kErrors;
}

// The pass's flavour from the model's process: plain GARCH (of every kind)
// checks NELSONCAO's conditions; a process on ln h has no DIST=T.
LikelihoodFlavour FlavourOf(const VarianceModelSettings& s) {
  if (s.Process().takes_garch_kinds) return LikelihoodFlavour::kGarch;
  return s.Process().log_variance ? LikelihoodFlavour::kEgarch : LikelihoodFlavour::kAsymmetric;
}

}  // namespace

LikelihoodResult EvaluateGarchLikelihood(const VarianceModelSettings& s, std::span<const double> parameters,
                                         const VarianceRows& rows, VarianceWorkspace& work,
                                         bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, StatisticsOf(final_statistics), LikelihoodFlavour::kGarch);
}

// The flavour is fixed here, so a student_t setting has no effect on the density.
LikelihoodResult EvaluateEgarchLikelihood(const VarianceModelSettings& s, std::span<const double> parameters,
                                          const VarianceRows& rows, VarianceWorkspace& work,
                                          bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, StatisticsOf(final_statistics),
                        LikelihoodFlavour::kEgarch);
}

LikelihoodResult EvaluateAsymmetricLikelihood(const VarianceModelSettings& s,
                                              std::span<const double> parameters, const VarianceRows& rows,
                                              VarianceWorkspace& work, bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, StatisticsOf(final_statistics),
                        LikelihoodFlavour::kAsymmetric);
}

LikelihoodResult EvaluateVarianceLikelihood(const VarianceModelSettings& s,
                                            std::span<const double> parameters, const VarianceRows& rows,
                                            VarianceWorkspace& work, bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, StatisticsOf(final_statistics), FlavourOf(s));
}

// Uses the same pass and flavour as EvaluateVarianceLikelihood, which keeps the two values in
// step; the statistics in the result stay at their defaults.
LikelihoodResult EvaluateVarianceLogLikelihood(const VarianceModelSettings& s,
                                               std::span<const double> parameters, const VarianceRows& rows,
                                               VarianceWorkspace& work) {
  return LikelihoodPass(s, parameters, rows, work, PassStatistics::kNone, FlavourOf(s));
}

}  // namespace kestrel::variance
