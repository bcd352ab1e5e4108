/*
 * Updates a packed factor of a matrix B in place so that the new matrix maps s to y, or to a
 * damped y, without forming B. ApplyDfpUpdate and ApplyBfgsUpdate choose one of four routines by
 * formula and factor form. The LDL routines chain calls of ModifyFactorRankOne, the subtraction
 * first; the Cholesky routines express the change as one L + v u', which UpdateFactorGivens makes
 * triangular again. The work vectors are overwritten, and the LDL routines also destroy y, the DFP
 * one s too.
 */
#include "optimizer/techniques/factor_updates.h"

#include <algorithm>
#include <cmath>

#include "kernels/givens_rotation.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/guarded_dot.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

namespace {

constexpr double kFactorUpdateZero = machine::kSmallestNormalTimes1e4;
constexpr double kOrthogonal = machine::kUnitRoundoffTimes1e1Decimal;
constexpr double kTinyStep = machine::kUnitRoundoffTimes1e2Decimal;
constexpr double kBfgsScaleCurvature = machine::kRootUnitRoundoffDecimal;
constexpr double kCholeskyScaleCurvature = machine::kUnitRoundoffDecimal;
constexpr double kDampingShare = 0.1;                 // damped s'y = 0.1 s'Bs
constexpr double kRootDamping = 0.31622776601683794;  // sqrt(0.1)

using Vector = std::span<double>;
using ConstVector = std::span<const double>;

int OrderOf(ConstVector v) { return static_cast<int>(v.size()); }

double& At(Vector factor, int i, int j) { return factor[PackedIndex(i, j)]; }

// out = L D L' in (unit lower L); in and out distinct, of the factor's order.
void MultiplyLdl(ConstVector factor, ConstVector in, Vector out) {
  const int m = OrderOf(in);
  KESTREL_ASSERT(out.size() == in.size() && factor.size() >= PackedSize(m));
  for (int i = 0; i < m; ++i) {
    double s = in[i];
    for (int j = i + 1; j < m; ++j) s += factor[PackedIndex(j, i)] * in[j];
    out[i] = s * factor[PackedIndex(i, i)];
  }
  // Rows run upwards because row i still needs the components j < i before they are multiplied by
  // L.
  for (int i = m - 1; i >= 0; --i) {
    double s = out[i];
    for (int j = 0; j < i; ++j) s += factor[PackedIndex(i, j)] * out[j];
    out[i] = s;
  }
}

// out = L' in (Cholesky L).
void MultiplyTranspose(ConstVector factor, ConstVector in, Vector out) {
  const int m = OrderOf(in);
  KESTREL_ASSERT(out.size() == in.size() && factor.size() >= PackedSize(m));
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int j = i; j < m; ++j) s += factor[PackedIndex(j, i)] * in[j];
    out[i] = s;
  }
}

// out = L in (Cholesky L).
void MultiplyLower(ConstVector factor, ConstVector in, Vector out) {
  const int m = OrderOf(in);
  KESTREL_ASSERT(out.size() == in.size() && factor.size() >= PackedSize(m));
  for (int i = m - 1; i >= 0; --i) {
    double s = 0.0;
    for (int j = 0; j <= i; ++j) s += factor[PackedIndex(i, j)] * in[j];
    out[i] = s;
  }
}

// out = L^-1 in (Cholesky L); a zero pivot leaves its component 0.
void SolveLower(ConstVector factor, ConstVector in, Vector out) {
  const int m = OrderOf(in);
  KESTREL_ASSERT(out.size() == in.size() && factor.size() >= PackedSize(m));
  for (int i = 0; i < m; ++i) {
    double s = in[i];
    for (int j = 0; j < i; ++j) s -= factor[PackedIndex(i, j)] * out[j];
    const double pivot = factor[PackedIndex(i, i)];
    out[i] = pivot != 0.0 ? s / pivot : 0.0;
  }
}

// In the LDL form D alone carries the scale, so B is multiplied by factor_scale itself.
void ScaleDiagonal(int m, double factor_scale, Vector factor) {
  KESTREL_ASSERT(factor.size() >= PackedSize(m));
  for (int i = 0; i < m; ++i) At(factor, i, i) *= factor_scale;
}

// L L' changes by the square of factor_scale, so the callers pass square roots.
void ScaleAll(int m, double factor_scale, Vector factor) {
  KESTREL_ASSERT(factor.size() >= PackedSize(m));
  for (std::size_t p = 0; p < PackedSize(m); ++p) factor[p] *= factor_scale;
}

// The shared skip tests; 0 when the update goes ahead.
int SkipCode(double sy, double curvature, ConstVector s, ConstVector y) {
  KESTREL_ASSERT(s.size() == y.size());
  const int m = OrderOf(s);
  // Both products serve as divisors later, and a positive s'y is what keeps the new matrix
  // positive definite.
  if (sy <= kFactorUpdateZero || curvature <= kFactorUpdateZero) return kUpdateSkippedZero;
  if (curvature <= kFactorUpdateZero * sy) return kUpdateSkippedCurvature;
  if (sy <= kOrthogonal * EuclideanNorm(m, 1, s.data()) * EuclideanNorm(m, 1, y.data()))
    return kUpdateSkippedOrthogonal;
  return 0;
}

// Uses B+ = B - Bs(Bs)'/sbs + yy'/sy + sbs ww' with w = y/sy - Bs/sbs, one rank-one change per
// term. Returns a skip code, 0, -1 when the first two changes lose rank, or -2 when the last one
// does.
int DfpLdl(const FactorUpdateVectors& v, bool scale, double step_length, RunCounters& counters) {
  const int m = OrderOf(v.s);
  const Vector bs = v.work1;
  if (scale && step_length > kTinyStep)
    ScaleDiagonal(m, 1.0 / std::clamp(step_length, 0.001, 1000.0), v.factor);
  MultiplyLdl(v.factor, v.s, bs);
  const double sbs = DotUnderflowSafe(v.s, bs);
  const double sy = DotUnderflowSafe(v.s, v.y);
  if (const int skip = SkipCode(sy, sbs, v.s, v.y); skip != 0) return skip;
  ++counters.updateCount;
  // w replaces s here, before the rank-one calls, because those overwrite bs and y.
  for (int i = 0; i < m; ++i) v.s[i] = v.y[i] / sy - bs[i] / sbs;
  // Taking Bs(Bs)'/sbs away makes the matrix singular along s. The negative rank announces this:
  // for m = 3 the call turns -3 into rank 2, and the next call, given -2, refills the zero pivot
  // and returns 3.
  const int r1 = ModifyFactorRankOne(-m, -1.0 / sbs, v.factor, bs, v.work3);
  const int r2 = ModifyFactorRankOne(-r1, 1.0 / sy, v.factor, v.y, v.work3);
  if (r2 < m) return -1;
  const int r3 = ModifyFactorRankOne(m, sbs, v.factor, v.s, v.work3);
  return r3 < m ? -2 : 0;
}

int DfpCholesky(const FactorUpdateVectors& v, bool scale, double step_length) {
  const int m = OrderOf(v.s);
  if (scale && step_length > kTinyStep) {
    // The root of the matrix scale: step length 4 gives 0.5, which divides B by 4. The limits
    // below join on, as 1 / sqrt(10000) is 0.01.
    double factor_scale = 1.0 / std::sqrt(step_length);
    if (step_length > 10000.0) factor_scale = 0.01;
    if (step_length < 0.0001) factor_scale = 100.0;
    ScaleAll(m, factor_scale, v.factor);
  }
  SolveLower(v.factor, v.y, v.work1);
  const double zz = DotUnderflowSafe(v.work1, v.work1);
  const double sy = DotUnderflowSafe(v.s, v.y);
  if (const int skip = SkipCode(sy, zz, v.s, v.y); skip != 0) return skip;
  MultiplyTranspose(v.factor, v.s, v.work2);
  const double root_sy = std::sqrt(sy);
  const double root_zz = std::sqrt(zz);
  // work1 becomes u = L^-1 y / sqrt(zz sy) - L's / sy, with which the matrix of the new factor L +
  // y u' maps s to y.
  for (int i = 0; i < m; ++i) v.work1[i] = (v.work1[i] / root_zz - v.work2[i] / root_sy) / root_sy;
  for (int i = 0; i < m; ++i) v.work2[i] = v.y[i];
  UpdateFactorGivens(v.factor, v.work1, v.work2, v.work3);
  return 0;
}

int BfgsLdl(const FactorUpdateVectors& v, bool scale, RunCounters& counters) {
  const int m = OrderOf(v.s);
  const Vector bs = v.work1;
  MultiplyLdl(v.factor, v.s, bs);
  double sbs = DotUnderflowSafe(v.s, bs);
  const double sy = DotUnderflowSafe(v.s, v.y);
  if (scale && sy > kBfgsScaleCurvature * sbs && sbs > kTinyStep) {
    // With sy = 6 and sbs = 2, D is tripled and s'Bs becomes 6 like s'y. Bs and sbs belong to the
    // old factor and must be formed again.
    ScaleDiagonal(m, std::clamp(sy / sbs, 0.001, 1000.0), v.factor);
    MultiplyLdl(v.factor, v.s, bs);
    sbs = DotUnderflowSafe(v.s, bs);
  }
  if (const int skip = SkipCode(sy, sbs, v.s, v.y); skip != 0) return skip;
  ++counters.updateCount;
  const int r1 = ModifyFactorRankOne(-m, -1.0 / sbs, v.factor, bs, v.work3);
  const int r2 = ModifyFactorRankOne(-r1, 1.0 / sy, v.factor, v.y, v.work3);
  return r2 < m ? -1 : 0;
}

int BfgsCholesky(const FactorUpdateVectors& v, bool scale) {
  const int m = OrderOf(v.s);
  const Vector sv = v.work1;  // L' s
  const Vector w = v.work2;
  MultiplyTranspose(v.factor, v.s, sv);
  double ss = DotUnderflowSafe(sv, sv);
  const double ys = DotUnderflowSafe(v.y, v.s);
  if (scale && ys > kCholeskyScaleCurvature * ss && ss > kTinyStep) {
    ScaleAll(m, std::clamp(std::sqrt(ys / ss), 0.001, 1000.0), v.factor);
    MultiplyTranspose(v.factor, v.s, sv);
    ss = DotUnderflowSafe(sv, sv);
  }
  if (ss <= kFactorUpdateZero) return kUpdateSkippedZero;
  MultiplyLower(v.factor, sv, w);  // B s
  double beta = 0.0;
  double gamma = 0.0;
  if (ys < kDampingShare * ss) {
    // Powell's damping: y becomes theta y + (1 - theta) Bs with s'y = 0.1 s'Bs.
    const double theta = (1.0 - kDampingShare) * ss / (ss - ys);
    // beta and gamma fold the damped y into the formula for w, so v.y stays unchanged. For ss = 1
    // and ys = 0, theta is 0.9 and the damped s'y is 0.1.
    beta = theta / (kRootDamping * ss);
    gamma = (1.0 + (theta - 1.0) / kRootDamping) / ss;
  } else {
    beta = 1.0 / (std::sqrt(ys) * std::sqrt(ss));
    gamma = 1.0 / ss;
  }
  for (int i = 0; i < m; ++i) w[i] = beta * v.y[i] - gamma * w[i];
  UpdateFactorGivens(v.factor, sv, w, v.work3);
  return 0;
}

}  // namespace

std::optional<FactorForm> FactorFormOf(int mode) {
  if (mode == static_cast<int>(FactorForm::kLdl)) return FactorForm::kLdl;
  if (mode == static_cast<int>(FactorForm::kCholesky)) return FactorForm::kCholesky;
  return std::nullopt;
}

int ApplyDfpUpdate(FactorForm form, const FactorUpdateVectors& vectors, bool scale, double stepLength,
                   RunCounters& counters) {
  KESTREL_ASSERT(vectors.Consistent());
  if (vectors.s.empty()) return 0;
  const FactorUpdateVectors v = vectors.FirstOrder();
  return form == FactorForm::kLdl ? DfpLdl(v, scale, stepLength, counters)
                                  : DfpCholesky(v, scale, stepLength);
}

int ApplyBfgsUpdate(FactorForm form, const FactorUpdateVectors& vectors, bool scale, RunCounters& counters) {
  KESTREL_ASSERT(vectors.Consistent());
  if (vectors.s.empty()) return 0;
  const FactorUpdateVectors v = vectors.FirstOrder();
  return form == FactorForm::kLdl ? BfgsLdl(v, scale, counters) : BfgsCholesky(v, scale);
}

int UpdateFactorDfp(FactorForm form, const FactorUpdateVectors& vectors, bool scale, double stepLength,
                    RunCounters& counters) {
  return ApplyDfpUpdate(form, vectors, scale, stepLength, counters);
}

// stepLength has no effect here, because BFGS scales by s'y against s'Bs.
int UpdateFactorBfgs(FactorForm form, const FactorUpdateVectors& vectors, bool scale, double /*stepLength*/,
                     RunCounters& counters) {
  return ApplyBfgsUpdate(form, vectors, scale, counters);
}

// Replaces L D L' by L D L' + sigma z z' in place and returns the resulting rank, overwriting z,
// and w for a negative sigma. A rank of zero or less tells a negative sigma to lower the rank by
// one, and lets a positive sigma fill a zero pivot.
int ModifyFactorRankOne(int rank, double sigma, std::span<double> factor, std::span<double> z,
                        std::span<double> w) {
  const int m = static_cast<int>(z.size());
  KESTREL_ASSERT(w.size() >= z.size() && factor.size() >= PackedSize(m));
  int r = rank;
  if (sigma == 0.0) return std::abs(r);
  if (m == 1) {
    factor[0] += sigma * z[0] * z[0];
    return std::abs(r);
  }
  bool precomputed = false;
  // t runs through 1/sigma plus the sum of v^2/d, and a pivot grows by the ratio of neighbouring
  // values: d = 2, z = 2, sigma = 1 takes t from 1 to 3 and d to 6 = 2 + 4.
  double t_prev = 1.0 / sigma;
  if (sigma < 0.0) {
    // Forward solve L p = z (skipping zero pivots); t = 1/sigma + p'D^-1 p.
    double t = 1.0 / sigma;
    for (int i = 0; i < m; ++i) {
      const double d = factor[PackedIndex(i, i)];
      if (d <= 0.0) {
        w[i] = 0.0;
        continue;
      }
      double v = z[i];
      for (int j = 0; j < i; ++j) v -= factor[PackedIndex(i, j)] * w[j];
      w[i] = v;
      t += v * v / d;
    }
    bool backward = false;
    if (r <= 0) {
      t = 0.0;
      r = -r - 1;
      backward = true;
    } else if (t > 0.0) {
      // A positive t would give a negative pivot, so the change is treated as one that makes the
      // matrix singular.
      r = r - 1;
      t = 0.0;
      backward = true;
    }
    if (backward) {
      // Working back from t = 0 makes the last value exactly zero rather than a rounding
      // remainder. For D = (2, 4) and p = (2, 2), w becomes (-1, 0) and the start value -3.
      for (int j = m - 1; j >= 0; --j) {
        const double d = factor[PackedIndex(j, j)];
        const double next = d != 0.0 ? t - w[j] * w[j] / d : t;
        w[j] = t;
        t = next;
      }
      t_prev = t;
      precomputed = true;
    }
  }
  for (int i = 0; i < m; ++i) {
    const double v = z[i];
    double& d = At(factor, i, i);
    if (d <= 0.0) {
      if (r <= 0 && sigma >= 0.0 && v != 0.0) {
        // A zero pivot left by the downdate is filled by this update.
        r = 1 - r;
        // What is left is z z' / t_prev, which this one column takes over completely, so later
        // columns need no change.
        d = v * v / t_prev;
        for (int j = i + 1; j < m; ++j) At(factor, j, i) = z[j] / v;
        return r;
      }
      continue;
    }
    const double al = v / d;
    const double t_i = precomputed ? w[i] : t_prev + v * al;
    const double ratio = t_i / t_prev;
    d *= ratio;
    // Leaves before the division by t_i, which is 0 when the ratio is 0.
    if (ratio == 0.0 || i == m - 1) return std::abs(r);
    const double b = al / t_i;
    // Both branches give the same l; beyond a ratio of 4 the second avoids the cancellation in l +
    // b (z - v l).
    if (ratio <= 4.0) {
      for (int j = i + 1; j < m; ++j) {
        double& l = At(factor, j, i);
        z[j] -= v * l;
        l += b * z[j];
      }
    } else {
      const double g = t_prev / t_i;
      for (int j = i + 1; j < m; ++j) {
        double& l = At(factor, j, i);
        const double old = l;
        l = b * z[j] + g * old;
        z[j] -= v * old;
      }
    }
    t_prev = t_i;
  }
  return std::abs(r);
}

// Turns L into the lower triangular factor of (L + v u')(L + v u')'. u and work are overwritten, v
// is kept.
void UpdateFactorGivens(std::span<double> factor, std::span<double> u, std::span<const double> v,
                        std::span<double> work) {
  const int m = static_cast<int>(u.size());
  KESTREL_ASSERT(v.size() >= u.size() && work.size() >= u.size() && factor.size() >= PackedSize(m));
  if (m <= 0) return;
  // k is the last non-zero of u; for a zero u it stays -1 and neither rotation loop runs.
  int k = -1;
  for (int i = m - 1; i >= 0; --i) {
    if (u[i] != 0.0) {
      k = i;
      break;
    }
  }
  for (int i = 0; i < m; ++i) work[i] = 0.0;
  // Row i is left to the callers, since its entry in column i + 1 lies above the diagonal.
  auto rotate_rows = [&](int i, double c, double sn) {
    for (int j = i + 1; j < m; ++j) {
      double& a = At(factor, j, i);
      double& b = At(factor, j, i + 1);
      const double a_old = a;
      a = c * a_old + sn * b;
      b = c * b - sn * a_old;
    }
  };
  // Rotate u onto its first component; L Q' gains a superdiagonal (in work).
  for (int i = k - 1; i >= 0; --i) {
    double c = 1.0;
    double sn = 0.0;
    GivensGenerate(u[i], u[i + 1], c, sn);
    // This entry has no slot in the packed triangle, and it needs the diagonal before c is
    // applied.
    work[i + 1] = -sn * At(factor, i, i);
    At(factor, i, i) *= c;
    rotate_rows(i, c, sn);
  }
  // u now has only its first component, so v u' touches just column 0.
  for (int j = 0; j < m; ++j) At(factor, j, 0) += u[0] * v[j];
  // Remove the superdiagonal again, left to right.
  for (int i = 0; i < k; ++i) {
    double c = 1.0;
    double sn = 0.0;
    GivensGenerate(At(factor, i, i), work[i + 1], c, sn);
    rotate_rows(i, c, sn);
  }
}

}  // namespace kestrel::optimizer
