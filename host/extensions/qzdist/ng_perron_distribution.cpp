/*
 * Turns a test statistic into a lower-tail p-value by looking it up in one of two
 * null-distribution tables. Each public function only binds its own pair of tables and forwards
 * its arguments to one shared routine, which does the checking, picks the table by case and stores
 * the result. A change to the shared routine therefore reaches every statistic. Nothing is kept
 * between calls.
 */
#include "host/extensions/qzdist/ng_perron_distribution.h"

#include <cmath>

#include "host/extensions/null_tables/null_distribution_table.h"
#include "host/extensions/qzdist/ng_perron_null_tables.h"
#include "interface/missing_values.h"
#include "interface/null_distribution_extension.h"

namespace nuvhost::qzdist {

namespace {

std::int32_t PValue(const nulltables::NullDistributionTable& mean,
                    const nulltables::NullDistributionTable& trend, double statistic, std::int64_t n,
                    std::int64_t deterministic_case, double* p_value) {
  // The null test has to come first, because the next statement already writes through the
  // pointer.
  if (p_value == nullptr) return nuv::kNullDistributionNotCovered;
  *p_value = nuv::kOrdinaryMissing;
  // The output holds the missing value by now, so a refusal never leaves the caller's old number
  // in place. For example, case 3 with n = 100 returns not covered and a missing p-value.
  if ((deterministic_case != 1 && deterministic_case != 2) || n < 1) return nuv::kNullDistributionNotCovered;
  // A NaN or infinite statistic counts as handled and keeps the missing value. Since this follows
  // the case and n checks, a NaN with case 3 still returns not covered.
  if (!std::isfinite(statistic)) return 0;
  *p_value = nulltables::LowerTailProbability(deterministic_case == 1 ? mean : trend, statistic,
                                              static_cast<double>(n));
  return 0;
}

}  // namespace

std::int32_t NgPerronMzaPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value) {
  return PValue(kMzaMean, kMzaTrend, statistic, n, deterministic_case, p_value);
}

std::int32_t NgPerronMsbPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value) {
  return PValue(kMsbMean, kMsbTrend, statistic, n, deterministic_case, p_value);
}

std::int32_t NgPerronMztPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value) {
  return PValue(kMztMean, kMztTrend, statistic, n, deterministic_case, p_value);
}

std::int32_t NgPerronDfGlsPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                                 double* p_value) {
  return PValue(kDfGlsMean, kDfGlsTrend, statistic, n, deterministic_case, p_value);
}

std::int32_t NgPerronPointOptimalPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                                        double* p_value) {
  return PValue(kPointOptimalMean, kPointOptimalTrend, statistic, n, deterministic_case, p_value);
}

std::int32_t NgPerronMptPValue(double statistic, std::int64_t n, std::int64_t deterministic_case,
                               double* p_value) {
  return PValue(kMptMean, kMptTrend, statistic, n, deterministic_case, p_value);
}

}  // namespace nuvhost::qzdist
