#include "variance/hetero_dependence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "kernels/packed_storage.h"
#include "kernels/sweep_select_pivots.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

namespace {

bool AnyMissingOf(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

// The cross products of the usual small sets (up to kFixedOrder values with
// the constant), rows stored in full and no replacements: the loop of
// AddCrossProducts below compiled for the order, its sums in registers
// through the rows, each added to in the same order (the same bits). Run
// once per fit, the loop of any order cost about a likelihood pass.
constexpr std::int32_t kFixedOrder = 4;

// Where packed row i starts, and the row packed position p lies in.
constexpr std::size_t PackedStartOf(std::size_t i) { return i * (i + 1) / 2; }
constexpr std::size_t PackedRowOf(std::size_t p) {
  std::size_t i = 0;
  while (PackedStartOf(i + 1) <= p) ++i;
  return i;
}

template <std::int32_t Order, bool Lead>
void AddFixedCrossProducts(const VarianceRows& rows, const HeteroValueColumns& columns,
                           std::span<double> cross) {
  constexpr std::size_t kOrder = Order;
  constexpr std::size_t kPacked = kOrder * (kOrder + 1) / 2;
  constexpr std::size_t kOffset = Lead ? 1 : 0;
  constexpr std::size_t kCount = kOrder - kOffset;
  KESTREL_ASSERT(cross.size() == kPacked && sizes::Index(columns.count) == kCount);
  std::array<double, kPacked> sums{};
  const auto first = sizes::Index(columns.first_value);
  const auto required = sizes::Index(columns.required);
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const double* row = rows.values + t * rows.stride;
    bool missing = false;
    for (std::size_t j = 0; j < required; ++j) missing |= std::isnan(row[j]);
    for (std::size_t j = 0; j < kCount; ++j) missing |= std::isnan(row[first + j]);
    if (missing) continue;
    // Each value read where it lies (the constant as 1.0), not gathered
    // into an array first: the compiler built that array on the stack and
    // loaded its pairs back as one vector, a load that waits on two
    // separate stores in every row.
    const double* const values = row + first;
    const auto value = [values](std::size_t i) { return Lead && i == 0 ? 1.0 : values[i - kOffset]; };
    // The packed products by indices known when compiled, so that the sums
    // stay in registers through the rows (indexed by a running count they
    // were kept in memory, each row's add waiting on the store before it).
    [&]<std::size_t... P>(std::index_sequence<P...>) {
      ((sums[P] += value(PackedRowOf(P)) * value(P - PackedStartOf(PackedRowOf(P)))), ...);
    }
    (std::make_index_sequence<kPacked>());
  }
  std::copy(sums.begin(), sums.end(), cross.begin());
}

using FixedCrossProducts = void (*)(const VarianceRows&, const HeteroValueColumns&, std::span<double>);

// The compiled loop for the order, or null for the loop of any order.
FixedCrossProducts FixedCrossProductsOf(const VarianceRows& rows, const HeteroValueColumns& columns,
                                        bool lead, std::int32_t order) {
  static constexpr std::array<FixedCrossProducts, kFixedOrder> kWithConstant = {
      nullptr, &AddFixedCrossProducts<2, true>, &AddFixedCrossProducts<3, true>,
      &AddFixedCrossProducts<4, true>};
  static constexpr std::array<FixedCrossProducts, kFixedOrder> kWithout = {
      &AddFixedCrossProducts<1, false>, &AddFixedCrossProducts<2, false>, &AddFixedCrossProducts<3, false>,
      &AddFixedCrossProducts<4, false>};
  if (rows.implicit_intercept || !columns.replacements.empty() || order < 1 || order > kFixedOrder)
    return nullptr;
  return (lead ? kWithConstant : kWithout)[sizes::Index(order - 1)];
}

// The packed cross products of the constant (when `lead`) and the values
// over the rows that count.
void AddCrossProducts(const VarianceRows& rows, const HeteroValueColumns& columns, bool lead,
                      std::span<double> cross) {
  const std::int32_t order = columns.count + (lead ? 1 : 0);
  if (const FixedCrossProducts fixed = FixedCrossProductsOf(rows, columns, lead, order); fixed != nullptr) {
    fixed(rows, columns, cross);
    return;
  }
  std::vector<double> row_values(sizes::Index(order));
  std::vector<double> scratch(sizes::Count(columns.row_length));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, columns.row_length, scratch);
    if (AnyMissingOf(row.first(sizes::Index(columns.required)))) continue;
    const std::span<const double> values = row.subspan(sizes::Index(columns.first_value),
                                                       sizes::Index(columns.count));
    if (lead) row_values[0] = 1.0;
    bool usable = true;
    for (std::size_t j = 0; j < values.size() && usable; ++j) {
      double v = values[j];
      if (std::isnan(v) && !columns.replacements.empty()) v = columns.replacements[j];
      usable = !std::isnan(v);
      row_values[(lead ? 1 : 0) + j] = v;
    }
    if (!usable) continue;
    std::size_t p = 0;
    for (std::size_t i = 0; i < row_values.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) cross[p++] += row_values[i] * row_values[j];
  }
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
  AddCrossProducts(rows, columns, lead == 1, cross);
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
