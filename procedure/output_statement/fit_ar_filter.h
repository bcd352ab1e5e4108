#pragma once
// The OUTPUT pass's AR filter for a fit with autoregressive errors: the
// exact AR transformation (estimation/ar_transform.h, constant innovation
// variance) over rows [u, 1, TRANSFORM values].
#include <span>

#include "estimation/ar_transform.h"
#include "outputs/output_pass.h"

namespace kestrel {

class FitArFilter final : public OutputArFilter {
 public:
  // The fitted lags (ascending), coefficients (module sign convention) and
  // the length of the rows the pass transforms (2 + TRANSFORM= count).
  FitArFilter(std::span<const int> lags, std::span<const double> coefficients, int row_length) {
    transform_.Configure(lags, coefficients, row_length);
  }
  bool Start() override { return transform_.Start() == 0; }
  void Transform(std::span<const double> in, std::span<double> out) override {
    transform_.TransformRow(in, out);
  }
  void Skip() override { transform_.SkipMissingRow(); }
  double Prediction() const override { return transform_.Prediction(0); }
  double PredictionVariance() const override { return transform_.PredictionVariance(); }

 private:
  ArRowTransform transform_;
};

}  // namespace kestrel
