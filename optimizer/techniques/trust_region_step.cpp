#include "optimizer/techniques/trust_region_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/guarded_dot.h"
#include "optimizer/numerics/hessian_factor.h"
#include "optimizer/numerics/hessian_scaling.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"
#include "optimizer/techniques/smallest_singular.h"

namespace kestrel::optimizer {

namespace {

constexpr int kShiftIterations = 50;
// Beyond the shift-iteration limit, a run of failed factorisations that
// never finds a positive definite shift ends with a zero step.
constexpr int kFactorFailureLimit = 200;
constexpr double kPsiFactor = 0.2 / 44.400000000000006;
constexpr double kSingularTest = 50.0 * machine::kUnitRoundoffDecimal;
constexpr double kTrustStepZero = machine::kSmallestNormalTimes1e4;
constexpr double kTinyNorm = machine::detail::TimesPowerOfTen(machine::kSmallestNormal, 8);

enum class Label {
  kZeroShift,
  kPositiveDefinite,
  kGerschgorin,
  kSafeguard,
  kNearSingular,
  kGuard,
  kUpdate,
  kUpdateNewton,
  kAccept,
  kSave,
  kDone
};

// L_k' w = e_k over the leading k + 1 rows of L (L(k, k) taken as 1).
double InverseColumnNormSquared(std::span<const double> L, int k, std::span<double> w) {
  KESTREL_ASSERT(k >= 0 && w.size() > static_cast<std::size_t>(k) && L.size() >= PackedSize(k + 1));
  for (int i = 0; i <= k; ++i) w[i] = 0.0;
  w[k] = 1.0;
  for (int i = k; i >= 0; --i) {
    double s = w[i];
    for (int j = i + 1; j <= k; ++j) s -= L[PackedIndex(j, i)] * w[j];
    const double pivot = i == k ? 1.0 : L[PackedIndex(i, i)];
    w[i] = s / pivot;
  }
  double norm = 0.0;
  for (int i = 0; i <= k; ++i) norm += w[i] * w[i];
  return norm;
}

// v = L^-1 v, order p the size of v.
void SolveLower(std::span<const double> L, std::span<double> v) {
  const int p = static_cast<int>(v.size());
  KESTREL_ASSERT(L.size() >= PackedSize(p));
  for (int i = 0; i < p; ++i) {
    double s = v[i];
    for (int j = 0; j < i; ++j) s -= L[PackedIndex(i, j)] * v[j];
    v[i] = s / L[PackedIndex(i, i)];
  }
}

// v = L'^-1 v, order p the size of v.
void SolveUpper(std::span<const double> L, std::span<double> v) {
  const int p = static_cast<int>(v.size());
  KESTREL_ASSERT(L.size() >= PackedSize(p));
  for (int i = p - 1; i >= 0; --i) {
    double s = v[i];
    for (int j = i + 1; j < p; ++j) s -= L[PackedIndex(j, i)] * v[j];
    v[i] = s / L[PackedIndex(i, i)];
  }
}

class StepComputation {
 public:
  StepComputation(TrustRegionState& state, const TrustRegionStepParts& run, int& ka)
      : s_(state),
        run_(run),
        ka_(ka),
        p_(FreeSpaceDimension(run_.shape, run_.activeSet)),
        n_(run_.shape.paramCount),
        M_(run_.iterate.packedHessian),
        b_(run_.iterate.gradientSaved),
        L_(run_.work.packedWork),
        diag_(From(run_.work.reducedDirection, 2 * static_cast<std::size_t>(n_))),
        q_(From(run_.work.reducedDirection, 3 * static_cast<std::size_t>(n_))),
        x_(run_.work.diffVector),
        radius_(run_.progress.trustRadius),
        phimax_(0.1 * radius_),
        phimin_(-0.1 * radius_) {}

  void Run();

 private:
  Label Start();
  Label ZeroShift();
  Label PositiveDefinite();
  Label Gerschgorin();
  Label Safeguard();
  Label NearSingular();
  Label Guard();
  Label Update(bool from_guard);
  Label Accept();
  void Save();

  // The Cholesky factor of the shifted matrix, order p.
  std::span<const double> Cholesky() const { return Leading(L_, PackedSize(p_)); }
  void SetDiagonal(double shift) {
    for (int i = 0; i < p_; ++i) M_[PackedIndex(i, i)] = diag_[i] + shift;
  }
  // Factors M into L; returns the 0-based failing row, or -1.
  int Factor(double tol) {
    for (std::size_t k = 0; k < PackedSize(p_); ++k) L_[k] = M_[k];
    double log_det = 0.0;
    const int result = FactorPackedCholesky(p_, tol, log_det, Leading(L_, PackedSize(p_)),
                                            Leading(L_, PackedSize(p_)));
    return result == 0 ? -1 : result - 1;
  }
  // Newton-type solve of (M + alpha I) q = b with the current factor.
  void SolveStep() {
    for (int i = 0; i < p_; ++i) q_[i] = b_[i];
    SolveLower(Cholesky(), Leading(q_, p_));
    gtsta_ = DotUnderflowSafe(Leading(q_, p_), Leading(q_, p_));
    SolveUpper(Cholesky(), Leading(q_, p_));
    dst_ = EuclideanNorm(p_, 1, q_.data());
    phi_ = dst_ - radius_;
  }
  double EigenBound(bool lower) const;

  TrustRegionState& s_;
  const TrustRegionStepParts& run_;
  int& ka_;  // shift iterations so far (below 0: a fresh start)
  const int p_;
  const int n_;
  std::span<double> M_;
  std::span<const double> b_;
  std::span<double> L_;
  std::span<double> diag_;
  std::span<double> q_;
  std::span<double> x_;
  const double radius_;
  const double phimax_;
  const double phimin_;
  int kalim_ = kShiftIterations;
  int kamin_ = 0;
  bool fresh_ = false;
  bool unshifted_failed_ = false;
  double alpha_ = 0.0;
  double lk_ = 0.0;
  double uk_ = 0.0;
  double dst_ = 0.0;
  double phi_ = 0.0;
  double gtsta_ = 0.0;
  double oldphi_ = 0.0;
  double delta_ = 0.0;
  double twopsi_ = 0.0;
  int failures_ = 0;
};

double UpperShiftFromLowerEigen(double gradient_norm, double radius, double eigen_lower) {
  double uk = gradient_norm / radius - eigen_lower;
  if (gradient_norm == 0.0) uk += 0.001 + 0.001 * uk;
  if (uk <= 0.0) uk = 0.001;
  return uk;
}

Label StepComputation::Start() {
  kamin_ = s_.gradientNorm != 0.0 ? 3 : 0;
  if (ka_ < 0) {
    fresh_ = true;
    ka_ = 0;
    kalim_ = kShiftIterations;
    s_.gradientNorm = EuclideanNorm(p_, 1, b_.data());
    kamin_ = s_.gradientNorm != 0.0 ? 3 : 0;
    s_.newtonNorm = 0.0;
    s_.newtonReduction = 0.0;
    s_.maxHessianElement = 0.0;
    for (int i = 0; i < p_; ++i) diag_[i] = M_[PackedIndex(i, i)];
    for (std::size_t k = 0; k < PackedSize(p_); ++k)
      s_.maxHessianElement = std::max(s_.maxHessianElement, std::fabs(M_[k]));
    return Label::kZeroShift;
  }
  kalim_ = ka_ + kShiftIterations;
  if (s_.newtonNorm > 0.0 && s_.newtonNorm - radius_ <= phimax_) {
    // The Newton step of this iteration fits the new radius.
    ++ka_;
    SetDiagonal(0.0);
    return Label::kZeroShift;
  }
  if (ka_ == 0) return Label::kPositiveDefinite;  // L is still the unshifted factor
  alpha_ = std::fabs(run_.progress.stepParameter);
  dst_ = s_.lastStepLength;
  phi_ = dst_ - radius_;
  const double t = s_.gradientNorm / radius_;
  uk_ = UpperShiftFromLowerEigen(s_.gradientNorm, radius_, s_.eigenLower);
  if (s_.lastRadius >= radius_) {
    lk_ = alpha_ > 0.0 ? s_.lastLowerShift : 0.0;
  } else {
    if (alpha_ > 0.0) uk_ = std::min(uk_, s_.lastUpperShift);
    lk_ = std::max(0.0, -s_.newtonNorm);
  }
  lk_ = std::max(lk_, t - s_.eigenUpper);
  if (s_.newtonNorm > 0.0) lk_ = std::max(lk_, (s_.newtonNorm - radius_) * s_.newtonSlopeInverse);
  return Label::kUpdate;
}

Label StepComputation::ZeroShift() {
  uk_ = -1.0;
  const double tol = std::max(kTrustStepZero,
                              std::min(1.0, s_.maxHessianElement) * run_.settings.singularityTol);
  const int k = Factor(tol);
  if (fresh_) run_.counters.updateSkipped = k >= 0 ? 1 : 0;
  if (k < 0) return Label::kPositiveDefinite;
  unshifted_failed_ = true;
  const double t = L_[PackedIndex(k, k)];
  L_[PackedIndex(k, k)] = 1.0;
  lk_ = -t / InverseColumnNormSquared(Cholesky(), k, Leading(x_, p_));
  s_.newtonNorm = -lk_;
  // The shift bounds always come from the Gerschgorin estimates here: a
  // reused Newton step that no longer factors has no usable upper bound.
  return Label::kGerschgorin;
}

Label StepComputation::PositiveDefinite() {
  lk_ = 0.0;
  double t = EstimateSmallestSingular(Cholesky(), Leading(q_, p_));
  if (t < 1.0 && s_.gradientNorm >= DBL_MAX * t * t) {
    dst_ = 0.0;
    phi_ = 0.0;
    return Label::kGerschgorin;
  }
  SolveStep();
  s_.newtonReduction = 0.5 * gtsta_;
  s_.newtonNorm = dst_;
  if (phi_ <= phimax_) {
    alpha_ = 0.0;
    return Label::kAccept;
  }
  return Label::kGerschgorin;
}

// Gerschgorin-type bound on the smallest (lower) or largest eigenvalue of M.
double StepComputation::EigenBound(bool lower) const {
  auto row_sum = [this](int i) {
    double r = 0.0;
    for (int j = 0; j < p_; ++j) {
      if (j != i) r += std::fabs(M_[PackedIndex(i, j)]);
    }
    return r;
  };
  int k = 0;
  double best = lower ? diag_[0] - row_sum(0) : diag_[0] + row_sum(0);
  for (int i = 1; i < p_; ++i) {
    const double v = lower ? diag_[i] - row_sum(i) : diag_[i] + row_sum(i);
    if (lower ? v < best : v > best) {
      best = v;
      k = i;
    }
  }
  const double rk = row_sum(k);
  double t = 0.0;
  bool any = false;
  for (int i = 0; i < p_; ++i) {
    if (i == k) continue;
    const double mki = std::fabs(M_[PackedIndex(k, i)]);
    const double h = lower ? 0.5 * (diag_[k] - mki - diag_[i] + row_sum(i))
                           : 0.5 * (diag_[i] + row_sum(i) - mki - diag_[k]);
    const double v = h + std::sqrt(h * h + rk * mki);
    t = any ? std::max(t, v) : v;
    any = true;
  }
  return lower ? diag_[k] - t : diag_[k] + t;
}

Label StepComputation::Gerschgorin() {
  SetDiagonal(0.0);
  s_.eigenLower = EigenBound(true);
  const double t = s_.gradientNorm / radius_;
  uk_ = UpperShiftFromLowerEigen(s_.gradientNorm, radius_, s_.eigenLower);
  s_.eigenUpper = EigenBound(false);
  lk_ = std::max(lk_, t - s_.eigenUpper);
  alpha_ = s_.lastRadius > 0.0 ? std::fabs(run_.progress.stepParameter) * s_.lastRadius / radius_ : 0.0;
  if (unshifted_failed_) return Label::kSafeguard;
  for (int i = 0; i < p_; ++i) x_[i] = q_[i];
  SolveLower(Cholesky(), Leading(x_, p_));
  const double xx = DotUnderflowSafe(Leading(x_, p_), Leading(x_, p_));
  s_.newtonSlopeInverse = xx > 0.0 ? dst_ / xx : 0.0;
  lk_ = std::max(lk_, phi_ * s_.newtonSlopeInverse);
  return Label::kSafeguard;
}

Label StepComputation::Safeguard() {
  ++ka_;
  if (lk_ > alpha_ || alpha_ >= uk_ || -s_.newtonNorm >= alpha_) {
    alpha_ = uk_ * std::max(0.001, std::sqrt(lk_ / uk_));
    if (alpha_ <= 0.0) alpha_ = 0.5 * uk_;
    if (alpha_ <= 0.0) alpha_ = uk_;
  }
  SetDiagonal(alpha_);
  const double tol = std::max(kTrustStepZero,
                              std::min(1.0, alpha_ + s_.maxHessianElement) * run_.settings.singularityTol);
  const int k = Factor(tol);
  if (k >= 0) {
    if (++failures_ > kFactorFailureLimit) {
      // No positive definite shift was found: no step.
      for (int i = 0; i < p_; ++i) q_[i] = 0.0;
      dst_ = 0.0;
      gtsta_ = 0.0;
      return Label::kAccept;
    }
    const double t = L_[PackedIndex(k, k)];
    L_[PackedIndex(k, k)] = 1.0;
    lk_ = alpha_ - t / InverseColumnNormSquared(Cholesky(), k, Leading(x_, p_));
    s_.newtonNorm = -lk_;
    if (uk_ - lk_ <= std::max(machine::kUnitRoundoffDecimal, 1e-6 * uk_)) uk_ = 1.0000001 * lk_;
    return Label::kSafeguard;
  }
  SolveStep();
  if (phi_ >= phimin_ && phi_ <= phimax_) return Label::kAccept;
  if (phi_ == oldphi_) return Label::kAccept;
  oldphi_ = phi_;
  if (phi_ >= 0.0) return Label::kUpdate;
  twopsi_ = gtsta_ + alpha_ * dst_ * dst_;
  delta_ = alpha_ + std::min(0.0, s_.newtonNorm);
  if (ka_ < kamin_ && delta_ >= twopsi_ * kPsiFactor / radius_ / radius_) return Label::kGuard;
  return Label::kNearSingular;
}

// The step is inside the region although the shift is small: M + alpha I
// is nearly singular. Move along the approximate null vector x to the
// boundary when that lowers the model enough.
Label StepComputation::NearSingular() {
  double t = EstimateSmallestSingular(Cholesky(), Leading(x_, p_));
  SolveLower(Cholesky(), Leading(x_, p_));
  const double nrm = EuclideanNorm(p_, 1, x_.data());
  for (int i = 0; i < p_; ++i) x_[i] *= t;
  SolveUpper(Cholesky(), Leading(x_, p_));
  const double t2 = 1.0 / EuclideanNorm(p_, 1, x_.data());
  for (int i = 0; i < p_; ++i) x_[i] *= t2;
  const double big_t = t2 * t;
  const double sw = DotUnderflowSafe(Leading(q_, p_), Leading(x_, p_));
  const double t1 = (dst_ + radius_) * (radius_ - dst_);
  const double root = std::sqrt(sw * sw + t1);
  // The root of |q + si x| = radius of smaller magnitude, in the form that
  // avoids cancellation.
  const double si = sw > 0.0 ? t1 / (sw + root) : t1 / (sw - root);
  if ((t2 * si) * (t2 * si) > 0.1 * (dst_ * dst_ + alpha_ * radius_ * radius_)) {
    if (s_.newtonNorm <= 0.0) s_.newtonNorm = std::min(s_.newtonNorm, t2 * t2 - alpha_);
    lk_ = std::max(-s_.newtonNorm, lk_);
    return Label::kGuard;
  }
  alpha_ = -alpha_;
  run_.progress.slope = 0.5 * twopsi_;
  const double v = -si * (alpha_ * sw + 0.5 * si * (alpha_ + (big_t * nrm) * (big_t * nrm)));
  double d = 0.0;
  if (v >= 0.1 * twopsi_ / 6.0) {
    run_.progress.slope += v;
    dst_ = radius_;
    d = si;
  }
  for (int i = 0; i < p_; ++i) q_[i] += d * x_[i];
  s_.gradStep = -DotUnderflowSafe(Leading(b_, p_), Leading(q_, p_));
  for (int i = 0; i < p_; ++i) run_.iterate.direction[i] = q_[i];
  UnscaleStep(run_.shape, run_.settings, run_.work, run_.activeSet,
              Leading(run_.iterate.direction, run_.shape.paramCount));
  return Label::kSave;
}

Label StepComputation::Guard() {
  if (delta_ <= kSingularTest * s_.maxHessianElement) return Label::kAccept;
  if (ka_ >= kalim_) return Label::kAccept;
  uk_ = std::min(alpha_, uk_);
  return Label::kUpdateNewton;
}

Label StepComputation::Update(bool from_guard) {
  if (!from_guard) {
    if (ka_ >= kalim_) return Label::kAccept;
    if (phi_ < 0.0) uk_ = std::min(alpha_, uk_);
  }
  if (kamin_ == 0) return Label::kSafeguard;
  for (int i = 0; i < p_; ++i) x_[i] = q_[i];
  SolveLower(Cholesky(), Leading(x_, p_));
  const double t1 = EuclideanNorm(p_, 1, x_.data());
  if (t1 <= kTinyNorm) return Label::kAccept;
  alpha_ += (dst_ / radius_) * (phi_ / t1) * (dst_ / t1);
  lk_ = std::max(alpha_, lk_);
  return Label::kSafeguard;
}

Label StepComputation::Accept() {
  for (int i = 0; i < p_; ++i) run_.iterate.direction[i] = q_[i];
  UnscaleStep(run_.shape, run_.settings, run_.work, run_.activeSet,
              Leading(run_.iterate.direction, run_.shape.paramCount));
  s_.gradStep = -gtsta_;
  run_.progress.slope = 0.5 * (std::fabs(alpha_) * dst_ * dst_ + gtsta_);
  return Label::kSave;
}

void StepComputation::Save() {
  s_.lastStepLength = dst_;
  s_.stepNorm = dst_;
  run_.progress.stepParameter = alpha_;
  s_.lastLowerShift = lk_;
  s_.lastUpperShift = uk_;
  s_.lastRadius = radius_;
  SetDiagonal(0.0);
}

void StepComputation::Run() {
  Label label = Start();
  while (label != Label::kDone) {
    switch (label) {
      case Label::kZeroShift:
        label = ZeroShift();
        break;
      case Label::kPositiveDefinite:
        label = PositiveDefinite();
        break;
      case Label::kGerschgorin:
        label = Gerschgorin();
        break;
      case Label::kSafeguard:
        label = Safeguard();
        break;
      case Label::kNearSingular:
        label = NearSingular();
        break;
      case Label::kGuard:
        label = Guard();
        break;
      case Label::kUpdate:
        label = Update(false);
        break;
      case Label::kUpdateNewton:
        label = Update(true);
        break;
      case Label::kAccept:
        label = Accept();
        break;
      case Label::kSave:
        Save();
        label = Label::kDone;
        break;
      case Label::kDone:
        break;
    }
  }
}

}  // namespace

void ComputeTrustRegionStep(TrustRegionState& state, const TrustRegionStepParts& run, int& ka) {
  StepComputation(state, run, ka).Run();
}

}  // namespace kestrel::optimizer
