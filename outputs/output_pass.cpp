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

// The limits the pass writes and their t quantiles: a limit whose quantile
// cannot be had is left out for the whole pass, with a note.
struct OutputLimitQuantiles {
  bool individual = false;
  bool mean = false;
  double t_individual = 0.0;
  double t_mean = 0.0;
  double s2 = 0.0;  // the error variance of the fit
};

OutputLimitQuantiles ChooseLimitQuantiles(const OutputPassModel& model, const OutputPassRequest& request,
                                          OutputPassNotes& notes) {
  OutputLimitQuantiles limits;
  limits.individual = request.prediction_limits && model.error_df > 0;
  limits.mean = request.mean_limits && model.error_df > 0;
  limits.s2 = model.error_df > 0 ? model.sse / model.error_df : 0.0;
  if (limits.individual) {
    limits.t_individual = TwoSidedTQuantile(request.alpha_individual, model.error_df);
    if (!(limits.t_individual > 0.0)) {
      limits.individual = false;
      notes.individual_quantile_failed = true;
    }
  }
  if (limits.mean) {
    limits.t_mean = TwoSidedTQuantile(request.alpha_mean, model.error_df);
    if (!(limits.t_mean > 0.0)) {
      limits.mean = false;
      notes.mean_quantile_failed = true;
    }
  }
  return limits;
}

// What one observation gives the later steps of its row.
struct OutputRowValues {
  bool x_missing = false;
  bool y_missing = false;
  double xb = 0.0;  // x'b (with the ARCH-in-mean term), missing with x
  double u = 0.0;   // the structural residual, missing with x or y
  OutputVarianceStep step;
  bool transformed = false;  // `out` holds the AR transformation of the row
  bool unestimable = false;  // a column the fit never saw is nonzero: no prediction
};

// The pass over the group's observations: what is carried from row to row
// (the AR filter's prediction and its variance factor, the regressor rows
// of the last lags, the TRANSFORM= values a missing value poisoned) and the
// steps each row goes through.
class OutputRowPass {
 public:
  OutputRowPass(const OutputPassModel& model, const OutputPassRequest& request,
                const OutputLimitQuantiles& limits, OutputArFilter* filter, OutputPassIo& io,
                std::span<double> row, OutputVarianceStage* variance)
      : missing_(MissingValue()),
        model_(model),
        request_(request),
        limits_(limits),
        filter_(filter),
        io_(io),
        row_(row),
        variance_(variance),
        columns_(model.coefficients.size()),
        ar_(!model.ar_lags.empty()),
        // Without error degrees of freedom an AR model has no fit to predict from.
        no_ar_fit_(ar_ && model.error_df < 1),
        filter_running_(ar_ && !no_ar_fit_ && filter != nullptr && filter->Start()),
        // The mean part of the prediction variance is g' Omega g with g the
        // derivative of P = x'b + the AR prediction of y - x'b with respect
        // to b: the AR-filtered regressors, in both procedures.
        filtered_regressors_(limits.individual && ar_ && filter_running_),
        ring_(filtered_regressors_ ? (ar_ ? model.ar_lags.back() : 0) : 0, columns_),
        x_(columns_, 0.0),
        x_prediction_(columns_, 0.0),
        x_filtered_(columns_, 0.0),
        transforms_(sizes::Count(request.transform_count)),
        in_(transforms_ + 2, 0.0),
        out_(transforms_ + 2, 0.0),
        poisoned_(transforms_, TransformPoison::kNone),
        transform_values_(std::span<double>(in_).subspan(2)),
        computed_(row.first(sizes::Count(request.computed_end))) {}

  void Run(OutputPassNotes& notes) {
    if (variance_ != nullptr) variance_->Start();
    nu_ = filter_running_ ? filter_->Prediction() : 0.0;
    v_ = filter_running_ ? filter_->PredictionVariance() : 1.0;
    for (;;) {
      double y = 0.0;
      std::int32_t index = 0;
      if (!ReadRow(y, index)) break;
      if (!no_ar_fit_) FillRow(y, index, notes);
      if (!io_.WriteRow()) {
        notes.write_failed = true;
        break;
      }
      ++notes.rows_written;
    }
  }

 private:
  // Clears the row's computed elements and reads the next observation; false
  // at the end of the group.
  bool ReadRow(double& y, std::int32_t& index) {
    std::fill(computed_.begin(), computed_.end(), missing_);
    y = missing_;
    std::fill(transform_values_.begin(), transform_values_.end(), missing_);
    if (!io_.NextRow(x_, y, transform_values_)) return false;
    index = read_++ - model_.leading_rows;
    if (request_.series && index >= 0) io_.FillSeries(index, row_);
    if (model_.noint && columns_ > 0) x_[0] = 0.0;
    return true;
  }

  void FillRow(double y, std::int32_t index, OutputPassNotes& notes) {
    OutputRowValues r = PredictMean(y, index);
    r.unestimable = !r.x_missing && UsesUnfittedColumn(notes);
    // The filter learns nothing from a row whose residual is not estimable.
    if (r.unestimable) r.u = missing_;
    TransformRow(r);
    if (!r.x_missing && !r.unestimable) WritePredictionsAndLimits(r);
    if (!r.unestimable) WriteResiduals(r);
    // The filter's prediction for the next row, and this row's regressors
    // for the filtered regressors of the rows after it.
    if (filter_running_) {
      nu_ = filter_->Prediction();
      v_ = filter_->PredictionVariance();
    }
    if (!ring_.empty())
      ring_.Push((r.x_missing || r.y_missing || r.unestimable) ? std::span<const double>(x_prediction_)
                                                               : std::span<const double>(x_));
  }

  // The conditional variance's step and x'b with the residual. The
  // conditional variance steps over every observation after the leading
  // ones; a step that fails leaves CEV and CPEV missing.
  OutputRowValues PredictMean(double y, std::int32_t index) {
    namespace el = output_element;
    OutputRowValues r;
    r.x_missing = AnyNaN(x_) != 0;
    r.y_missing = IsNonFinite(y);
    if (variance_ != nullptr && index >= 0) r.step = variance_->Step(x_, y, io_.HeteroValues());
    if (r.step.valid && request_.variance_elements) {
      row_[el::kCev] = r.step.variance;
      row_[el::kCpev] = r.step.prediction;
    }
    r.xb = r.x_missing ? missing_ : DotProduct(x_, model_.coefficients);
    if (r.step.valid && !r.x_missing && !IsNonFinite(r.step.mean_term)) r.xb += r.step.mean_term;
    r.u = (r.x_missing || r.y_missing) ? missing_ : y - model_.centre - r.xb;
    return r;
  }

  // True when a column the fit never saw is nonzero on the row; counts the
  // row for the first such column.
  bool UsesUnfittedColumn(OutputPassNotes& notes) const {
    const std::span<const std::int32_t> unfitted = model_.unfitted_columns;
    for (std::size_t k = 0; k < unfitted.size(); ++k) {
      const auto column = static_cast<std::size_t>(unfitted[k]);
      if (column < x_.size() && x_[column] != 0.0) {
        ++notes.unestimable_rows[k];
        return true;
      }
    }
    return false;
  }

  // The AR transformation of [u, 1, TRANSFORM values]; a missing TRANSFORM=
  // value enters as 0 and poisons what it reaches.
  void TransformRow(OutputRowValues& r) {
    if (!r.x_missing && !r.y_missing && !r.unestimable) {
      in_[0] = r.u;
      in_[1] = 1.0;
      for (std::size_t i = 0; i < transforms_; ++i) {
        if (IsNonFinite(transform_values_[i])) {
          transform_values_[i] = 0.0;
          poisoned_[i] = ar_ ? TransformPoison::kFromThisRowOn : TransformPoison::kThisRowOnly;
        }
      }
      if (filter_running_) {
        filter_->Transform(in_, out_);
        r.transformed = true;
      } else if (!ar_) {
        std::copy(in_.begin(), in_.end(), out_.begin());
        r.transformed = true;
      }
    } else if (filter_running_) {
      filter_->Skip();
    }
  }

  void WritePredictionsAndLimits(const OutputRowValues& r) {
    namespace el = output_element;
    row_[el::kPredictedM] = r.xb;
    // After a gap, the AR part comes from the filter that carries each
    // row's own variance, the one CPEV comes from, so that P and its
    // limits belong to one predictor.
    const bool exact = filter_running_ && r.step.valid && r.step.residual_predicted &&
                       !IsNonFinite(r.step.residual_prediction);
    row_[el::kPredicted] = exact                                  ? r.xb + r.step.residual_prediction
                           : filter_running_ && !IsNonFinite(nu_) ? r.xb + nu_
                                                                  : r.xb;
    double q = 0.0;
    if (limits_.mean || limits_.individual) q = QuadraticForm(model_.covariance, x_);
    if (limits_.mean && ValidForm(q) && v_ >= 0.0) {
      const double w = limits_.t_mean * std::sqrt(q);
      row_[el::kLclm] = r.xb - w;
      row_[el::kUclm] = r.xb + w;
    }
    if (!limits_.individual) return;
    const double q_filtered = filtered_regressors_ ? FilteredRegressorForm() : q;
    if (ValidForm(q_filtered) && v_ >= 0.0) {
      // With a conditional variance the prediction's own variance is the
      // conditional prediction-error variance of the row.
      const bool conditional = r.step.valid && !IsNonFinite(r.step.prediction) && r.step.prediction > 0.0;
      const double w = limits_.t_individual *
                       std::sqrt((conditional ? r.step.prediction : limits_.s2 * v_) + q_filtered);
      row_[el::kLcl] = row_[el::kPredicted] - w;
      row_[el::kUcl] = row_[el::kPredicted] + w;
    }
  }

  // The covariance's quadratic form at the AR-filtered regressors
  // x(t) + sum phi_l x(t - l).
  double FilteredRegressorForm() {
    std::fill(x_prediction_.begin(), x_prediction_.end(), 0.0);
    for (std::size_t j = 0; j < model_.ar_lags.size(); ++j) {
      const std::span<const double> back = ring_.Back(model_.ar_lags[j]);
      const double phi = model_.ar_coefficients[j];
      for (std::size_t i = 0; i < columns_; ++i) x_prediction_[i] -= phi * back[i];
    }
    for (std::size_t i = 0; i < columns_; ++i) x_filtered_[i] = x_[i] - x_prediction_[i];
    return QuadraticForm(model_.covariance, x_filtered_);
  }

  void WriteResiduals(const OutputRowValues& r) {
    namespace el = output_element;
    if (r.transformed) {
      row_[el::kResidual] = out_[0];
      row_[el::kResidualM] = r.u;
      row_[el::kConstant] = out_[1];
      for (std::size_t i = 0; i < transforms_; ++i) {
        row_[sizes::Count(request_.first_transform) + i] = poisoned_[i] != TransformPoison::kNone
                                                               ? missing_
                                                               : out_[2 + i];
        if (poisoned_[i] == TransformPoison::kThisRowOnly) poisoned_[i] = TransformPoison::kNone;
      }
    } else if (!r.x_missing && !r.y_missing) {
      row_[el::kResidualM] = r.u;
    }
  }

  const double missing_;
  const OutputPassModel& model_;
  const OutputPassRequest& request_;
  const OutputLimitQuantiles limits_;
  OutputArFilter* filter_;
  OutputPassIo& io_;
  std::span<double> row_;
  OutputVarianceStage* variance_;
  const std::size_t columns_;
  const bool ar_;
  const bool no_ar_fit_;
  const bool filter_running_;
  const bool filtered_regressors_;
  OutputRegressorRing ring_;
  std::vector<double> x_;
  std::vector<double> x_prediction_;  // -sum phi_l x(t - l) of the last row that formed it
  std::vector<double> x_filtered_;
  const std::size_t transforms_;
  std::vector<double> in_;
  std::vector<double> out_;
  std::vector<TransformPoison> poisoned_;
  std::span<double> transform_values_;
  std::span<double> computed_;
  double nu_ = 0.0;  // the filter's prediction of the row's first value
  double v_ = 1.0;   // and its variance factor
  std::int32_t read_ = 0;
};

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
  KESTREL_ASSERT(model.covariance.size() >= PackedSize(static_cast<int>(model.coefficients.size())));
  KESTREL_ASSERT(row.size() >= sizes::Count(request.computed_end));
  KESTREL_ASSERT(model.ar_lags.size() == model.ar_coefficients.size());
  OutputPassNotes notes;
  notes.unestimable_rows.assign(model.unfitted_columns.size(), 0);
  const OutputLimitQuantiles limits = ChooseLimitQuantiles(model, request, notes);
  OutputRowPass pass(model, request, limits, filter, io, row, variance);
  pass.Run(notes);
  return notes;
}

}  // namespace kestrel
