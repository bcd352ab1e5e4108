#include "outputs/outest_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "outputs/outest_row_writer.h"

namespace kestrel {

namespace {

constexpr int kInterceptNameMessage = 97;
constexpr std::size_t kInterceptNameLength = 9;
constexpr std::size_t kV6InterceptNameLength = 8;
constexpr double kDependentMark = -1.0;
// A standard error is shown only when the variance, relative to the
// column's size, is above rounding noise.
constexpr double kSmallestRelativeVariance = 1.1368683772161608e-13;

void WriteLeastSquaresEstimateRow(OutestRowWriter& writer, const OutestModelRows& model, const OutestFit& fit) {
  writer.ClearValues();
  const auto entry = [&fit](std::size_t e) { return e < fit.parameters.size() ? fit.parameters[e] : MissingValue(); };
  if (!model.noint) writer.Set(OutestLayout::kInterceptPosition, entry(0));
  // The vector keeps its intercept slot even under NOINT.
  std::size_t e = 1;
  for (std::size_t i = 0; i < model.items.size(); ++i) {
    const std::int32_t column = writer.ColumnOf(i);
    if (i == 0) {
      writer.Set(column, kDependentMark);
    } else if (model.items[i].excluded) {
      writer.Set(column, 0.0);
    } else {
      writer.Set(column, entry(e++));
    }
  }
  writer.Write();
}

// One COV row per design column: the intercept (unless NOINT), then the
// regressor columns. The covariance index advances over every column that
// has an estimate; the intercept's counts even under NOINT.
void WriteLeastSquaresCovarianceRows(RunState& run, OutestRowWriter& writer, const OutestModelRows& model,
                                     const OutestFit& fit) {
  OutestRowBuffers& rows = run.outest_rows;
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
      const double variance = OutestPackedAt(fit.covariance, r, r);
      const double d = r < static_cast<int>(fit.raw_diagonal.size()) ? fit.raw_diagonal[static_cast<std::size_t>(r)]
                                                                      : fit.mse;
      if (d * variance > kSmallestRelativeVariance) {
        writer.Set(writer.layout().StderrPosition(), std::sqrt(variance * fit.mse));
      }
    }
    writer.Write();
    if (!excluded) ++r;
  }
}

}  // namespace

OutestRowWriter::OutestRowWriter(RunState& run, const OutestLayout& layout, const OutestModelRows& model)
    : run_(run), layout_(layout), model_(model),
      values_(run.output_row, static_cast<std::size_t>(layout.ValueCount())) {}

void OutestRowWriter::ClearValues() { std::fill(values_.begin(), values_.end(), MissingValue()); }

std::int32_t OutestRowWriter::ColumnOf(std::size_t i) const {
  const std::vector<std::int32_t>& numbers = run_.pass.outest_variables.values;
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
  const std::vector<std::int32_t>& lags = run_.pass.ar_lags.values;
  const auto found = std::find(lags.begin(), lags.end(), lag);
  return found == lags.end() ? -1 : layout_.ArPosition(static_cast<std::int32_t>(found - lags.begin()));
}

void OutestRowWriter::Set(std::int32_t position, double value) {
  if (position >= 0 && position < static_cast<std::int32_t>(values_.size())) {
    values_[static_cast<std::size_t>(position)] = value;
  }
}

void OutestRowWriter::Write() { HostWriteObservation(run_.outest_writer); }

std::string OutestInterceptRowName(bool v6) {
  char buffer[64] = {};
  const int length = HostMessageToBuffer(buffer, static_cast<int>(sizeof buffer), msg::kProcedure,
                                         kInterceptNameMessage);
  std::string name(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) name = "Intercept";
  return name.substr(0, v6 ? kV6InterceptNameLength : kInterceptNameLength);
}

double OutestPackedAt(std::span<const double> packed, int i, int j) {
  const auto at = static_cast<std::size_t>(PackedIndex(i, j));
  return at < packed.size() ? packed[at] : MissingValue();
}

void WriteOutestRows(RunState& run, const OutestModelRows& model, const OutestFit& fit) {
  const OutestLayout* layout = run.outest_layout.get();
  if (layout == nullptr || run.outest_writer == nullptr || run.output_row == nullptr || model.items.empty()) return;
  OutestRowBuffers& rows = run.outest_rows;
  FillNameBuffer(rows.row_name, "");
  FillNameBuffer(rows.model_label, model.label);
  FillNameBuffer(rows.dependent_name, model.dependent_name);
  FillNameBuffer(rows.row_type, model.old_type ? "OLS" : "PARM");
  rows.mse = fit.mse;
  rows.sse = fit.sse;
  rows.log_likelihood = fit.log_likelihood;

  OutestRowWriter writer(run, *layout, model);
  if (fit.kind == OutestFitKind::LeastSquares) {
    WriteLeastSquaresEstimateRow(writer, model, fit);
    if (layout->covout) WriteLeastSquaresCovarianceRows(run, writer, model, fit);
    return;
  }
  WriteVarianceModelEstimateRow(writer, model, fit);
  if (layout->covout) WriteVarianceModelCovarianceRows(run, writer, model, fit);
}

}  // namespace kestrel
