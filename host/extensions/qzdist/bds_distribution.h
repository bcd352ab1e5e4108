#pragma once
// Null distribution of the BDS statistic W(m) for short series (Brock,
// Dechert, Scheinkman and LeBaron 1996), for the module's BDS test with
// PVALUE=SIM (series of fewer than 500 values).
//
// Method: the table of tools/qzdist_tables/bds_table (bds_table.inc):
// 20,000 i.i.d. normal series for each n of a grid from 10 to 500, with the
// distance a factor D in {0.5, 1.0, 1.5, 2.0} of the series' standard
// deviation, W(m) computed exactly as the test defines it for m = 2 .. 20;
// quantiles at a fixed grid of probabilities, each with its Monte Carlo
// standard error. Within a tabulated (n, D) the distribution function is
// interpolated linearly between quantiles and continued exponentially
// beyond the outermost two on each side; between grid points it is
// interpolated linearly in 1 / sqrt(n) and in D. Outside the grid (D below
// 0.5 or above 2, n below 10 or above 500, m above the table's for that n)
// there is no distribution: status kBdsNotTabulated.
#include <cstdint>

namespace nuvhost::qzdist {

// The statuses the extension's routines return (as int, the table's type).
enum [[nodiscard]] BdsStatus : int{
    kBdsOk = 0,
    kBdsBadArgument = 2,  // W not a number, m < 2, null out
    kBdsNotTabulated = 3,
};

// F(W) = P(W(m) <= W) for a series of n values with distance factor D: the
// routine of the extension's table (slot 48).
int BdsDistribution(double statistic, double distance_factor, std::int64_t dimension, std::int64_t n,
                    double* out);

// The value of one tabulated (n, D, m) at W, or kBdsNotTabulated; for the
// tests, which compare grid points with fresh simulations.
int BdsTabulatedDistribution(double statistic, double distance_factor, int dimension, int n, double* out);

}  // namespace nuvhost::qzdist
