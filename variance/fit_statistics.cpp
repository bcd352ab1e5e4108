#include "variance/fit_statistics.h"

#include <cmath>

#include "kernels/vector_kernels.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

void FitStatisticsAccumulator::AddTransformedResidual(double transformed, double response) {
  const double a = std::abs(transformed);
  mae_sum_ += a;
  ++mae_count_;
  if (a < kSquareLimit * std::abs(response)) {
    mape_sum_ += a / std::abs(response);
    ++mape_count_;
  }
}

FitStatistics FitStatisticsAccumulator::Finish(std::int64_t used, double sum_standardized_squares,
                                               bool final_statistics) const {
  const double missing = MissingValue();
  FitStatistics f;
  f.used = used;
  f.mae = mae_count_ > 0 ? mae_sum_ / static_cast<double>(mae_count_) : missing;
  f.mape = mape_count_ > 0 ? 100 * mape_sum_ / static_cast<double>(mape_count_) : missing;
  if (!final_statistics) {
    f.sse = f.mse = f.skewness = f.kurtosis = missing;
    return f;
  }
  const double n = static_cast<double>(used);
  f.sse = sse_;
  // No used row leaves nothing to divide: MSE 0, the moments missing.
  f.mse = used > 0 ? sse_ / n : 0.0;
  const double b = used > 0 ? sum_standardized_squares / n : 0.0;
  if (!(b > kTinyPositive)) {
    f.skewness = f.kurtosis = missing;
  } else {
    f.skewness = (z3_ / n) / (b * std::sqrt(b));
    f.kurtosis = (z4_ / n) / (b * b);
  }
  return f;
}

}  // namespace kestrel::variance
