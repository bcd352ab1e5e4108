#pragma once
// The portmanteau Q and Engle's Lagrange-multiplier test of ARCH effects in
// a residual series, for orders 1 .. m, from one pass over the series.
//
// With s2 the mean of e(t)^2 over the non-missing residuals and
// y(t) = e(t)^2 - s2:
//   Q(k)  = n(n + 2) sum_{i=1}^{k} rho(i)^2 / (n - i), the Ljung-Box
//           statistic of the squared residuals, rho(i) = g(i)/S with
//           g(i) = sum y(t) y(t-i) and S = sum y(t)^2; n counts every
//           position, missing ones included;
//   LM(k) = (n - c) R^2 of the regression of y(t) on a constant and the k
//           lagged squares e(t-1)^2 .. e(t-k)^2, over the n - c rows with a
//           residual (c the missing ones).
// A missing residual stays in its time position: its square is taken as
// s2, so it adds nothing to the autocovariances and enters later rows as a
// lag value of s2; lags before the first position are 0. The
// autocovariance of lag i is accumulated only once i non-missing values
// precede the current one.
//
// The regression is solved one lag at a time by sweeping the packed cross
// products of (1, e(t-1)^2, .., e(t-m)^2, y(t)), so every LM(k) comes from
// one matrix. A lag the sweep refuses (collinear) leaves LM of that order
// and every higher one missing; Q is not affected. A constant squared
// series (S or sum y^2 not above 1.491668147e-154) gives Q = 0 with
// p-value 0.9999 and missing LM results. Both p-values are chi-square with
// k degrees of freedom; a statistic of 0 gets 0.9999.
#include <cstddef>
#include <span>
#include <vector>

namespace kestrel {

struct ArchQLmOptions {
  int max_order = 12;            // m
  double mean_square = 0.0;      // s2
  double tolerance = 1.137e-13;  // singularity tolerance of the sweep
};

// Work sized once for the largest order.
struct ArchQLmWork {
  std::vector<double> cross_products;   // packed, order m + 2
  std::vector<double> row;              // m + 2
  std::vector<double> ring;             // the last m squared values
  std::vector<double> autocovariances;  // g(1) .. g(m)
  std::vector<double> saved_response;   // X'y: constant and m lags
  std::vector<double> sweep_work;       // m + 2
  std::vector<char> sweep_status;       // m + 2

  void Reserve(int max_order);
};

// Writes Q(1..m) at 0 .. m-1 and LM(1..m) at m .. 2m-1 of `statistics`,
// the p-values in the same layout. Allocates nothing.
void ArchQLmTests(std::span<const double> residuals, const ArchQLmOptions& options, ArchQLmWork& work,
                  std::span<double> statistics, std::span<double> pvalues);

}  // namespace kestrel
