#pragma once
// The engine's limited-memory BFGS matrix, held densely. For a problem with
// few parameters the engine is handed this matrix as its Hessian: one
// factorisation of a small dense system per iteration, where the engine's
// own low-rank form of the same matrix cost two solves of the system per
// stored pair and iteration (each with the sparse solver's fixed cost, many
// times the objective's own on small likelihoods).
//
// The matrix is the engine's own update, pair for pair: the last `memory`
// pairs s = x_k - x_(k-1), y = g_k - g_(k-1) of the Lagrangian's gradients
// (without barrier terms), the initial matrix sigma I with sigma = s'y / s's
// of the newest pair within [kSmallestScale, kLargestScale], the first
// iteration's matrix the identity, a pair skipped when s'y is not
// sufficiently positive, and the memory started afresh at the iterate after
// kMostSkippedInARow successive skips.
#include <cstddef>
#include <span>
#include <vector>

namespace nuvhost::nuvnlobr {

class DenseQuasiNewton {
 public:
  // The engine's bounds on the initial scale and its skipping limit.
  static constexpr double kSmallestScale = 1e-8;
  static constexpr double kLargestScale = 1e8;
  static constexpr double kFirstScale = 1.0;
  static constexpr int kMostSkippedInARow = 2;

  // `fixed[j]` true: parameter j is no unknown (its bounds meet) and takes
  // no part in the pairs; its row and column of the matrix are sigma e_j.
  DenseQuasiNewton(std::size_t parameters, std::size_t memory, std::vector<bool> fixed);

  // The next iterate and the Lagrangian's gradient there. The first call
  // only records them; each later call forms the pair from the call before.
  void Observe(std::span<const double> x, std::span<const double> gradient);

  // The matrix, lower triangle packed by rows (entry (i, j), j <= i, at
  // i(i+1)/2 + j).
  void Packed(std::span<double> packed) const;

  std::size_t pairs() const { return count_; }
  std::size_t skipped() const { return skipped_total_; }
  double scale() const { return sigma_; }

 private:
  void Rebuild();
  std::span<double> S(std::size_t slot) { return {s_.data() + slot * n_, n_}; }
  std::span<double> Y(std::size_t slot) { return {y_.data() + slot * n_, n_}; }

  std::size_t n_;
  std::size_t memory_;
  std::vector<bool> fixed_;
  std::vector<double> last_x_;
  std::vector<double> last_gradient_;
  bool have_last_ = false;
  // Pairs in a ring: the oldest at `first_`, `count_` of them.
  std::vector<double> s_;
  std::vector<double> y_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  int skipped_in_a_row_ = 0;
  std::size_t skipped_total_ = 0;
  double sigma_ = kFirstScale;
  std::vector<double> new_s_;
  std::vector<double> new_y_;
  std::vector<double> matrix_;  // n x n, row-major
  std::vector<double> work_;
};

}  // namespace nuvhost::nuvnlobr
