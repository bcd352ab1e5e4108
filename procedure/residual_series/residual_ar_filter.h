#pragma once
// The autoregressive error filter of the residual series: the exact
// whitening of the fitted AR process (estimation/ar_transform.h) run over
// the structural residuals of a BY group, one row (the residual and 1) at a
// time.
#include <span>

#include "estimation/ar_transform.h"
#include "procedure/residual_series/residual_series.h"

namespace kestrel {

class ResidualArFilter {
 public:
  // The fitted lags (ascending) and coefficients (module sign convention).
  void Configure(std::span<const int> lags, std::span<const double> coefficients);
  // Starts a pass over the group; false when the polynomial is not
  // stationary (the filter then does not run).
  bool Start();
  // The whitened residual of the next row, with its variance factor; a
  // missing row only advances the filter.
  FilteredRow Filter(double residual, bool missing);

 private:
  static constexpr int kRowLength = 2;  // the residual and the constant 1
  ArRowTransform transform_;
  double in_[kRowLength] = {0, 1};
  double out_[kRowLength] = {0, 0};
};

}  // namespace kestrel
