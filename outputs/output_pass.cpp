#include "outputs/output_pass.h"

#include <algorithm>
#include <cmath>

#include "distributions/quantiles.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

constexpr double kSmallestOutputAlpha = 0.0001;
constexpr double kLargestOutputAlpha = 0.9999;
// A level counts as below the smallest only by more than rounding.
constexpr double kAlphaRoundingSlack = machine::kUnitRoundoffDecimal;

// What a TRANSFORM= value that was missing does to its filtered values: under
// AR errors the filter carries it into every later row; without them only
// the row it was read in is missing.
enum class TransformPoison : std::uint8_t { kNone, kFromThisRowOn, kThisRowOnly };

// The regressor rows of the last largest-lag observations, for the
// AR-filtered regressors of the prediction limits.
class OutputRegressorRing {
 public:
  OutputRegressorRing(std::int32_t places, std::size_t width)
      : width_(width), values_(sizes::Count(places) * width, 0.0), places_(places) {}
  bool empty() const { return places_ == 0; }
  // The row `lag` observations back (1 <= lag <= places).
  std::span<const double> Back(std::int32_t lag) const {
    std::int32_t at = position_ - lag;
    if (at < 0) at += places_;
    return std::span<const double>(values_).subspan(sizes::Count(at) * width_, width_);
  }
  void Push(std::span<const double> row) {
    if (places_ == 0) return;
    std::copy_n(row.begin(), width_,
                values_.begin() + static_cast<std::ptrdiff_t>(sizes::Count(position_) * width_));
    if (++position_ == places_) position_ = 0;
  }

 private:
  std::size_t width_;
  std::vector<double> values_;
  std::int32_t places_;
  std::int32_t position_ = 0;
};

bool ValidForm(double q) { return !IsNonFinite(q) && q >= 0.0; }

double QuadraticForm(std::span<const double> covariance, std::span<const double> x) {
  double q = 0.0;
  PackedQuadraticForm(covariance, static_cast<int>(x.size()), x, 1, std::span<double>(&q, 1), {}, false);
  return q;
}

}  // namespace

double TwoSidedTQuantile(double alpha, std::int32_t df) {
  if (df <= 0) return -1.0;
  const double f = FQuantile(alpha, 1.0, static_cast<double>(df));
  return f > 0.0 ? std::sqrt(f) : -1.0;
}

double ClampOutputAlpha(double alpha, bool& changed) {
  changed = false;
  if (alpha > kLargestOutputAlpha) {
    changed = true;
    return kLargestOutputAlpha;
  }
  if (kSmallestOutputAlpha - alpha > kAlphaRoundingSlack || std::isnan(alpha)) {
    changed = true;
    return kSmallestOutputAlpha;
  }
  return alpha;
}

OutputPassNotes RunOutputPass(const OutputPassModel& model, const OutputPassRequest& request,
                              OutputArFilter* filter, OutputPassIo& io, std::span<double> row,
                              OutputVarianceStage* variance) {
  namespace el = output_element;
  OutputPassNotes notes;
  const double missing = MissingValue();
  const std::size_t columns = model.coefficients.size();
  KESTREL_ASSERT(model.covariance.size() >= PackedSize(static_cast<int>(columns)));
  KESTREL_ASSERT(row.size() >= sizes::Count(request.computed_end));
  KESTREL_ASSERT(model.ar_lags.size() == model.ar_coefficients.size());
  const bool ar = !model.ar_lags.empty();
  // Without error degrees of freedom an AR model has no fit to predict from.
  const bool no_ar_fit = ar && model.error_df < 1;

  bool individual = request.prediction_limits && model.error_df > 0;
  bool mean = request.mean_limits && model.error_df > 0;
  const double s2 = model.error_df > 0 ? model.sse / model.error_df : 0.0;
  double t_individual = 0.0;
  double t_mean = 0.0;
  if (individual) {
    t_individual = TwoSidedTQuantile(request.alpha_individual, model.error_df);
    if (!(t_individual > 0.0)) {
      individual = false;
      notes.individual_quantile_failed = true;
    }
  }
  if (mean) {
    t_mean = TwoSidedTQuantile(request.alpha_mean, model.error_df);
    if (!(t_mean > 0.0)) {
      mean = false;
      notes.mean_quantile_failed = true;
    }
  }

  const bool filter_running = ar && !no_ar_fit && filter != nullptr && filter->Start();
  const std::int32_t largest_lag = ar ? model.ar_lags.back() : 0;
  const bool filtered_regressors = individual && ar && model.filter_regressors_in_limits && filter_running;
  OutputRegressorRing ring(filtered_regressors ? largest_lag : 0, columns);
  std::vector<double> x(columns, 0.0);
  std::vector<double> x_prediction(columns, 0.0);  // -sum phi_l x(t - l) of the last row that formed it
  std::vector<double> x_filtered(columns, 0.0);
  const auto transforms = sizes::Count(request.transform_count);
  std::vector<double> in(transforms + 2, 0.0);
  std::vector<double> out(transforms + 2, 0.0);
  std::vector<TransformPoison> poisoned(transforms, TransformPoison::kNone);
  const std::span<double> transform_values = std::span<double>(in).subspan(2);

  if (variance != nullptr) variance->Start();
  double nu = filter_running ? filter->Prediction() : 0.0;
  double v = filter_running ? filter->PredictionVariance() : 1.0;
  std::int32_t read = 0;
  const std::span<double> computed = row.first(sizes::Count(request.computed_end));

  for (;;) {
    std::fill(computed.begin(), computed.end(), missing);
    double y = missing;
    std::fill(transform_values.begin(), transform_values.end(), missing);
    if (!io.NextRow(x, y, transform_values)) break;
    const std::int32_t index = read++ - model.leading_rows;
    if (request.series && index >= 0) io.FillSeries(index, row);
    if (model.noint && columns > 0) x[0] = 0.0;

    const bool x_missing = AnyNaN(x) != 0;
    const bool y_missing = IsNonFinite(y);
    if (no_ar_fit) {
      if (!io.WriteRow()) {
        notes.write_failed = true;
        break;
      }
      ++notes.rows_written;
      continue;
    }
    // The conditional variance steps over every observation after the
    // leading ones; a step that fails leaves CEV and CPEV missing.
    OutputVarianceStep step;
    if (variance != nullptr && index >= 0) step = variance->Step(x, y, io.HeteroValues());
    if (step.valid && request.variance_elements) {
      row[el::kCev] = step.variance;
      row[el::kCpev] = step.prediction;
    }
    double xb = x_missing ? missing : DotProduct(x, model.coefficients);
    if (step.valid && !x_missing && !IsNonFinite(step.mean_term)) xb += step.mean_term;
    const double u = (x_missing || y_missing) ? missing : y - model.centre - xb;

    // The AR transformation of [u, 1, TRANSFORM values].
    bool transformed = false;
    if (!x_missing && !y_missing) {
      in[0] = u;
      in[1] = 1.0;
      for (std::size_t i = 0; i < transforms; ++i) {
        if (IsNonFinite(transform_values[i])) {
          transform_values[i] = 0.0;
          poisoned[i] = ar ? TransformPoison::kFromThisRowOn : TransformPoison::kThisRowOnly;
        }
      }
      if (filter_running) {
        filter->Transform(in, out);
        transformed = true;
      } else if (!ar) {
        std::copy(in.begin(), in.end(), out.begin());
        transformed = true;
      }
    } else if (filter_running) {
      filter->Skip();
    }

    if (!x_missing) {
      row[el::kPredictedM] = xb;
      row[el::kPredicted] = filter_running && !IsNonFinite(nu) ? xb + nu : xb;
      double q = 0.0;
      if (mean || individual) q = QuadraticForm(model.covariance, x);
      if (mean && ValidForm(q) && v >= 0.0) {
        const double w = t_mean * std::sqrt(q);
        row[el::kLclm] = xb - w;
        row[el::kUclm] = xb + w;
      }
      if (individual) {
        double q_filtered = q;
        if (filtered_regressors) {
          std::fill(x_prediction.begin(), x_prediction.end(), 0.0);
          for (std::size_t j = 0; j < model.ar_lags.size(); ++j) {
            const std::span<const double> back = ring.Back(model.ar_lags[j]);
            const double phi = model.ar_coefficients[j];
            for (std::size_t i = 0; i < columns; ++i) x_prediction[i] -= phi * back[i];
          }
          for (std::size_t i = 0; i < columns; ++i) x_filtered[i] = x[i] - x_prediction[i];
          q_filtered = QuadraticForm(model.covariance, x_filtered);
        }
        if (ValidForm(q_filtered) && v >= 0.0) {
          // With a conditional variance the prediction's own variance is
          // the conditional prediction-error variance of the row.
          const bool conditional = step.valid && !IsNonFinite(step.prediction) && step.prediction > 0.0;
          const double w = t_individual * std::sqrt((conditional ? step.prediction : s2 * v) + q_filtered);
          row[el::kLcl] = row[el::kPredicted] - w;
          row[el::kUcl] = row[el::kPredicted] + w;
        }
      }
    }
    if (transformed) {
      row[el::kResidual] = out[0];
      row[el::kResidualM] = u;
      row[el::kConstant] = out[1];
      for (std::size_t i = 0; i < transforms; ++i) {
        row[sizes::Count(request.first_transform) + i] = poisoned[i] != TransformPoison::kNone ? missing
                                                                                               : out[2 + i];
        if (poisoned[i] == TransformPoison::kThisRowOnly) poisoned[i] = TransformPoison::kNone;
      }
    } else if (!x_missing && !y_missing) {
      row[el::kResidualM] = u;
    }
    if (filter_running) {
      nu = filter->Prediction();
      v = filter->PredictionVariance();
    }
    if (!ring.empty())
      ring.Push((x_missing || y_missing) ? std::span<const double>(x_prediction)
                                         : std::span<const double>(x));
    if (!io.WriteRow()) {
      notes.write_failed = true;
      break;
    }
    ++notes.rows_written;
  }
  return notes;
}

}  // namespace kestrel
