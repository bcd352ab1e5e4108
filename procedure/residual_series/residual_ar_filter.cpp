#include "procedure/residual_series/residual_ar_filter.h"

#include "kernels/vector_kernels.h"

namespace kestrel {

namespace {
// Every value the exact transform gives, the standardized prediction errors
// of the first rows as much as the plain filter's innovations later, has
// the innovation variance: relative to it, the variance factor of a
// whitened residual is 1. (The prediction variance of the row, h, has
// already divided the early rows; dividing by it again would shrink them
// twice.)
constexpr double kWhitenedVarianceFactor = 1.0;
}  // namespace

void ResidualArFilter::Configure(std::span<const int> lags, std::span<const double> coefficients) {
  transform_.Configure(lags, coefficients, kRowLength);
}

bool ResidualArFilter::Start() { return transform_.Start() == 0; }

FilteredRow ResidualArFilter::Filter(double residual, bool missing) {
  if (missing) {
    transform_.SkipMissingRow();
    return FilteredRow{MissingValue(), kWhitenedVarianceFactor};
  }
  in_[0] = residual;
  in_[1] = 1.0;
  transform_.TransformRow(in_, out_);
  return FilteredRow{out_[0], kWhitenedVarianceFactor};
}

}  // namespace kestrel
