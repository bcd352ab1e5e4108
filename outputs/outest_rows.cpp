#include "outputs/outest_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"
#include "outputs/outest_row_writer.h"

namespace kestrel {

namespace {

constexpr std::size_t kInterceptNameLength = 9;
constexpr std::size_t kV6InterceptNameLength = 8;
// A standard error is shown only when the variance, relative to the
// column's size, is above rounding noise.
constexpr double kSmallestRelativeVariance = machine::kEpsilonTimes512Decimal;

// The COV row name of an AR parameter.
constexpr std::string_view kArRowPrefix = "_A_";

// Positions of the regression part of the parameter vector and of the
// covariance: the intercept slot, then every item with an estimate.
int RegressionPositions(const OutestModelRows& model) {
  int count = 1;
  for (std::size_t i = 1; i < model.items.size(); ++i) {
    if (!model.items[i].excluded) ++count;
  }
  return count;
}

void WriteLeastSquaresEstimateRow(OutestRowWriter& writer, const OutestModelRows& model,
                                  const OutestFit& fit) {
  writer.ClearValues();
  const auto entry = [&fit](std::size_t e) {
    return e < fit.parameters.size() ? fit.parameters[e] : MissingValue();
  };
  if (!model.noint) writer.Set(OutestLayout::kInterceptPosition, entry(0));
  // The vector keeps its intercept slot even under NOINT.
  std::size_t e = 1;
  for (std::size_t i = 0; i < model.items.size(); ++i) {
    const std::int32_t column = writer.ColumnOf(i);
    if (i == 0) {
      writer.Set(column, kOutestDependentMark);
    } else if (model.items[i].excluded) {
      writer.Set(column, 0.0);
    } else {
      writer.Set(column, entry(e++));
    }
  }
  // The AR estimates go to their lags' union columns as the module signs
  // them; a lag of another model only stays missing.
  const OutestArErrors& ar = fit.ar;
  for (std::size_t k = 0; k < ar.lags.size() && k < ar.coefficients.size(); ++k) {
    writer.Set(writer.ArColumnOf(ar.lags[k]), ar.coefficients[k]);
  }
  writer.Write();
}

// One JACOB row per derivative row, placed as the estimate row places the
// parameter vector: the intercept entry (absent under NOINT), one entry per
// item with an estimate (an excluded item shows 0), then the AR entries the
// row holds (ULS and ML); the last entry goes to the dependent variable's
// column and is never read as a parameter.
void WriteLeastSquaresJacobianRows(OutestRowWriter& writer, const OutestModelRows& model,
                                   const OutestFit& fit) {
  const std::size_t count = OutestDerivativeRowCount(fit);
  if (count == 0) return;
  FillNameBuffer(writer.rows().row_type, "JACOB");
  const auto last = static_cast<std::size_t>(fit.derivative_width - 1);
  for (std::size_t r = 0; r < count; ++r) {
    const std::span<const double> row = OutestDerivativeRow(fit, r);
    writer.ClearValues();
    std::size_t e = 0;
    if (!model.noint && e < last) writer.Set(OutestLayout::kInterceptPosition, row[e++]);
    for (std::size_t i = 0; i < model.items.size(); ++i) {
      const std::int32_t column = writer.ColumnOf(i);
      if (i == 0) {
        writer.Set(column, row[last]);
      } else if (model.items[i].excluded) {
        writer.Set(column, 0.0);
      } else if (e < last) {
        writer.Set(column, row[e++]);
      }
    }
    for (std::size_t k = 0; k < fit.ar.lags.size() && e < last; ++k) {
      writer.Set(writer.ArColumnOf(fit.ar.lags[k]), row[e++]);
    }
    writer.Write();
  }
}

// The cells of covariance row r: every regression position with an
// estimate and, when the AR parameters were estimated with the regression,
// the AR columns. A position without estimate leaves its cell missing; the
// excluded items have no position at all.
void SetLeastSquaresCovarianceCells(OutestRowWriter& writer, const OutestModelRows& model,
                                    const OutestFit& fit, int r) {
  int c = 0;
  for (std::size_t j = 0; j < model.items.size(); ++j) {
    if (j > 0 && model.items[j].excluded) continue;
    if (OutestEstimated(fit.status, c)) {
      const double value = fit.mse * OutestPackedAt(fit.covariance, r, c);
      if (j == 0) {
        if (!model.noint) writer.Set(OutestLayout::kInterceptPosition, value);
      } else {
        writer.Set(writer.ColumnOf(j), value);
      }
    }
    ++c;
  }
  if (!fit.ar.joint_covariance) return;
  for (std::size_t k = 0; k < fit.ar.lags.size(); ++k) {
    const int at = c + static_cast<int>(k);
    const double element = OutestPackedAt(fit.covariance, r, at);
    if (OutestEstimated(fit.status, at) && !IsNonFinite(element)) {
      writer.Set(writer.ArColumnOf(fit.ar.lags[k]), fit.mse * element);
    }
  }
}

// _STDERR_ of covariance row r, shown only when the variance is above
// rounding noise relative to the column's own scale (the cross product
// before the sweep; the MSE for an AR parameter).
void SetLeastSquaresStandardError(OutestRowWriter& writer, const OutestFit& fit, int r) {
  const double variance = OutestPackedAt(fit.covariance, r, r);
  const double d = r < static_cast<int>(fit.raw_diagonal.size())
                       ? fit.raw_diagonal[static_cast<std::size_t>(r)]
                       : fit.mse;
  if (d * variance > kSmallestRelativeVariance) {
    writer.Set(writer.layout().StderrPosition(), std::sqrt(variance * fit.mse));
  }
}

// One COV row per design column: the intercept (unless NOINT), then the
// regressor columns; then, when the AR parameters have a joint covariance,
// one per AR lag. The covariance index advances over every column that has
// an estimate; the intercept's counts even under NOINT.
void WriteLeastSquaresCovarianceRows(OutestRowWriter& writer, const OutestModelRows& model,
                                     const OutestFit& fit) {
  OutestRowBuffers& rows = writer.rows();
  FillNameBuffer(rows.row_type, "COV");
  const std::string intercept_name = OutestInterceptRowName(writer.layout().v6_names);
  int r = 0;
  for (std::size_t slot = 0; slot < model.items.size(); ++slot) {
    const bool excluded = slot > 0 && model.items[slot].excluded;
    if (slot == 0 && model.noint) {
      ++r;
      continue;
    }
    writer.ClearValues();
    FillNameBuffer(rows.row_name, slot == 0 ? std::string_view(intercept_name) : model.items[slot].name);
    if (!excluded && OutestEstimated(fit.status, r)) {
      SetLeastSquaresCovarianceCells(writer, model, fit, r);
      SetLeastSquaresStandardError(writer, fit, r);
    }
    writer.Write();
    if (!excluded) ++r;
  }
  if (!fit.ar.joint_covariance) return;
  const int first_ar = RegressionPositions(model);
  for (std::size_t k = 0; k < fit.ar.lags.size(); ++k) {
    const std::int32_t lag = fit.ar.lags[k];
    if (writer.ArColumnOf(lag) < 0) continue;  // a lag the union lacks has no row
    writer.ClearValues();
    FillNameBuffer(rows.row_name, std::string(kArRowPrefix) + std::to_string(lag));
    const int ar_row = first_ar + static_cast<int>(k);
    if (OutestEstimated(fit.status, ar_row)) {
      SetLeastSquaresCovarianceCells(writer, model, fit, ar_row);
      SetLeastSquaresStandardError(writer, fit, ar_row);
    }
    writer.Write();
  }
}

}  // namespace

OutestRowWriter::OutestRowWriter(const OutestSink& sink, const OutestLayout& layout,
                                 const OutestModelRows& model)
    : sink_(sink),
      layout_(layout),
      model_(model),
      values_(sink.values, static_cast<std::size_t>(layout.ValueCount())) {}

void OutestRowWriter::ClearValues() { std::fill(values_.begin(), values_.end(), MissingValue()); }

std::int32_t OutestRowWriter::ColumnOf(std::size_t i) const {
  const std::span<const std::int32_t> numbers = sink_.variables;
  const auto found = std::find(numbers.begin(), numbers.end(), model_.items[i].number);
  if (found == numbers.end()) return -1;
  const auto entry = static_cast<std::size_t>(found - numbers.begin());
  return entry < layout_.entry_position.size() ? layout_.entry_position[entry] : -1;
}

std::int32_t OutestRowWriter::VarianceColumnOf(int type_code, std::int32_t lag) const {
  const auto& columns = layout_.variance_columns;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k].type_code == type_code && columns[k].lag == lag) {
      return layout_.VariancePosition(static_cast<std::int32_t>(k));
    }
  }
  return -1;
}

std::int32_t OutestRowWriter::ArColumnOf(std::int32_t lag) const {
  const std::span<const std::int32_t> lags = sink_.ar_lags;
  const auto found = std::find(lags.begin(), lags.end(), lag);
  return found == lags.end() ? -1 : layout_.ArPosition(static_cast<std::int32_t>(found - lags.begin()));
}

void OutestRowWriter::Set(std::int32_t position, double value) {
  if (position >= 0 && position < static_cast<std::int32_t>(values_.size())) {
    values_[static_cast<std::size_t>(position)] = value;
  }
}

void OutestRowWriter::Write() { HostWriteObservation(sink_.writer); }

std::string OutestInterceptRowName(bool v6) {
  char buffer[64] = {};
  const int length = FormatCatalogueMessage(buffer, static_cast<int>(sizeof buffer),
                                            messages::kInterceptName);
  std::string name(buffer,
                   static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) name = "Intercept";
  return name.substr(0, v6 ? kV6InterceptNameLength : kInterceptNameLength);
}

std::size_t OutestDerivativeRowCount(const OutestFit& fit) {
  if (fit.derivative_width < 1) return 0;
  return fit.derivative_rows.size() / static_cast<std::size_t>(fit.derivative_width);
}

std::span<const double> OutestDerivativeRow(const OutestFit& fit, std::size_t r) {
  const auto w = static_cast<std::size_t>(fit.derivative_width);
  KESTREL_ASSERT(r < OutestDerivativeRowCount(fit));
  return fit.derivative_rows.subspan(r * w, w);
}

double OutestPackedAt(std::span<const double> packed, int i, int j) {
  const auto at = static_cast<std::size_t>(PackedIndex(i, j));
  return at < packed.size() ? packed[at] : MissingValue();
}

void WriteOutestRows(const OutestSink& sink, const OutestModelRows& model, const OutestFit& fit) {
  const OutestLayout* layout = sink.layout;
  if (layout == nullptr || sink.writer == nullptr || sink.values == nullptr || sink.rows == nullptr ||
      model.items.empty())
    return;
  OutestRowBuffers& rows = *sink.rows;
  FillNameBuffer(rows.row_name, "");
  FillNameBuffer(rows.model_label, model.label);
  FillNameBuffer(rows.dependent_name, model.dependent_name);
  FillNameBuffer(rows.row_type, model.old_type ? "OLS" : "PARM");
  rows.mse = fit.mse;
  rows.sse = fit.sse;
  rows.log_likelihood = fit.log_likelihood;
  if (fit.outest_status) WriteOutestStatusText(rows, *fit.outest_status);

  OutestRowWriter writer(sink, *layout, model);
  if (fit.kind == OutestFitKind::LeastSquares) {
    WriteLeastSquaresEstimateRow(writer, model, fit);
    if (model.jacobian_rows) WriteLeastSquaresJacobianRows(writer, model, fit);
    if (layout->covout) WriteLeastSquaresCovarianceRows(writer, model, fit);
    return;
  }
  WriteVarianceModelEstimateRow(writer, model, fit);
  if (model.jacobian_rows) WriteVarianceModelJacobianRows(writer, model, fit);
  if (layout->covout) WriteVarianceModelCovarianceRows(writer, model, fit);
}

}  // namespace kestrel
