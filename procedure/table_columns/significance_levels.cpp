#include "procedure/table_columns/significance_levels.h"

#include <bit>
#include <cstdint>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {
// The levels of both procedures' OUTPUT statements, by the KESTREL names.
using kestrel_options::OutputSlot;
static_assert(OptionNumber(OutputSlot::kAlphaclm) == OptionNumber(merlin_options::OutputSlot::kAlphaclm) &&
              OptionNumber(OutputSlot::kAlphacli) == OptionNumber(merlin_options::OutputSlot::kAlphacli));
static_assert(kestrel_options::output_default::kAlphaclm == merlin_options::output_default::kAlphaclm &&
              kestrel_options::output_default::kAlphacli == merlin_options::output_default::kAlphacli);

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
  return ReadOptionValue(output, OutputSlot::kAlphaclm, kestrel_options::output_default::kAlphaclm);
}

double GetAlphaCli(const nuv::ParsedStatement& output) {
  return ReadOptionValue(output, OutputSlot::kAlphacli, kestrel_options::output_default::kAlphacli);
}

double GetAlphaCsm(const nuv::ParsedStatement& output) {
  return ReadOptionValue(output, OutputSlot::kAlphacsm, kestrel_options::output_default::kAlphacsm);
}

int DiffersRelatively(double a, double b) {
  // Written so that a NaN on either side compares false and counts as a
  // difference.
  const bool within = b * kRelativeLower < a && a < b * kRelativeUpper;
  return within ? 0 : 1;
}

}  // namespace kestrel
