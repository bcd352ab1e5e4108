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
  void AddTransformedResidual(double transformed, double response);
  // A used row: its innovation and variance.
  void AddUsedRow(double e, double h) {
    const double z2 = e * e / h;
    sse_ += e * e;
    z3_ += z2 * e / std::sqrt(h);
    z4_ += z2 * z2;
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

}  // namespace kestrel::variance
