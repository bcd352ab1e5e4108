#pragma once
// Weighted linear least squares by Householder QR with column scaling, for
// the small, badly scaled designs of the response-surface fits (powers of
// the statistic up to the eleventh).
#include <vector>

namespace unitroot {

// Minimises sum_i w_i^2 (a_i . c - b_i)^2 over c; `design` is row-major with
// `columns` entries per row. Columns that are zero get coefficient 0.
std::vector<double> SolveLeastSquares(const std::vector<double>& design, int columns,
                                      const std::vector<double>& target, const std::vector<double>& weights);

}  // namespace unitroot
