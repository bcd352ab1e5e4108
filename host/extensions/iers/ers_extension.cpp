/*
 * Answers requests for p-values by choosing one of four tables and looking up a lower-tail
 * probability for each statistic. MakeExtension hands out the header of one static object, whose
 * distribution pointer leads to ErsPValues.
 */
#include "host/extensions/iers/ers_extension.h"

#include <cmath>

#include "host/extensions/iers/ers_null_tables.h"
#include "host/extensions/null_tables/null_distribution_table.h"
#include "interface/missing_values.h"

namespace nuvhost::iers {

namespace {

// The codes arrive as doubles and are compared exactly; a NaN or any other value selects no table.
const nulltables::NullDistributionTable* TableFor(double deterministic_case, double mode) {
  const bool mean = deterministic_case == 1.0;
  const bool trend = deterministic_case == 2.0;
  if (!mean && !trend) return nullptr;
  if (mode == kDfGlsMode) return mean ? &kDfGlsMean : &kDfGlsTrend;
  if (mode == kPointOptimalMode) return mean ? &kPointOptimalMean : &kPointOptimalTrend;
  return nullptr;
}

// Nothing to free: g_extension has static storage.
int Release(nuv::ExtensionObject*) { return 0; }

nuv::NullDistributionExtensionObject g_extension = [] {
  nuv::NullDistributionExtensionObject object{};
  object.header.release = &Release;
  object.distribution = &ErsPValues;
  return object;
}();

}  // namespace

// Reads three arguments: deterministic case, mode and series length. Bad pointers or a negative
// count return before `out` is touched.
int ErsPValues(const double* arguments, const double* values, std::int32_t count, double* out) {
  if (arguments == nullptr || values == nullptr || out == nullptr || count < 0) {
    return nuv::kNullDistributionNotCovered;
  }
  const nulltables::NullDistributionTable* table = TableFor(arguments[0], arguments[1]);
  const double series_length = arguments[2];
  const bool covered = table != nullptr && std::isfinite(series_length) && series_length >= 1.0;
  for (std::int32_t i = 0; i < count; ++i) {
    const double statistic = values[i];
    // Without coverage every result is still filled in as missing. A non-finite statistic blanks
    // only its own result and leaves the return code at 0.
    out[i] = !covered || !std::isfinite(statistic)
                 ? nuv::kOrdinaryMissing
                 : nulltables::LowerTailProbability(*table, statistic, series_length);
  }
  return covered ? 0 : nuv::kNullDistributionNotCovered;
}

nuv::ExtensionObject* MakeExtension() { return &g_extension.header; }

}  // namespace nuvhost::iers
