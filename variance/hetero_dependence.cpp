#include "variance/hetero_dependence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/packed_storage.h"
#include "kernels/sweep_select_pivots.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

bool AnyMissingOf(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

}  // namespace

std::vector<int> FindDependentHeteroColumns(const VarianceRows& rows, const HeteroValueColumns& columns) {
  std::vector<int> dependent;
  if (columns.count <= 0) return dependent;
  KESTREL_ASSERT(columns.first_value >= 0 && columns.first_value + columns.count <= columns.row_length);
  KESTREL_ASSERT(columns.required >= 0 && columns.required <= columns.row_length);
  KESTREL_ASSERT(columns.replacements.empty() || columns.replacements.size() == sizes::Index(columns.count));
  const std::int32_t lead = columns.constant ? 1 : 0;
  const std::int32_t order = columns.count + lead;  // the constant, then the HETERO values
  std::vector<double> cross(PackedSize(order), 0.0);
  std::vector<double> row_values(sizes::Index(order));
  std::vector<double> scratch(sizes::Count(columns.row_length));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, columns.row_length, scratch);
    if (AnyMissingOf(row.first(sizes::Index(columns.required)))) continue;
    const std::span<const double> values = row.subspan(sizes::Index(columns.first_value),
                                                       sizes::Index(columns.count));
    if (lead == 1) row_values[0] = 1.0;
    bool usable = true;
    for (std::size_t j = 0; j < values.size() && usable; ++j) {
      double v = values[j];
      if (std::isnan(v) && !columns.replacements.empty()) v = columns.replacements[j];
      usable = !std::isnan(v);
      row_values[sizes::Index(lead) + j] = v;
    }
    if (!usable) continue;
    std::size_t p = 0;
    for (std::size_t i = 0; i < row_values.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) cross[p++] += row_values[i] * row_values[j];
  }
  // The columns are taken in order, each against the ones before it: of a
  // set of collinear values the later ones are held, as the statement
  // orders them (a zero column is never taken).
  std::vector<char> status(sizes::Index(order), '0');
  std::vector<double> reference(sizes::Index(order)), work(sizes::Index(order));
  for (std::int32_t j = 0; j < order; ++j) reference[sizes::Index(j)] = cross[PackedIndex(j, j)];
  for (std::int32_t j = 0; j < order; ++j) {
    SweepSelectPivots(cross, j, j, order, status, reference, work, kHeteroDependenceTolerance, nullptr,
                      SweepOptions{});
  }
  for (std::int32_t j = lead; j < order; ++j) {
    if (status[sizes::Index(j)] != '1') dependent.push_back(j - lead);
  }
  return dependent;
}

}  // namespace kestrel::variance
