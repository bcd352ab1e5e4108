#pragma once
// The fit statistics of one likelihood pass, accumulated row by row.
//   MAE   sum |a| / count, a the AR-transformed residual
//   MAPE  100 sum |a| / |y| / count (rows with a < kSquareLimit |y|)
//   SSE   sum e^2 over the used rows; MSE = SSE / n (0 when n = 0)
//   skewness (sum z^3 / n) / B^1.5, kurtosis (sum z^4 / n) / B^2, with
//   z = e / sqrt h and B = (sum e^2 / h) / n; missing when B <= kTinyPositive
//   (or n = 0)
#include <cmath>
#include <cstdint>
#include <span>

#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

struct FitStatistics {
  std::int64_t used = 0;  // n
  double sse = 0;
  double mse = 0;
  double mae = 0;
  double mape = 0;
  double skewness = 0;
  double kurtosis = 0;
};

class FitStatisticsAccumulator {
 public:
  void Reset() { *this = FitStatisticsAccumulator(); }
  // Inline: the likelihood pass calls it on every row.
  void AddTransformedResidual(double transformed, double response) {
    const double a = std::abs(transformed);
    mae_sum_ += a;
    ++mae_count_;
    if (a < kSquareLimit * std::abs(response)) {
      mape_sum_ += a / std::abs(response);
      ++mape_count_;
    }
  }
  // A used row: its innovation and variance.
  void AddUsedRow(double e, double h) {
    const double z2 = e * e / h;
    sse_ += e * e;
    z3_ += z2 * e / std::sqrt(h);
    z4_ += z2 * z2;
  }
  // The sums of MAE and MAPE so far, for a pass that adds a block of rows in
  // vector lanes of its own (the same sums, added to in the same order).
  struct ResidualSums {
    double mae_sum = 0;
    std::int64_t mae_count = 0;
    double mape_sum = 0;
    std::int64_t mape_count = 0;
  };
  ResidualSums ResidualSumsSoFar() const { return {mae_sum_, mae_count_, mape_sum_, mape_count_}; }
  void SetResidualSums(const ResidualSums& sums) {
    mae_sum_ = sums.mae_sum;
    mae_count_ = sums.mae_count;
    mape_sum_ = sums.mape_sum;
    mape_count_ = sums.mape_count;
  }
  // MAE and MAPE are written on every evaluation; the rest with `final_statistics`.
  FitStatistics Finish(std::int64_t used, double sum_standardized_squares, bool final_statistics) const;

 private:
  double mae_sum_ = 0;
  std::int64_t mae_count_ = 0;
  double mape_sum_ = 0;
  std::int64_t mape_count_ = 0;
  double sse_ = 0;
  double z3_ = 0;
  double z4_ = 0;
};

// AIC = 2(f + m), SBC = 2f + m ln N, HQC = 2f + 2m ln ln N (missing unless
// N > 1), with f = -log L and m the parameter count for degrees of freedom;
// all missing when N <= 0 or |f| is not below 8.988465674311579e307.
struct InformationCriteria {
  double aic = 0;
  double sbc = 0;
  double hqc = 0;
};
InformationCriteria ComputeInformationCriteria(double objective, std::int64_t used, std::int32_t parameters);

// The level the expected conditional variance settles at, for symmetric
// standardised innovations: c / (1 - w) with w the sum of the GARCH
// coefficients and of each ARCH lag's expected weight (alpha; alpha + psi/2
// for TGARCH; alpha (1 + psi^2) for PGARCH with lambda = 1) and c omega
// (plus the sum of alpha psi^2 for QGARCH). Missing when 1 - w is not above
// 1.110223024625157e-13, for PGARCH with lambda other than 1 (no closed
// form) or a lag with |psi| >= 1, and for models without omega, EGARCH,
// integrated and ARCH-in-mean models.
double UnconditionalVariance(const VarianceModelSettings& settings, std::span<const double> parameters);

}  // namespace kestrel::variance
