#include "procedure/residual_series/residual_series.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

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
    if (t.Process().HasSecondSet()) at += m.arch_count;
    p.garch = at;
    at += m.garch_count;
    if (t.Process().HasShape()) ++at;
    if (m.arch_in_mean) p.arch_in_mean = at++;
    // The start-up value of a process on ln h (EGARCH) follows the
    // ARCH-in-mean coefficient directly; the other types count the degrees
    // of freedom first.
    const bool log_variance = t.Process().log_variance;
    if (m.student_t && !log_variance) ++at;
    if (m.startup_parameter) p.startup = at++;
    if (m.student_t && log_variance) ++at;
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

// The parameter vector as the series reads it. Under NOINT with the AR
// filter and a GARCH part the estimation keeps a zero intercept coefficient
// in front: the recursion reads the vector so.
struct SeriesParameters {
  std::vector<double> values;
  bool lead_zero = false;
  std::int32_t k = 0;      // regression coefficients the row's x holds
  std::int32_t first = 0;  // the row position of x
  ParameterPositions at;
  std::int32_t hetero_values = 0;  // HETERO values a row holds after the response

  std::span<const double> all() const { return values; }
  std::span<const double> b() const { return all().first(static_cast<std::size_t>(k)); }
};

SeriesParameters SeriesParametersOf(const ResidualSeriesModel& model) {
  SeriesParameters p;
  p.lead_zero = model.noint && model.ar_filter && model.garch;
  if (p.lead_zero) p.values.push_back(0.0);
  p.values.insert(p.values.end(), model.parameters.begin(), model.parameters.end());
  p.k = model.coefficient_count + (p.lead_zero ? 1 : 0);
  p.first = model.noint && !p.lead_zero ? 1 : 0;
  p.at = PositionsOf(model, p.k);
  p.hetero_values = model.garch && model.garch_hetero_values > 0 ? model.garch_hetero_values
                                                                 : std::max(model.hetero_count - 1, 0);
  return p;
}

// The HETERO variance of a model without GARCH part.
HeteroVarianceModel SeriesHeteroModel(const ResidualSeriesModel& model, const SeriesParameters& p) {
  return HeteroVarianceModel{
      model.parameters.first(static_cast<std::size_t>(model.coefficient_count)),
      model.parameters.subspan(
          std::min(model.parameters.size(), static_cast<std::size_t>(p.at.hetero - (p.lead_zero ? 1 : 0))),
          static_cast<std::size_t>(std::max(model.hetero_count, 0))),
      model.hetero_link,
      model.noint,
      model.hetero_xbeta,
      model.hetero_noconst};
}

// The fitted model's conditional-variance recursion over the rows, with
// the autoregressive residuals of the last observations for the
// innovations.
class SeriesRecursion {
 public:
  SeriesRecursion(const ResidualSeriesModel& model, const SeriesParameters& p, ResidualSeriesStages& stages,
                  std::int32_t largest_ar_lag)
      : model_(model), p_(p), stages_(stages), ring_(largest_ar_lag) {
    // A recursion whose pre-sample cannot be formed leaves every variance,
    // and so every standardized residual, missing.
    variances_ = stages_.StartVarianceRecursion();
    if (p_.at.arch_in_mean >= 0) delta_ = p_.all()[static_cast<std::size_t>(p_.at.arch_in_mean)];
  }

  // One row's step: returns its standardized residual (missing when there
  // is none) and adds the ARCH-in-mean term to xb.
  double Step(std::span<double> row, std::span<const double> h_values, double y, bool row_missing,
              double& xb) {
    const double missing = MissingValue();
    // The recursion finds the HETERO values right after the response's
    // place in the likelihood's row (its coefficients, the response); x
    // and y have been read.
    std::memmove(row.data() + model_.coefficient_count + 1, h_values.data(),
                 h_values.size() * sizeof(double));
    double innovation = missing;
    double residual = missing;
    if (row_missing) {
      if (variances_) stages_.StepVariance(p_.all(), row, innovation, residual, ring_.position());
      ring_.Push(missing);
      return missing;
    }
    residual = p_.k > 0 ? y - xb : y - model_.centre;
    innovation = residual;
    if (p_.at.arch_in_mean < 0) innovation = Innovation(residual);
    const double e = residual;
    const double h = variances_ ? stages_.StepVariance(p_.all(), row, innovation, residual, ring_.position())
                                : missing;
    ring_.Push(e);
    const bool h_usable = !IsNonFinite(h) && h > 0;
    if (p_.at.arch_in_mean >= 0 && h_usable) xb += delta_ * ArchMeanTerm(model_.arch_mean_form, h);
    return h_usable && !IsNonFinite(innovation) ? innovation / std::sqrt(h) : missing;
  }

 private:
  // e = u + sum_j phi_j u(t - l_j); missing when a lagged u is missing.
  double Innovation(double residual) const {
    double innovation = residual;
    for (std::size_t j = 0; j < model_.ar_lags.size(); ++j) {
      const double earlier = ring_.Back(model_.ar_lags[j]);
      if (IsNonFinite(earlier)) return MissingValue();
      innovation += p_.all()[static_cast<std::size_t>(p_.at.ar) + j] * earlier;
    }
    return innovation;
  }

  const ResidualSeriesModel& model_;
  const SeriesParameters& p_;
  ResidualSeriesStages& stages_;
  ResidualRing ring_;
  double delta_ = 0;
  bool variances_ = false;
};

// The residuals of a row that the series can hold.
struct RowResiduals {
  double structural;
  double standardized;
  double mean;
  double final;
};

// The mean residual, the final one through the AR filter and the
// standardized one of a model without conditional variance (a HETERO model
// standardizes by its own variance).
void FilterRowResiduals(const ResidualSeriesModel& model, const HeteroVarianceModel& hetero,
                        ResidualSeriesStages& stages, bool filter_running, std::span<const double> row,
                        double y, double xb, bool row_missing, bool hetero_missing, RowResiduals& out) {
  const double missing = MissingValue();
  double variance_factor = 1;
  if (row_missing) {
    if (filter_running) stages.FilterRow(missing, true);
  } else {
    out.mean = y - model.centre - xb;
    if (model.hetero_without_garch && !hetero_missing) {
      const double v = PredictHeteroVariance(hetero, row.data());
      if (!IsNonFinite(v) && v > 0) out.standardized = out.mean / std::sqrt(v);
    }
    out.final = out.mean;
    if (filter_running) {
      const FilteredRow filtered = stages.FilterRow(out.mean, false);
      out.final = filtered.value;
      variance_factor = filtered.variance_factor;
    }
  }
  if (!model.garch && !model.hetero_without_garch && !IsNonFinite(out.final) &&
      std::isfinite(variance_factor) && variance_factor > 0) {
    out.standardized = out.final / std::sqrt(variance_factor);
  }
}

// The value of `kind` among a row's (the response for kResponse and
// unknown kinds); missing values as the one missing value.
double SeriesValue(int kind, double y, const RowResiduals& r) {
  double value = y;
  switch (kind) {
    case residual_kind::kFinal:
      value = r.final;
      break;
    case residual_kind::kMean:
      value = r.mean;
      break;
    case residual_kind::kStandardized:
      value = r.standardized;
      break;
    case residual_kind::kStructural:
      value = r.structural;
      break;
    default:
      break;
  }
  return IsNonFinite(value) ? MissingValue() : value;
}

// Stores the value (a series shorter than the group keeps what fits; the
// stored count never runs past it) and adds its powers to the moments.
void KeepSeriesValue(double value, bool skip_missing, std::span<double> series, std::span<double> moments,
                     ResidualSeriesCounts& counts) {
  const bool value_missing = IsNonFinite(value);
  if (!(skip_missing && value_missing) && static_cast<std::size_t>(counts.stored) < series.size()) {
    series[static_cast<std::size_t>(counts.stored)] = value;
    ++counts.stored;
  }
  if (!value_missing) {
    for (std::size_t j = 0; j < moments.size(); ++j) moments[j] += Power(value, static_cast<int>(j) + 1);
    ++counts.non_missing;
  }
}

}  // namespace

ResidualSeriesCounts ComputeResidualSeriesWith(const ResidualSeriesModel& model, ResidualSeriesStages& stages,
                                               int kind, bool skip_missing, std::span<double> series,
                                               std::span<double> moments, std::int32_t row_width) {
  std::fill(moments.begin(), moments.end(), 0.0);
  const SeriesParameters p = SeriesParametersOf(model);
  const bool passthrough = (kind == residual_kind::kResponse || kind == residual_kind::kStructural) &&
                           !model.ar_filter;
  const bool recursion = model.garch && model.estimated && !passthrough;
  std::int32_t largest_ar_lag = 0;
  for (std::int32_t lag : model.ar_lags) largest_ar_lag = std::max(largest_ar_lag, lag);
  std::optional<SeriesRecursion> variance;
  if (recursion) variance.emplace(model, p, stages, largest_ar_lag);
  const HeteroVarianceModel hetero = SeriesHeteroModel(model, p);

  stages.StartRows();
  const bool filter_running = !passthrough && (model.error_df_positive || model.ar_lags.empty()) &&
                              stages.StartArFilter();
  std::vector<double> row(static_cast<std::size_t>(std::max(row_width, p.first + p.k + 1 + p.hetero_values)));
  ResidualSeriesCounts counts;
  while (stages.NextRow(row)) {
    row[0] = model.noint ? 0.0 : 1.0;
    const double y = row[static_cast<std::size_t>(p.first + p.k)];
    const std::span<const double> x(row.data() + p.first, static_cast<std::size_t>(p.k));
    const std::span<double> h_values(row.data() + p.first + p.k + 1,
                                     static_cast<std::size_t>(p.hetero_values));
    const bool y_missing = IsNonFinite(y);
    const bool hetero_missing = AnyNaN(h_values) != 0;
    const bool row_missing = AnyNaN(x) != 0 || y_missing;
    const double missing = MissingValue();
    double xb = row_missing ? missing : DotProduct(x, p.b());
    RowResiduals r{row_missing ? missing : y - model.centre - xb, missing, missing, missing};
    if (!passthrough) {
      if (variance) r.standardized = variance->Step(row, h_values, y, row_missing, xb);
      FilterRowResiduals(model, hetero, stages, filter_running, row, y, xb, row_missing, hetero_missing, r);
    }
    KeepSeriesValue(SeriesValue(kind, y_missing ? missing : y, r), skip_missing, series, moments, counts);
  }
  if (counts.non_missing > 0) {
    for (double& m : moments) m /= counts.non_missing;
  }
  return counts;
}

}  // namespace kestrel
