#include "procedure/table_columns/significance_levels.h"

#include <bit>
#include <cstdint>

#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {
// The tolerance factors as exact bit patterns, so that every build compares
// against the same doubles.
constexpr double kRelativeUpper = std::bit_cast<double>(std::uint64_t{0x3FF000000006DF38});
constexpr double kRelativeLower = std::bit_cast<double>(std::uint64_t{0x3FEFFFFFFFF24190});
static_assert(kRelativeUpper > 1.0 && kRelativeUpper < 1.0000000002);
static_assert(kRelativeLower < 1.0 && kRelativeLower > 0.9999999998);
}  // namespace

// All three readers refuse a missing or non-finite value: a level that is a
// missing value would otherwise reach the quantile routines as a NaN.
double GetAlphaClm(const nuv::ParsedStatement& output) {
  return ReadOptionValue(output, output_level_slot::kAlphaClm, kDefaultSignificanceLevel);
}

double GetAlphaCli(const nuv::ParsedStatement& output) {
  return ReadOptionValue(output, output_level_slot::kAlphaCli, kDefaultSignificanceLevel);
}

double GetAlphaCsm(const nuv::ParsedStatement& output) {
  return ReadOptionValue(output, output_level_slot::kAlphaCsm, kDefaultSignificanceLevel);
}

int DiffersRelatively(double a, double b) {
  // Written so that a NaN on either side compares false and counts as a
  // difference.
  const bool within = b * kRelativeLower < a && a < b * kRelativeUpper;
  return within ? 0 : 1;
}

}  // namespace kestrel
