/*
 * Converts Dickey-Fuller statistics to p-values, by response surface for rho and tau and by table
 * lookup for the joint F. The deterministic case picks the surface or table, and a value that
 * cannot be computed comes back as the ordinary missing value. UnitRootPValue reads the statistics
 * from a result and writes the p-values back into it, so they must be set first. DfRhoPValue and
 * DfTauPValue share the surface call but bypass the saturation and the ceiling.
 */
#include "diagnostics/unit_root_pvalues.h"

#include <array>
#include <cmath>

#include "distributions/df_response_surfaces.h"
#include "interface/missing_values.h"

namespace kestrel {

namespace {

constexpr int kPeriodOne = 1;
constexpr double kSaturation = 100.0;
constexpr int kRhoFailedBit = 1;
constexpr int kTauFailedBit = 2;

using SurfaceFunction = int (*)(double, int, int, double*);
// Indexed by the deterministic case, so the order must stay zero mean, single mean, trend, here
// and in kTauSurfaces.
constexpr std::array<SurfaceFunction, 3> kRhoSurfaces = {&DfRhoPValueZeroMean, &DfRhoPValueSingleMean,
                                                         &DfRhoPValueTrend};
constexpr std::array<SurfaceFunction, 3> kTauSurfaces = {&DfTauPValueZeroMean, &DfTauPValueSingleMean,
                                                         &DfTauPValueTrend};

// Dickey and Fuller's tables of the F statistics: six rows by rows used,
// eight critical values with upper-tail probabilities kFProbabilities.
constexpr std::array<double, 8> kFProbabilities = {0.99, 0.975, 0.95, 0.9, 0.1, 0.05, 0.025, 0.001};
// Upper limits, inclusive, of the first five table rows: 25 rows used select row 0, 26 select row
// 1, and more than 500 select the sixth row.
constexpr std::array<int, 5> kFRowLimits = {25, 50, 100, 250, 500};
using FTable = std::array<std::array<double, 8>, 6>;
// Critical values must rise along a row while the probabilities fall, since the lookup stops at
// the first value above the statistic.
constexpr FTable kPhi1 = {{{0.29, 0.38, 0.49, 0.65, 4.12, 5.18, 6.30, 7.88},
                           {0.29, 0.39, 0.50, 0.66, 3.94, 4.86, 5.80, 7.06},
                           {0.29, 0.39, 0.50, 0.67, 3.86, 4.71, 5.57, 6.70},
                           {0.30, 0.39, 0.51, 0.67, 3.81, 4.63, 5.45, 6.52},
                           {0.30, 0.39, 0.51, 0.67, 3.79, 4.61, 5.41, 6.47},
                           {0.30, 0.40, 0.51, 0.67, 3.78, 4.59, 5.38, 6.43}}};
constexpr FTable kPhi3 = {{{0.74, 0.90, 1.08, 1.33, 5.91, 7.24, 8.65, 10.61},
                           {0.76, 0.93, 1.11, 1.37, 5.61, 6.73, 7.81, 9.31},
                           {0.76, 0.94, 1.12, 1.38, 5.47, 6.49, 7.44, 8.73},
                           {0.76, 0.94, 1.13, 1.39, 5.39, 6.34, 7.25, 8.43},
                           {0.76, 0.94, 1.13, 1.39, 5.36, 6.30, 7.20, 8.34},
                           {0.77, 0.94, 1.13, 1.39, 5.34, 6.25, 7.16, 8.27}}};

double SurfaceValue(SurfaceFunction surface, double statistic, int n, int period) {
  if (!std::isfinite(statistic)) return nuv::kOrdinaryMissing;
  double p = 0.0;
  return surface(statistic, n, period, &p) == kDfSurfaceCovered ? p : nuv::kOrdinaryMissing;
}

// Saturated, surfaced and capped p-value; false when left missing.
bool CappedPValue(SurfaceFunction surface, double statistic, int n, double& pvalue) {
  // Tested before saturation, so that an infinite statistic ends up missing and not at the floor
  // or ceiling.
  if (!std::isfinite(statistic)) {
    pvalue = nuv::kOrdinaryMissing;
    return false;
  }
  if (statistic > kSaturation) {
    pvalue = kUnitRootPValueCeiling;
    return true;
  }
  if (statistic < -kSaturation) {
    pvalue = kUnitRootPValueFloor;
    return true;
  }
  pvalue = SurfaceValue(surface, statistic, n, kPeriodOne);
  if (!std::isfinite(pvalue)) return false;
  // The cut applies at the top end alone; a surface value below kUnitRootPValueFloor passes
  // through.
  pvalue = std::fmin(pvalue, kUnitRootPValueCeiling);
  return true;
}

}  // namespace

// Example: F = 5.0 with 30 rows and a single mean uses the second row of kPhi1. It lies between
// 4.86 (0.05) and 5.80 (0.025), giving 0.05 - 0.14/0.94 * 0.025, about 0.0463. Outside the table
// the result is held at 0.99 or 0.001.
double DickeyFullerFTablePValue(double f_stat, int rows_used, int deterministic_case) {
  if (deterministic_case == kZeroMeanCase || !std::isfinite(f_stat)) return nuv::kOrdinaryMissing;
  const FTable& table = deterministic_case == kSingleMeanCase ? kPhi1 : kPhi3;
  std::size_t row = 0;
  while (row < kFRowLimits.size() && rows_used > kFRowLimits[row]) ++row;
  const auto& c = table[row];
  if (f_stat < c[0]) return kFProbabilities[0];
  for (std::size_t j = 1; j < c.size(); ++j) {
    if (f_stat < c[j]) {
      return kFProbabilities[j - 1] +
             (f_stat - c[j - 1]) / (c[j] - c[j - 1]) * (kFProbabilities[j] - kFProbabilities[j - 1]);
    }
  }
  return kFProbabilities.back();
}

double DfRhoPValue(int deterministic_case, double rho, int n, int period) {
  // The case becomes an array index below, and a negative one would turn into a huge unsigned
  // value.
  if (deterministic_case < kZeroMeanCase || deterministic_case > kTrendCase) return nuv::kOrdinaryMissing;
  return SurfaceValue(kRhoSurfaces[static_cast<std::size_t>(deterministic_case)], rho, n, period);
}

double DfTauPValue(int deterministic_case, double tau, int n, int period) {
  if (deterministic_case < kZeroMeanCase || deterministic_case > kTrendCase) return nuv::kOrdinaryMissing;
  return SurfaceValue(kTauSurfaces[static_cast<std::size_t>(deterministic_case)], tau, n, period);
}

int UnitRootPValue(int rows_used, int deterministic_case, UnitRootResult& result) {
  if (rows_used < 0 || deterministic_case < kZeroMeanCase || deterministic_case > kTrendCase) return -1;
  const auto c = static_cast<std::size_t>(deterministic_case);
  int status = 0;
  if (!CappedPValue(kRhoSurfaces[c], result.rho, rows_used, result.rho_pvalue)) status |= kRhoFailedBit;
  if (!CappedPValue(kTauSurfaces[c], result.tau, rows_used, result.tau_pvalue)) status |= kTauFailedBit;
  // A missing F p-value does not show in the status, which is 3 when both rho and tau fail.
  result.f_table_pvalue = DickeyFullerFTablePValue(result.f_stat, rows_used, deterministic_case);
  return status;
}

}  // namespace kestrel
