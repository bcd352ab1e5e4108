#include "variance/garch_likelihood.h"

#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "variance/complete_garch_step.h"
#include "variance/likelihood_terms.h"
#include "variance/nelson_cao_checks.h"
#include "variance/row_residuals.h"
#include "variance/variance_step.h"

namespace kestrel::variance {

namespace {

enum class LikelihoodFlavour { kGarch, kEgarch, kAsymmetric };

class ResidualTransform {
 public:
  ResidualTransform(ArRowTransform& transform, std::span<const double> phi) : transform_(transform) {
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

LikelihoodResult Failed(const PresampleOutcome& startup) {
  LikelihoodResult r;
  r.log_likelihood = MissingValue();
  r.ok = false;
  r.startup = startup;
  return r;
}

LikelihoodResult LikelihoodPass(const VarianceModelSettings& s, std::span<const double> parameters,
                                const VarianceRows& rows, VarianceWorkspace& work, bool final_statistics,
                                LikelihoodFlavour flavour) {
  const ParameterLayout layout = ParameterLayout::For(s);
  const VarianceParameters p = VarianceParameters::Read(s, layout, parameters);
  DensityChoice density;
  density.student = flavour != LikelihoodFlavour::kEgarch && s.student_t && p.tdfi != 0;
  density.nu = density.student ? 1 / p.tdfi : 0;
  RecursionState& st = work.recursion;

  if (flavour == LikelihoodFlavour::kGarch && s.garch_kind == GarchKind::kNelsonCao &&
      !PassesNelsonCaoChecks(s, p, work.weights)) {
    return Failed(PresampleOutcome{});
  }
  FitStatisticsAccumulator statistics;
  ResidualTransform transform(work.residual_transform, p.phi);
  const PresampleOutcome startup = StartRecursion(s, p, st);
  if (!startup.ok) return Failed(startup);

  const std::int32_t r = s.regression_count;
  const std::int32_t row_length = s.RowLength();
  DensitySums sums;
  std::int64_t used = 0;
  std::int32_t P = 0;
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, row_length);
    const std::span<const double> hetero = row.subspan(static_cast<std::size_t>(r) + 1);
    const RowResidual read = ReadRowResidual(s, p.b, row);
    double u = read.u;
    double e = MissingValue();
    if (!read.complete) {
      transform.Skip();
    } else if (!s.arch_in_mean) {
      transform.Add(u, read.response, statistics);
      e = InnovationFromRing(s.ar_lags, p.phi, st.residual_ring, P, u);
    } else {
      e = u;
    }
    const bool complete_garch_window = s.type == VarianceModelType::kGarch && !s.arch_in_mean &&
                                       !st.ArchWindowIncomplete();
    const int stepped = complete_garch_window ? StepCompleteGarchWindowInline(s, p, hetero, st, e)
                                              : StepConditionalVariance(s, p, hetero, st, {}, e, u, P);
    if (stepped != step_status::kSuccess) return Failed(startup);
    if (read.complete && s.arch_in_mean) transform.Add(u, read.response, statistics);
    const double h = st.variance_window[0];
    if (!IsMissingValue(e)) {
      if (!AddUsedRowTerms(e, h, density, sums)) return Failed(startup);
      if (final_statistics) statistics.AddUsedRow(e, h);
      ++used;
    }
    StoreInRing(st.residual_ring, P, u);
  }

  LikelihoodResult result;
  result.startup = startup;
  if (!FinishLogLikelihood(sums, used, density, result.log_likelihood)) return Failed(startup);
  result.ok = true;
  result.statistics = statistics.Finish(used, sums.standardized_squares, final_statistics);
  return result;
}

}  // namespace

LikelihoodResult EvaluateGarchLikelihood(const VarianceModelSettings& s, std::span<const double> parameters,
                                         const VarianceRows& rows, VarianceWorkspace& work,
                                         bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, final_statistics, LikelihoodFlavour::kGarch);
}

LikelihoodResult EvaluateEgarchLikelihood(const VarianceModelSettings& s, std::span<const double> parameters,
                                          const VarianceRows& rows, VarianceWorkspace& work,
                                          bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, final_statistics, LikelihoodFlavour::kEgarch);
}

LikelihoodResult EvaluateAsymmetricLikelihood(const VarianceModelSettings& s,
                                              std::span<const double> parameters, const VarianceRows& rows,
                                              VarianceWorkspace& work, bool final_statistics) {
  return LikelihoodPass(s, parameters, rows, work, final_statistics, LikelihoodFlavour::kAsymmetric);
}

LikelihoodResult EvaluateVarianceLikelihood(const VarianceModelSettings& s,
                                            std::span<const double> parameters, const VarianceRows& rows,
                                            VarianceWorkspace& work, bool final_statistics) {
  switch (s.type) {
    case VarianceModelType::kEgarch:
      return EvaluateEgarchLikelihood(s, parameters, rows, work, final_statistics);
    case VarianceModelType::kQgarch:
    case VarianceModelType::kTgarch:
    case VarianceModelType::kPgarch:
      return EvaluateAsymmetricLikelihood(s, parameters, rows, work, final_statistics);
    case VarianceModelType::kGarch:
      break;
  }
  return EvaluateGarchLikelihood(s, parameters, rows, work, final_statistics);
}

}  // namespace kestrel::variance
