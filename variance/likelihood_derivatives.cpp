#include "variance/likelihood_derivatives.h"

#include <algorithm>
#include <cmath>

#include "distributions/gamma_functions.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/complete_garch_step.h"
#include "variance/likelihood_terms.h"
#include "variance/nelson_cao_checks.h"
#include "variance/one_lag_garch_rows.h"
#include "variance/plain_garch_rows.h"
#include "variance/presample.h"
#include "variance/row_residuals.h"
#include "variance/row_scores.h"
#include "variance/variance_derivative.h"
#include "variance/variance_step.h"

namespace kestrel::variance {

namespace {

using sizes::Count;
using sizes::Index;

void ZeroVector(std::span<double> v) {
  for (double& x : v) x = 0;
}

// gradient += a dh + b de, then de *= square: FormRowScores without the
// score vector, for a pass that keeps no scores, over a width known only at
// run time (a model with many parameters, where these loops are much of a
// row). On processors with AVX2 the loops run four values at a time;
// neither version fuses a multiply and an add, so both give FormRowScores'
// bits. x * 1.0 is x, so a square of 1 leaves de as it is.
__attribute__((target_clones("avx2", "default"))) void AddRowScoresToGradient(
    const RowScoreWeights& w, std::size_t n, const double* __restrict dh, double* __restrict de,
    double* __restrict gradient, double square) {
  for (std::size_t j = 0; j < n; ++j) gradient[j] += w.a * dh[j] + w.b * de[j];
  if (square == 1.0) return;
  for (std::size_t j = 0; j < n; ++j) de[j] *= square;
}

// The row's scores into rings.score (unless `keeps_scores` is false and the
// width is not fixed) and added to `gradient` (when not empty); afterwards
// the innovation slot holds d(e^2) = 2 e de when `square_innovation` (the
// GARCH type's ring of squared innovations).
template <std::size_t kWidth>
void ScoreRow(const DensityChoice& density, const StudentScore& t, const ParameterLayout& layout, double e,
              double h, bool square_innovation, bool keeps_scores, std::span<double> gradient,
              DerivativeRingState& rings) {
  const RowScoreWeights w = ComputeRowScoreWeights(density, t, e, h);
  const double square = square_innovation ? 2 * e : 1.0;
  // x * 1.0 is x: without the square the innovation slot keeps its values,
  // and its tag.
  double* de = square == 1.0 ? rings.innovation.CurrentKeepingTag().data()
                             : rings.innovation.Current().data();
  if (kWidth == 0 && !keeps_scores && !gradient.empty()) {
    AddRowScoresToGradient(w, rings.score.size(), rings.variance.Current().data(), de, gradient.data(),
                           square);
  } else {
    FormRowScores<kWidth>(w, rings.score.size(), rings.variance.Current().data(), de, rings.score.data(),
                          gradient.empty() ? nullptr : gradient.data(), square);
  }
  if (!density.student) return;
  const std::size_t at = Index(layout.tdfi);
  rings.score[at] = StudentDegreesScore(t, w, e, h);
  if (!gradient.empty()) gradient[at] += rings.score[at];
}

// AddScoreOuterProduct over a width known only at run time: a wide model's
// n(n+1)/2 products a row are nearly all of its OPG pass. On processors
// with AVX2 the loop runs four values at a time; neither version fuses a
// multiply and an add, so both give the same bits.
__attribute__((target_clones("avx2", "default"))) void AddWideScoreOuterProduct(std::size_t n,
                                                                                const double* __restrict s,
                                                                                double* __restrict packed) {
  AddScoreOuterProduct<0>(n, s, packed);
}

template <std::size_t kWidth>
void AddOuterProduct(std::span<const double> score, std::span<double> packed) {
  if constexpr (kWidth == 0) {
    AddWideScoreOuterProduct(score.size(), score.data(), packed.data());
  } else {
    AddScoreOuterProduct<kWidth>(score.size(), score.data(), packed.data());
  }
}

// dh_t of a GARCH-type row whose ARCH window is complete (gap counter 1),
// formed before the step from the windows the step reads: the same sums,
// in the same order, as the gathered terms of variance_derivative.cpp, but
// over a width known at compile time and without the gathering.
template <std::size_t kWidth>
void CompleteWindowGarchDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                                   const VarianceParameters& p, const RecursionState& st,
                                   std::span<const double> hetero_values, DerivativeRingState& rings) {
  KESTREL_ASSERT(rings.variance.Current().size() == (kWidth != 0 ? kWidth : rings.score.size()));
  KESTREL_ASSERT(!s.arch_lags.empty());
  const std::size_t n = kWidth != 0 ? kWidth : rings.score.size();
  // The current slot is none of the lag slots read below.
  double* __restrict dh = rings.variance.Current().data();
  const double* first = rings.innovation.Lag(s.arch_lags[0]).data();
  const double c0 = p.alpha[0];
  for (std::size_t j = 0; j < n; ++j) dh[j] = c0 * first[j];
  for (std::size_t i = 1; i < s.arch_lags.size(); ++i) {
    const double c = p.alpha[i];
    const double* x = rings.innovation.Lag(s.arch_lags[i]).data();
    for (std::size_t j = 0; j < n; ++j) dh[j] += c * x[j];
  }
  for (std::size_t g = 0; g < s.garch_lags.size(); ++g) {
    const double c = p.beta[g];
    const double* x = rings.variance.Lag(s.garch_lags[g]).data();
    for (std::size_t j = 0; j < n; ++j) dh[j] += c * x[j];
  }
  if (layout.omega >= 0) dh[Index(layout.omega)] += 1.0;
  for (std::size_t k = 0; k < p.eta.size(); ++k) {
    const double z = IsMissingValue(hetero_values[k]) ? s.hetero_replacements[k] : hetero_values[k];
    dh[Index(layout.hetero) + k] += z;
  }
  for (std::size_t i = 0; i < s.arch_lags.size(); ++i) {
    dh[Index(layout.arch) + i] += st.arch_window[Index(s.arch_lags[i] - 1)];
  }
  for (std::size_t g = 0; g < s.garch_lags.size(); ++g) {
    dh[Index(layout.garch) + g] += st.variance_window[Index(s.garch_lags[g] - 1)];
  }
}

// The residual and innovation derivatives of a complete row without
// ARCH-in-mean (du = -x on the regression block, 0 elsewhere), over a
// width known at compile time; the same sums as InnovationDerivative.
// du := -x on the regression block, 0 elsewhere. From a listing (not
// null), the block is -0.0 where no entry is listed, the bits of -(+0.0).
void RegressionResidualDerivative(double* __restrict du, std::size_t n, std::size_t first,
                                  std::span<const double> regressors, const ListedRow* listed) {
  if (listed == nullptr) {
    for (std::size_t j = 0; j < n; ++j) du[j] = 0;
    for (std::size_t i = 0; i < regressors.size(); ++i) du[first + i] = -regressors[i];
    return;
  }
  const std::size_t end = first + regressors.size();
  for (std::size_t j = 0; j < first; ++j) du[j] = 0;
  for (std::size_t j = first; j < end; ++j) du[j] = -0.0;
  for (std::size_t j = end; j < n; ++j) du[j] = 0;
  for (std::size_t k = 0; k < listed->positions.size(); ++k)
    du[first + listed->positions[k]] = -listed->values[k];
}

// de := -x of a listed row without AR lags, where no later row reads du.
// A wide row's slot is mostly the zeros around and in the regression
// block: when the slot's tag says it holds an earlier row's entries as this
// routine left them (nothing has written the slot since), only those go
// back to the block's -0.0 before the row's own are written, the values
// that writing the whole slot gives.
void ListedInnovationDerivative(std::size_t n, std::size_t first, std::span<const double> regressors,
                                const ListedRegressors& listing, std::int64_t row, VectorRing& ring) {
  const std::int64_t held = ring.CurrentTag();
  double* de = ring.CurrentKeepingTag().data();
  const ListedRow now = listing.Row(row);
  if (held == VectorRing::kNoTag) {
    RegressionResidualDerivative(de, n, first, regressors, &now);
  } else {
    for (const std::uint32_t position : listing.Row(held).positions) de[first + position] = -0.0;
    for (std::size_t k = 0; k < now.positions.size(); ++k) de[first + now.positions[k]] = -now.values[k];
  }
  ring.TagCurrent(row);
}

template <std::size_t kWidth>
void PlainInnovationDerivative(const VarianceModelSettings& s, const ParameterLayout& layout,
                               std::span<const double> phi, std::span<const double> regressors,
                               const ListedRegressors* listing, std::int64_t row_index,
                               std::span<const double> residual_values, std::int32_t P,
                               DerivativeRingState& rings) {
  const std::size_t n = kWidth != 0 ? kWidth : rings.score.size();
  const std::size_t first = Index(layout.regression);
  KESTREL_ASSERT(rings.innovation.CurrentKeepingTag().size() == n && first + regressors.size() <= n);
  const std::size_t m = s.ar_lags.size();
  if (listing != nullptr && m == 0) {
    ListedInnovationDerivative(n, first, regressors, *listing, row_index, rings.innovation);
    return;
  }
  const ListedRow listed = listing != nullptr ? listing->Row(row_index) : ListedRow{};
  // The current slots are none of the lag slots read below.
  double* __restrict du = rings.residual.Current().data();
  double* __restrict de = rings.innovation.Current().data();
  RegressionResidualDerivative(du, n, first, regressors, listing != nullptr ? &listed : nullptr);
  if (m == 0) {
    for (std::size_t j = 0; j < n; ++j) de[j] = du[j];
  } else {
    const double c0 = phi[0];
    const double* x0 = rings.residual.Lag(s.ar_lags[0]).data();
    for (std::size_t j = 0; j < n; ++j) de[j] = du[j] + c0 * x0[j];
    for (std::size_t k = 1; k < m; ++k) {
      const double c = phi[k];
      const double* x = rings.residual.Lag(s.ar_lags[k]).data();
      for (std::size_t j = 0; j < n; ++j) de[j] += c * x[j];
    }
  }
  const std::int32_t M = static_cast<std::int32_t>(residual_values.size());
  for (std::size_t k = 0; k < m; ++k) {
    const std::int32_t l = s.ar_lags[k];
    const double u = residual_values[Index(P >= l ? P - l : P + M - l)];
    if (!IsMissingValue(u)) de[Index(layout.autoregressive) + k] += u;
  }
}

DerivativeResult FailedDerivatives() {
  DerivativeResult r;
  r.log_likelihood = MissingValue();
  return r;
}

// What every row of a pass reads: the model, its parameters and density.
struct DerivativePassModel {
  const VarianceModelSettings& s;
  const ParameterLayout& layout;
  const VarianceParameters& p;
  const DensityChoice& density;
  const StudentScore& t;
  std::size_t score_capacity;  // score rows the outputs hold
  // Read once for the pass rather than at every row.
  std::size_t parameter_count;
  std::size_t regression_count;
  // s.Process(), looked up once; a process linear in the squared
  // innovations keeps them (and d(e^2)) in its innovation ring.
  const VarianceProcess& process;
  // Rows on a kink of the variance go here (null: none wanted, or the
  // variance has none); a row counts when a later row reads its
  // innovation through an ARCH lag of at least `kink_lag`.
  KinkSearch* kinks;
  std::int32_t kink_lag;
  std::int64_t row_count;
  // The rows' residuals, from their listing when they have one.
  RowResidualReader residuals;
  // Rows' score vectors are read (the outer product, score rows).
  bool keeps_scores;
  // A wide gradient-only pass: a complete, scored row's dh is finished in
  // the sweep that adds its scores (FinishVarianceDerivativeWithScores).
  bool fuses_scores;
};

// Adds the row to the kink search when its innovation lies on the kink.
void SearchKink(const DerivativePassModel& m, std::int64_t row, double e, std::span<const double> de) {
  if (m.kinks == nullptr || row + m.kink_lag >= m.row_count) return;
  if (InnovationOnKink(e, de, m.kinks->steps)) RecordKinkRow(row, e, de, *m.kinks);
}

// The density of the pass (Student t's digamma difference formed once);
// false when it cannot be formed.
bool ChooseDensity(const VarianceModelSettings& s, const VarianceParameters& p, DensityChoice& density,
                   StudentScore& t) {
  density.student = s.Process().AllowsStudentT() && s.student_t && p.tdfi != 0;
  density.nu = density.student ? 1 / p.tdfi : 0;
  if (density.student) {
    t.nu = density.nu;
    if (DigammaHalfStep(t.nu / 2, &t.digamma_difference) != 0) return false;
  }
  return true;
}

// The recursion and derivative rings before the first row; false when the
// parameters admit no pass.
bool StartDerivativeRecursion(const VarianceModelSettings& s, const ParameterLayout& layout,
                              const VarianceParameters& p, VarianceWorkspace& work) {
  if (s.IsGarchKind(GarchKind::kNelsonCao) && !PassesNelsonCaoChecks(s, p, work.weights)) {
    return false;
  }
  if (!StartRecursion(s, p, work.recursion).ok) return false;
  PresampleDerivatives(s, layout, p, work.derivatives.presample_dh, work.derivatives.presample_de);
  work.derivatives.Start();
  // Room for a row put together in full, in a workspace not configured for
  // this model.
  work.full_row.resize(std::max(work.full_row.size(), Count(s.RowLength())));
  return true;
}

// A pass of a model without fixed width that forms the gradient alone,
// for a type whose innovation slot keeps de (not the GARCH type's d(e^2))
// and whose de does not read dh (no ARCH-in-mean).
bool FusesRowScores(const VarianceModelSettings& s, const DerivativeOutputs& out) {
  return out.outer_product.empty() && out.score_rows.empty() && !out.gradient.empty() &&
         !s.Process().linear_in_squares && !s.arch_in_mean;
}

// Where the register-held loop writes, the pass's counters included.
OneLagGarchOutputs OneLagOutputsFor(const DerivativeOutputs& out, std::size_t score_capacity,
                                    DerivativeResult& result) {
  OneLagGarchOutputs o;
  o.gradient = out.gradient.empty() ? nullptr : out.gradient.data();
  o.outer_product = out.outer_product.empty() ? nullptr : out.outer_product.data();
  o.score_rows = out.score_rows;
  o.score_capacity = score_capacity;
  o.scored_rows = &result.scored_rows;
  o.score_rows_written = &result.score_rows_written;
  return o;
}

// Steps the variance recursion over a row and forms dh_t; the row's h_t in
// `h`, or false when the step fails. The step may revise e and u (under
// ARCH-in-mean e is formed from h_t). With `may_defer`, terms the fused
// sweep takes are left gathered for it (`deferred` true).
template <std::size_t kWidth>
bool StepRowVariance(const DerivativePassModel& m, std::span<const double> hetero, double& e, double& u,
                     std::int32_t P, RecursionState& st, DerivativeRingState& rings, double& h,
                     bool may_defer, bool& deferred) {
  const VarianceModelSettings& s = m.s;
  const std::int32_t K = st.ArchWindowIncomplete() ? st.gap_counter + 1 : 1;
  const bool complete_garch_window = m.process.linear_in_squares && K == 1;
  if (complete_garch_window) {
    CompleteWindowGarchDerivative<kWidth>(s, m.layout, m.p, st, hetero, rings);
  } else {
    StepVarianceDerivative(m.process, s, m.layout, m.p, st, K, hetero, rings);
  }
  const NumericStatus stepped = complete_garch_window && !s.arch_in_mean
                                    ? StepCompleteGarchWindowInline(s, m.p, hetero, st, e)
                                    : StepConditionalVariance(m.process, s, m.p, hetero, st, {}, e, u, P);
  if (stepped != NumericStatus::kSuccess) return false;
  h = st.variance_window[0];
  deferred = !complete_garch_window && may_defer && FusesVarianceDerivative(rings);
  if (!complete_garch_window && !deferred) FinishVarianceDerivative(m.process, m.layout, m.p, h, rings);
  return true;
}

// du_t and de_t of a row (zero for an incomplete row).
template <std::size_t kWidth>
void FormRowInnovationDerivative(const DerivativePassModel& m, std::int64_t row_index, bool complete,
                                 std::span<const double> regressors, double h,
                                 std::span<const double> residual_ring, std::int32_t P,
                                 DerivativeRingState& rings) {
  const VarianceModelSettings& s = m.s;
  if (complete && !s.arch_in_mean) {
    PlainInnovationDerivative<kWidth>(s, m.layout, m.p.phi, regressors, m.residuals.listed(), row_index,
                                      residual_ring, P, rings);
  } else if (complete) {
    ResidualDerivativeInputs in;
    in.dh = rings.variance.Current();
    in.regressors = regressors;
    if (s.arch_in_mean) {
      in.slope = -m.p.delta * ArchMeanSlope(s.mean_form, h);
      in.mean_term = ArchMeanValue(s.mean_form, h);
    }
    InnovationDerivative(s, m.layout, m.p.phi, in, residual_ring, P, rings);
  } else {
    ZeroVector(rings.residual.Current());
  }
}

// A used row's terms of log L, its scores into the gradient, the outer
// products and the score rows; false when the row's terms fail.
template <std::size_t kWidth>
bool ScoreUsedRow(const DerivativePassModel& m, double e, double h, const DerivativeOutputs& out,
                  DensitySums& sums, DerivativeRingState& rings, DerivativeResult& result) {
  if (!AddUsedRowTerms(e, h, m.density, sums)) return false;
  ScoreRow<kWidth>(m.density, m.t, m.layout, e, h, m.process.linear_in_squares, m.keeps_scores, out.gradient,
                   rings);
  ++result.scored_rows;
  if (!out.outer_product.empty()) AddOuterProduct<kWidth>(rings.score, out.outer_product);
  if (Count(result.score_rows_written) < m.score_capacity) {
    const std::size_t n = m.parameter_count;
    const std::span<double> dest = out.score_rows.subspan(Count(result.score_rows_written) * (n + 1), n + 1);
    std::copy(rings.score.begin(), rings.score.end(), dest.begin());
    dest[n] = 1.0;
    ++result.score_rows_written;
  }
  return true;
}

// ScoreUsedRow for a row of a pass that `fuses_scores`, whose dh is still
// gathered: the same terms and gradient, dh finished on the way.
bool FinishAndScoreUsedRow(const DerivativePassModel& m, double e, double h, const DerivativeOutputs& out,
                           DensitySums& sums, DerivativeRingState& rings, DerivativeResult& result) {
  KESTREL_ASSERT(m.fuses_scores && !m.process.linear_in_squares);
  if (!AddUsedRowTerms(e, h, m.density, sums)) return false;
  const RowScoreWeights w = ComputeRowScoreWeights(m.density, m.t, e, h);
  FinishVarianceDerivativeWithScores(m.process, m.layout, m.p, h, w.a, w.b,
                                     rings.innovation.CurrentKeepingTag().data(), out.gradient.data(), rings);
  if (m.density.student) {
    const std::size_t at = Index(m.layout.tdfi);
    rings.score[at] = StudentDegreesScore(m.t, w, e, h);
    out.gradient[at] += rings.score[at];
  }
  ++result.scored_rows;
  return true;
}

// One row of the general loop, any model; false when it fails the pass.
template <std::size_t kWidth>
bool DerivativeRow(const DerivativePassModel& m, std::int64_t row_index, std::span<const double> row,
                   const DerivativeOutputs& out, RecursionState& st, std::int32_t& P,
                   DerivativeRingState& rings, DensitySums& sums, DerivativeResult& result) {
  const VarianceModelSettings& s = m.s;
  const std::span<const double> regressors = row.first(m.regression_count);
  const std::span<const double> hetero = m.residuals.Hetero(row_index, row);
  const RowResidual read = m.residuals.Read(row_index, row);
  double u = read.u;
  double e = MissingValue();
  if (read.complete) e = s.arch_in_mean ? u : InnovationFromRing(s.ar_lags, m.p.phi, st.residual_ring, P, u);
  double h = 0;
  // Without ARCH-in-mean neither the step nor de reads or changes what the
  // fused sweep needs, so dh may wait for the row's weights.
  const bool may_defer = m.fuses_scores && read.complete && !IsMissingValue(e);
  bool deferred = false;
  if (!StepRowVariance<kWidth>(m, hetero, e, u, P, st, rings, h, may_defer, deferred)) return false;
  FormRowInnovationDerivative<kWidth>(m, row_index, read.complete, regressors, h, st.residual_ring, P, rings);
  const bool scored = !IsMissingValue(e);
  if (deferred && !scored) FinishVarianceDerivative(m.process, m.layout, m.p, h, rings);
  if (scored) SearchKink(m, row_index, e, rings.innovation.CurrentKeepingTag());
  if (scored && deferred && !FinishAndScoreUsedRow(m, e, h, out, sums, rings, result)) return false;
  if (scored && !deferred && !ScoreUsedRow<kWidth>(m, e, h, out, sums, rings, result)) return false;
  if (!scored) ZeroVector(rings.innovation.Current());
  rings.variance.Advance();
  rings.innovation.Advance();
  rings.residual.Advance();
  StoreInRing(st.residual_ring, P, u);
  return true;
}

// One pass over the rows; kWidth is the parameter count when it is known
// at compile time (0: read from the layout), so that the short vector
// loops of every row have a fixed trip count.
template <std::size_t kWidth>
DerivativeResult DerivativePass(const VarianceModelSettings& s, std::span<const double> parameters,
                                const VarianceRows& rows, VarianceWorkspace& work,
                                const DerivativeOutputs& out) {
  const ParameterLayout layout = ParameterLayout::For(s);
  const VarianceParameters p = VarianceParameters::Read(s, layout, parameters);
  const std::size_t n = Count(layout.count);
  KESTREL_ASSERT(kWidth == 0 || kWidth == n);
  KESTREL_ASSERT(out.gradient.empty() || out.gradient.size() == n);
  KESTREL_ASSERT(out.outer_product.empty() || out.outer_product.size() == PackedSize(layout.count));
  RecursionState& st = work.recursion;
  DerivativeRingState& rings = work.derivatives;
  KESTREL_ASSERT(rings.score.size() == n);
  DensityChoice density;
  StudentScore t;
  if (!ChooseDensity(s, p, density, t)) return FailedDerivatives();
  if (!StartDerivativeRecursion(s, layout, p, work)) return FailedDerivatives();
  std::fill(out.gradient.begin(), out.gradient.end(), 0.0);
  std::fill(out.outer_product.begin(), out.outer_product.end(), 0.0);
  std::int32_t kink_lag = 0;
  KinkSearch* kinks = out.kinks != nullptr && VarianceHasKink(s, p, out.kinks->found.use, kink_lag)
                          ? out.kinks
                          : nullptr;
  KESTREL_ASSERT(kinks == nullptr || kinks->steps.size() == n);
  const DerivativePassModel model{s,
                                  layout,
                                  p,
                                  density,
                                  t,
                                  out.score_rows.size() / (n + 1),
                                  n,
                                  Index(s.regression_count),
                                  s.Process(),
                                  kinks,
                                  kink_lag,
                                  rows.count,
                                  RowResidualReader(s, p.b, rows),
                                  !out.outer_product.empty() || !out.score_rows.empty(),
                                  kWidth == 0 && FusesRowScores(s, out)};

  DerivativeResult result;
  DensitySums sums;
  const std::int32_t row_length = s.RowLength();
  std::int32_t P = 0;
  // The commonest model runs its stretches of complete rows in the
  // register-held loop; the general loop below takes every other row.
  [[maybe_unused]] const bool one_lag = kWidth != 0 && FitsOneLagGarchRows(s);
  [[maybe_unused]] OneLagGarchModel one_lag_model;
  [[maybe_unused]] OneLagGarchOutputs one_lag_out;
  // The optimiser's gradient passes of plain GARCH(1,1) take a loop of
  // their own (plain_garch_rows.h).
  [[maybe_unused]] bool plain = false;
  if constexpr (kWidth != 0) {
    if (one_lag) {
      one_lag_model = MakeOneLagGarchModel(s, layout, p, rows.stride);
      one_lag_out = OneLagOutputsFor(out, model.score_capacity, result);
      plain = IsPlainOneLagGarch(one_lag_model, density, one_lag_out, n);
    }
  }
  for (std::int64_t row_index = 0; row_index < rows.count; ++row_index) {
    if constexpr (kWidth != 0) {
      if (one_lag) {
        const OneLagGarchStop stop = plain ? RunPlainGarchRows<kWidth>(one_lag_model, rows, row_index, st, P,
                                                                       rings, sums, one_lag_out)
                                           : RunOneLagGarchRows<kWidth>(one_lag_model, rows, row_index, st, P,
                                                                        rings, density, t, sums, one_lag_out);
        if (stop == OneLagGarchStop::kFailed) return FailedDerivatives();
        if (stop == OneLagGarchStop::kEnd) break;
      }
    }
    if (!DerivativeRow<kWidth>(model, row_index, rows.Row(row_index, row_length, work.full_row), out, st, P,
                               rings, sums, result)) {
      return FailedDerivatives();
    }
  }
  if (!FinishLogLikelihood(sums, result.scored_rows, density, result.log_likelihood))
    return FailedDerivatives();
  result.ok = true;
  return result;
}

}  // namespace

DerivativeResult ComputeLikelihoodDerivatives(const VarianceModelSettings& s,
                                              std::span<const double> parameters, const VarianceRows& rows,
                                              VarianceWorkspace& work, const DerivativeOutputs& out) {
  // The common small models get loops of fixed width; larger ones the
  // general pass.
  switch (ParameterLayout::For(s).count) {
    case 3:
      return DerivativePass<3>(s, parameters, rows, work, out);
    case 4:
      return DerivativePass<4>(s, parameters, rows, work, out);
    case 5:
      return DerivativePass<5>(s, parameters, rows, work, out);
    case 6:
      return DerivativePass<6>(s, parameters, rows, work, out);
    case 7:
      return DerivativePass<7>(s, parameters, rows, work, out);
    case 8:
      return DerivativePass<8>(s, parameters, rows, work, out);
    default:
      return DerivativePass<0>(s, parameters, rows, work, out);
  }
}

}  // namespace kestrel::variance
