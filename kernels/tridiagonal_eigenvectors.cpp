#include "kernels/tridiagonal_eigenvectors.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

constexpr double kHalfEpsilon = machine::kUnitRoundoffDecimal;
// Eigenvalues closer than this fraction of the block norm form a group whose
// vectors are orthogonalised against each other.
constexpr double kGroupingFraction = 0.001;
constexpr double kOverflowGuard = machine::kRootLargestFourteenDigits;
// Acceptance thresholds on the 1-norm of an iterate.
constexpr double kFullAcceptance = 1.0;
constexpr double kRelaxed1Acceptance = 0.01;
constexpr double kRelaxed2Acceptance = 0.0001;
constexpr int kRelaxed1Iterations = 3;
constexpr int kRelaxed2Iterations = 10;

// Per-block quantities, computed with the block's first vector.
struct BlockScales {
  double eps2 = 0.0;  // grouping distance
  double eps3 = 0.0;  // replaces a zero pivot, separates equal eigenvalues
  double eps4 = 0.0;  // size of the start vector and of a perturbation
  double uk = 0.0;    // start vector element
  int perturbAt = 0;
  int group = 0;
};

// The triangular factor of a block of T - x I with row interchanges.
struct Factor {
  double* a1;
  double* a2;
  double* a3;
  double* mult;
};

class BlockIteration {
 public:
  BlockIteration(int n, const double* d, const double* e, const Factor& f, double* vec, int p, int q)
      : n_(n), d_(d), e_(e), f_(f), vec_(vec), p_(p), q_(q) {}

  // Factors T - x1 I over the block and fills the start vector with uk.
  void FactorShifted(double x1, double uk, double eps3) const {
    double u = d_[p_] - x1;
    double v = q_ > p_ ? e_[p_ + 1] : 0.0;
    vec_[p_] = uk;
    for (int i = p_ + 1; i <= q_; ++i) {
      vec_[i] = uk;
      if (std::fabs(e_[i]) >= std::fabs(u)) {
        const double xu = u / e_[i];
        f_.mult[i] = xu;
        f_.a1[i - 1] = e_[i];
        f_.a2[i - 1] = d_[i] - x1;
        f_.a3[i - 1] = i < q_ ? e_[i + 1] : 0.0;
        u = v - xu * f_.a2[i - 1];
        v = -xu * f_.a3[i - 1];
      } else {
        const double xu = e_[i] / u;
        f_.mult[i] = xu;
        f_.a1[i - 1] = u;
        f_.a2[i - 1] = v;
        f_.a3[i - 1] = 0.0;
        u = (d_[i] - x1) - xu * v;
        if (i < q_) v = e_[i + 1];
      }
    }
    if (u == 0.0) u = eps3;
    f_.a1[q_] = u;
    f_.a2[q_] = 0.0;
    f_.a3[q_] = 0.0;
  }

  void BackSubstitute() const {
    double u = 0.0;
    double v = 0.0;
    for (int i = q_; i >= p_; --i) {
      vec_[i] = (vec_[i] - u * f_.a2[i] - v * f_.a3[i]) / f_.a1[i];
      v = u;
      u = vec_[i];
    }
  }

  // Removes the components along the earlier members of the group.
  void Orthogonalise(const double* Z, const int* tags, int r, int tag, int group) const {
    const std::span<double> block = Block();
    int j = r;
    for (int member = 0; member < group; ++member) {
      do {
        --j;
      } while (tags[j] != tag);
      const std::span<const double> other(Z + static_cast<long>(j) * n_ + p_, Size());
      const double c = DotProduct(block, other);
      Axpy(block, block, other, -c);
    }
  }

  double OneNorm() const {
    double sum = 0.0;
    for (int i = p_; i <= q_; ++i) sum += std::fabs(vec_[i]);
    return sum;
  }

  // Repeats the forward elimination of the factor on the new right-hand side.
  void Eliminate() const {
    for (int i = p_ + 1; i <= q_; ++i) {
      if (f_.a1[i - 1] == e_[i]) {  // an interchange was made at this row
        const double c = vec_[i - 1];
        vec_[i - 1] = vec_[i];
        vec_[i] = c - f_.mult[i] * vec_[i - 1];
      } else {
        vec_[i] -= f_.mult[i] * vec_[i - 1];
      }
    }
  }

  // Normalises the iterate into vector r of Z.
  void Store(double* z) const {
    double largest = 0.0;
    for (int i = p_; i <= q_; ++i) largest = std::max(largest, std::fabs(vec_[i]));
    if (largest > kOverflowGuard / std::sqrt(static_cast<double>(Size()))) {
      for (int i = p_; i <= q_; ++i) vec_[i] /= largest;
    }
    const double squares = DotProduct(Block(), Block());
    if (squares == 0.0) return;  // no usable iterate: the vector stays 0
    const double scale = 1.0 / std::sqrt(squares);
    for (int i = p_; i <= q_; ++i) z[i] = vec_[i] * scale;
  }

  std::span<double> Block() const { return {vec_ + p_, Size()}; }
  std::size_t Size() const { return static_cast<std::size_t>(q_ - p_ + 1); }

 private:
  int n_;
  const double* d_;
  const double* e_;
  Factor f_;
  double* vec_;
  int p_;
  int q_;
};

}  // namespace

int InverseIterationVectors(int n, int m, std::span<const double> T, std::span<const double> w,
                            std::span<int> tags, std::span<double> Z, std::span<double> scratch) {
  if (m <= 0) return 0;
  std::fill(Z.begin(), Z.begin() + static_cast<long>(m) * n, 0.0);
  const double* d = T.data();
  const double* e = T.data() + n;
  const double* e2 = T.data() + 2L * n;
  const double order = 1.0 - e2[0];  // -1 descending, +1 ascending
  if (n == 1) tags[0] = 1;

  double* base = scratch.data();
  const Factor factor{base, base + n, base + 2L * n, base + 3L * n};
  double* vec = base + 4L * n;

  int result = 0;
  double x0 = 0.0;
  int tag = 0;
  for (int p = 0; p < n;) {
    int q = p;
    while (q + 1 < n && e2[q + 1] != 0.0) ++q;
    ++tag;
    const BlockIteration block(n, d, e, factor, vec, p, q);
    const int rows = q - p + 1;
    // Bound on iterations that keep producing a zero iterate: every row
    // position gets one perturbation after the relaxed tests have run out.
    const int zeroIterateLimit = kRelaxed2Iterations + rows;
    BlockScales scales;
    bool first = true;

    for (int r = 0; r < m; ++r) {
      if (tags[r] != tag) continue;
      double x1 = w[r];
      double* z = Z.data() + static_cast<long>(r) * n;

      if (first && p == q) {
        z[p] = 1.0;
        x0 = x1;
        continue;
      }
      if (first) {
        double norm = std::fabs(d[p]);
        for (int i = p + 1; i <= q; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
        scales.eps2 = kGroupingFraction * norm;
        scales.eps3 = kHalfEpsilon * norm;
        scales.eps4 = rows * scales.eps3;
        scales.uk = scales.eps4 / std::sqrt(static_cast<double>(rows));
        scales.perturbAt = p;
        scales.group = 0;
        first = false;
      } else if (std::fabs(x1 - x0) < scales.eps2) {
        ++scales.group;
        if (order * (x1 - x0) <= 0.0) x1 = x0 + order * scales.eps3;
      } else {
        scales.group = 0;
      }

      block.FactorShifted(x1, scales.uk, scales.eps3);
      for (int its = 1;; ++its) {
        block.BackSubstitute();
        block.Orthogonalise(Z.data(), tags.data(), r, tag, scales.group);
        const double norm = block.OneNorm();
        if (norm >= kFullAcceptance) break;
        if (its >= kRelaxed1Iterations && norm >= kRelaxed1Acceptance) {
          result = std::min(result, kEigenvectorRelaxed1);
          break;
        }
        if (its >= kRelaxed2Iterations) {
          if (norm >= kRelaxed2Acceptance) {
            result = std::min(result, kEigenvectorRelaxed2);
            break;
          }
          if (norm > 0.0) {
            result = kEigenvectorRelaxed3;
            break;
          }
          if (its >= zeroIterateLimit || !(norm == 0.0)) {
            // Zero (or not a number) for good: give up on this vector.
            std::fill(vec + p, vec + q + 1, 0.0);
            result = kEigenvectorRelaxed3;
            break;
          }
        }
        if (norm == 0.0) {
          vec[scales.perturbAt] = scales.eps4;
          scales.perturbAt = scales.perturbAt == q ? p : scales.perturbAt + 1;
        } else {
          const double rescale = scales.eps4 / norm;
          for (int i = p; i <= q; ++i) vec[i] *= rescale;
        }
        if (q > p) block.Eliminate();
      }
      block.Store(z);
      x0 = x1;
    }
    p = q + 1;
  }
  return result;
}

}  // namespace kestrel
