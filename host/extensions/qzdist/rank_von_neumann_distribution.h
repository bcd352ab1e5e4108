#pragma once
// Null distribution of the standardized rank von Neumann statistic
//   z = (sqrt(n) / 2) (S / D - 2),  S = sum_t (r_{t+1} - r_t)^2,  D = n (n^2 - 1) / 12,
// r the ranks 1 .. n of a series whose orderings are all equally likely
// (Bartels 1982, "The rank version of von Neumann's ratio test for
// randomness", JASA 77, 40-46).
//
// Methods:
//   n <= 10       exact: S is counted over all n! orderings (at most
//                 3,628,800, by a depth-first walk that carries the partial
//                 sum), once per n and kept for the process.
//   11 <= n <= 100  the table of tools/qzdist_tables/rank_von_neumann_table
//                 (rank_von_neumann_table.inc: 1,000,000 random orderings per
//                 n, F on a grid of z spaced 0.05 with its Monte Carlo
//                 standard error), interpolated linearly in z; outside
//                 the grid's [-4, 4] the end value is carried on with the
//                 normal tail's shape.
//   otherwise     no distribution (status kRankVonNeumannNotTabulated).
#include <cstdint>
#include <span>

namespace nuvhost::qzdist {

inline constexpr int kRankVonNeumannExactLimit = 10;
inline constexpr int kRankVonNeumannTableLimit = 100;

// The statuses the extension's routines return (as int, the table's type).
enum [[nodiscard]] RankVonNeumannStatus : int{
    kRankVonNeumannOk = 0,
    kRankVonNeumannBadArgument = 2,   // n < 2, z not a number, null out
    kRankVonNeumannNotTabulated = 3,  // n above the table
};

// Number of orderings of 1 .. n with S = s, for s = 0 .. (n - 1)^3; n from 2
// to kRankVonNeumannExactLimit.
std::span<const std::int64_t> ExactRankVonNeumannCounts(int n);

// F(z) = P(Z <= z) for a series of n values: the routine of the
// extension's table (slot 56).
int RankVonNeumannDistribution(double z, std::int64_t n, double* out);

}  // namespace nuvhost::qzdist
