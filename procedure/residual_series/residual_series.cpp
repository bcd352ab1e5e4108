#include "procedure/residual_series/residual_series.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/vector_kernels.h"

namespace kestrel {

namespace {

// Where each part of a GARCH-family parameter vector starts.
struct ParameterPositions {
  std::int32_t ar = 0;
  std::int32_t constant = -1;  // -1: no variance constant
  std::int32_t arch = 0;
  std::int32_t garch = 0;
  std::int32_t arch_in_mean = -1;
  std::int32_t startup = -1;
  std::int32_t hetero = 0;
};

ParameterPositions PositionsOf(const ResidualSeriesModel& m, std::int32_t coefficients) {
  const VarianceType& t = m.variance_type;
  ParameterPositions p;
  std::int32_t at = coefficients;
  p.ar = at;
  at += static_cast<std::int32_t>(m.ar_lags.size());
  if (m.garch) {
    if (!t.no_constant) p.constant = at++;
    p.arch = at;
    at += m.arch_count;
    if (t.QuadraticLike()) at += m.arch_count;
    p.garch = at;
    at += m.garch_count;
    if (t.egarch || t.power) ++at;
    if (m.arch_in_mean) p.arch_in_mean = at++;
    // The EGARCH start-up value follows the ARCH-in-mean coefficient
    // directly; the other types count the degrees of freedom first.
    if (m.student_t && !t.egarch) ++at;
    if (m.startup_parameter) p.startup = at++;
    if (m.student_t && t.egarch) ++at;
  }
  p.hetero = at;
  return p;
}

double Power(double x, int k) {
  double result = x;
  for (int i = 1; i < k; ++i) result *= x;
  return result;
}

double ArchMeanTerm(int form, double h) {
  if (form == arch_mean_form::kLog) return std::log(h);
  if (form == arch_mean_form::kLinear) return h;
  return std::sqrt(h);
}

// The autoregressive residuals of the last observations, oldest overwritten.
class ResidualRing {
 public:
  explicit ResidualRing(std::int32_t places) : values_(static_cast<std::size_t>(places), 0.0) {}
  std::int32_t position() const { return position_; }
  // The residual `lag` observations before the current one.
  double Back(std::int32_t lag) const {
    const auto size = static_cast<std::int32_t>(values_.size());
    if (lag < 1 || lag > size) return MissingValue();
    return values_[static_cast<std::size_t>(((position_ - lag) % size + size) % size)];
  }
  void Push(double value) {
    if (values_.empty()) return;
    values_[static_cast<std::size_t>(position_)] = value;
    position_ = (position_ + 1) % static_cast<std::int32_t>(values_.size());
  }

 private:
  std::vector<double> values_;
  std::int32_t position_ = 0;
};

}  // namespace

ResidualSeriesCounts ComputeResidualSeriesWith(const ResidualSeriesModel& model, ResidualSeriesStages& stages,
                                               int kind, bool skip_missing, std::span<double> series,
                                               std::span<double> moments, std::int32_t row_width) {
  const double missing = MissingValue();
  std::fill(moments.begin(), moments.end(), 0.0);

  // Under NOINT with the AR filter and a GARCH part the estimation keeps a
  // zero intercept coefficient in front: the recursion reads the vector so.
  const bool lead_zero = model.noint && model.ar_filter && model.garch;
  std::vector<double> parameters;
  if (lead_zero) parameters.push_back(0.0);
  parameters.insert(parameters.end(), model.parameters.begin(), model.parameters.end());
  const std::int32_t k = model.coefficient_count + (lead_zero ? 1 : 0);
  const std::int32_t first = model.noint && !lead_zero ? 1 : 0;
  const std::span<const double> all(parameters);
  const std::span<const double> b = all.first(static_cast<std::size_t>(k));
  const ParameterPositions at = PositionsOf(model, k);
  const std::int32_t hetero_values = model.garch && model.garch_hetero_values > 0
                                         ? model.garch_hetero_values
                                         : std::max(model.hetero_count - 1, 0);

  const bool passthrough = (kind == residual_kind::kResponse || kind == residual_kind::kStructural) &&
                           !model.ar_filter;
  const bool recursion = model.garch && model.estimated && !passthrough;

  // Pre-sample values and the AR coefficients of the innovations.
  std::int32_t largest_ar_lag = 0;
  for (std::int32_t lag : model.ar_lags) largest_ar_lag = std::max(largest_ar_lag, lag);
  ResidualRing ring(recursion ? largest_ar_lag : 0);
  double delta = 0;
  // A recursion whose pre-sample cannot be formed leaves every variance,
  // and so every standardized residual, missing.
  const bool variances = recursion && stages.StartVarianceRecursion();
  if (recursion && at.arch_in_mean >= 0) delta = all[static_cast<std::size_t>(at.arch_in_mean)];

  const HeteroVarianceModel hetero{
      model.parameters.first(static_cast<std::size_t>(model.coefficient_count)),
      model.parameters.subspan(
          std::min(model.parameters.size(), static_cast<std::size_t>(at.hetero - (lead_zero ? 1 : 0))),
          static_cast<std::size_t>(std::max(model.hetero_count, 0))),
      model.hetero_link,
      model.noint,
      model.hetero_xbeta,
      model.hetero_noconst};

  stages.StartRows();
  bool filter_running = false;
  if (!passthrough && (model.error_df_positive || model.ar_lags.empty())) {
    filter_running = stages.StartArFilter();
  }

  std::vector<double> row(static_cast<std::size_t>(std::max(row_width, first + k + 1 + hetero_values)));
  ResidualSeriesCounts counts;
  while (stages.NextRow(row)) {
    row[0] = model.noint ? 0.0 : 1.0;
    const double y = row[static_cast<std::size_t>(first + k)];
    const std::span<const double> x(row.data() + first, static_cast<std::size_t>(k));
    const std::span<double> h_values(row.data() + first + k + 1, static_cast<std::size_t>(hetero_values));
    const bool x_missing = AnyNaN(x) != 0;
    const bool y_missing = IsNonFinite(y);
    const bool hetero_missing = AnyNaN(h_values) != 0;
    const bool row_missing = x_missing || y_missing;

    double xb = row_missing ? missing : DotProduct(x, b);
    const double structural = row_missing ? missing : y - model.centre - xb;
    double standardized = missing;
    double mean_residual = missing;
    double final_residual = missing;

    if (!passthrough) {
      if (recursion) {
        // The recursion finds the HETERO values right after the response's
        // place in the likelihood's row (its coefficients, the response);
        // x and y have been read.
        std::memmove(row.data() + model.coefficient_count + 1, h_values.data(),
                     h_values.size() * sizeof(double));
        double innovation = missing;
        double residual = missing;
        if (row_missing) {
          if (variances) stages.StepVariance(all, row, innovation, residual, ring.position());
          ring.Push(missing);
        } else {
          residual = k > 0 ? y - xb : y - model.centre;
          innovation = residual;
          if (at.arch_in_mean < 0) {
            for (std::size_t j = 0; j < model.ar_lags.size(); ++j) {
              const double earlier = ring.Back(model.ar_lags[j]);
              if (IsNonFinite(earlier)) {
                innovation = missing;
                break;
              }
              innovation += all[static_cast<std::size_t>(at.ar) + j] * earlier;
            }
          }
          const double e = residual;
          const double h = variances ? stages.StepVariance(all, row, innovation, residual, ring.position())
                                     : missing;
          ring.Push(e);
          const bool h_usable = !IsNonFinite(h) && h > 0;
          if (h_usable && !IsNonFinite(innovation)) standardized = innovation / std::sqrt(h);
          if (at.arch_in_mean >= 0 && h_usable) xb += delta * ArchMeanTerm(model.arch_mean_form, h);
        }
      }

      double variance_factor = 1;
      if (row_missing) {
        if (filter_running) stages.FilterRow(missing, true);
      } else {
        mean_residual = y - model.centre - xb;
        if (model.hetero_without_garch && !hetero_missing) {
          const double v = PredictHeteroVariance(hetero, row.data());
          if (!IsNonFinite(v) && v > 0) standardized = mean_residual / std::sqrt(v);
        }
        final_residual = mean_residual;
        if (filter_running) {
          const FilteredRow filtered = stages.FilterRow(mean_residual, false);
          final_residual = filtered.value;
          variance_factor = filtered.variance_factor;
        }
      }
      if (!model.garch && !model.hetero_without_garch && !IsNonFinite(final_residual) &&
          std::isfinite(variance_factor) && variance_factor > 0) {
        standardized = final_residual / std::sqrt(variance_factor);
      }
    }

    double value = y_missing ? missing : y;
    switch (kind) {
      case residual_kind::kFinal:
        value = final_residual;
        break;
      case residual_kind::kMean:
        value = mean_residual;
        break;
      case residual_kind::kStandardized:
        value = standardized;
        break;
      case residual_kind::kStructural:
        value = structural;
        break;
      default:
        break;
    }
    const bool value_missing = IsNonFinite(value);
    if (value_missing) value = missing;
    // A series shorter than the group keeps what fits; the stored count
    // never runs past it.
    if (!(skip_missing && value_missing) && static_cast<std::size_t>(counts.stored) < series.size()) {
      series[static_cast<std::size_t>(counts.stored)] = value;
      ++counts.stored;
    }
    if (!value_missing) {
      for (std::size_t j = 0; j < moments.size(); ++j) moments[j] += Power(value, static_cast<int>(j) + 1);
      ++counts.non_missing;
    }
  }
  if (counts.non_missing > 0) {
    for (double& m : moments) m /= counts.non_missing;
  }
  return counts;
}

}  // namespace kestrel
