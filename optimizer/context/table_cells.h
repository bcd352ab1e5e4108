#pragma once
// Cells shared by the optimiser's result and constraint tables: parameter
// and function names (the problem's records or generated X1, F1, ...
// blank-padded to 8 characters), fixed texts, the missing values and the
// sign convention of a maximised problem.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {

// The ordinary missing value (absent entries) and the special one of the
// empty term cells of the constraint tables.
inline constexpr double kMissing = kUnset;
inline constexpr double kEmptyTerm = std::bit_cast<double>(std::uint64_t{0xFFFFD20000000000ull});

// A text cell showing `text` (length 0: an empty cell).
inline TextCell Text(std::string_view text) {
  TextCell cell;
  cell.capacity = static_cast<std::int16_t>(text.size());
  cell.length = static_cast<std::int16_t>(text.size());
  cell.text = text.data();
  return cell;
}

// A generated name ("X" or "F" followed by its number) blank-padded to 8
// characters and NUL-terminated; a name cell points at it, so it lives as
// long as the table's rows read it.
using GeneratedNameText = std::array<char, kGeneratedNameWidth + 1>;

inline void GeneratedName(char prefix, int number, GeneratedNameText& buffer) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%c%d", prefix, number);
  buffer.fill(' ');
  std::memcpy(buffer.data(), digits,
              static_cast<std::size_t>(length < kGeneratedNameWidth ? length : kGeneratedNameWidth));
  buffer[kGeneratedNameWidth] = '\0';
}

// The parameter and function name records of the problem, one a parameter
// (function), or none when the problem has no names.
inline std::span<const NameRecord> ParameterNameRecords(const TableOutputs& tables,
                                                        const ProblemShape& shape) {
  return Leading(tables.parameterNames, shape.paramCount);
}
inline std::span<const NameRecord> FunctionNameRecords(const TableOutputs& tables,
                                                       const ProblemShape& shape) {
  return Leading(tables.functionNames, shape.functionCount);
}

// Name cell of record k of `names`, or the generated name with `prefix`
// (written into `generated`) when there are no names.
inline TextCell NameCell(std::span<const NameRecord> names, int k, char prefix,
                         GeneratedNameText& generated) {
  if (!names.empty()) {
    const NameRecord& name = names[static_cast<std::size_t>(k)];
    return TextCell{name.length, name.length, {}, name.text};
  }
  GeneratedName(prefix, k + 1, generated);
  return TextCell{kGeneratedNameWidth, kGeneratedNameWidth, {}, generated.data()};
}

// Objective-derived values of a maximised problem show the user's sign:
// finite values only (a missing value stays missing) ...
inline double UserSignFinite(const ProblemShape& shape, double value) {
  return shape.objectiveSense != 0 && !IsUnset(value) ? -value : value;
}
// ... or every value (multipliers, projected gradient, function values).
inline double UserSign(const ProblemShape& shape, double value) {
  return shape.objectiveSense != 0 ? -value : value;
}

// Ends the rows of a table and publishes it under its binding's handle.
inline bool EndAndPublish(OptimizerTableOutput& out, TableHandle table, OutputHandle handle) {
  return out.EndRows(table, false) && out.Publish(handle);
}

// Effective feasibility tolerance (positive exponents only).
inline double TableTolerance(const TechniqueSettings& settings, const ActiveSetState& activeSet) {
  return EffectiveFeasibilityTol(settings, activeSet);
}

}  // namespace kestrel::optimizer
