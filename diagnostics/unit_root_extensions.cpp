/*
 * Obtains p-values for unit root and stationarity statistics by calling routines that host
 * extensions supply. ErsPValue and KpssPValue pack their case into three doubles and share one
 * caller, while NgPerronPValues walks a table of routines in a single extension. Results go out
 * through reference parameters and the return value carries the status, so a caller has to check
 * it before using them.
 */
#include "diagnostics/unit_root_extensions.h"

#include <algorithm>
#include <cmath>

#include "interface/distribution_extension.h"
#include "interface/missing_values.h"
#include "interface/null_distribution_extension.h"
#include "module/host/kernel.h"

namespace kestrel {

namespace {

namespace ext_status = unit_root_extension_status;

constexpr std::int64_t kSmallestNgPerronN = 50;

// Evaluates a single statistic, hence the count of 1. When the extension or its function pointer
// is absent, `out` keeps the value it had.
[[nodiscard]] std::int32_t CallNullDistribution(const char* name, const double (&arguments)[3],
                                                double statistic, double& out) {
  auto* extension = reinterpret_cast<nuv::NullDistributionExtensionObject*>(LoadHostExtension(name));
  if (extension == nullptr || extension->distribution == nullptr) return ext_status::kNotLoaded;
  return extension->distribution(arguments, &statistic, 1, &out);
}

}  // namespace

std::int32_t ErsPValue(int deterministic_type, int mode, int series_length, double statistic,
                       double& pvalue) {
  const double arguments[3] = {static_cast<double>(deterministic_type), static_cast<double>(mode),
                               static_cast<double>(series_length)};
  return CallNullDistribution("iers", arguments, statistic, pvalue);
}

std::int32_t KpssPValue(int deterministic_type, int stochastic_regressors, int n, double eta,
                        double& pvalue) {
  const double arguments[3] = {static_cast<double>(deterministic_type + 1),
                               static_cast<double>(stochastic_regressors), static_cast<double>(n)};
  double distribution = nuv::kOrdinaryMissing;
  const std::int32_t status = CallNullDistribution("ikpss", arguments, eta, distribution);
  if (status != ext_status::kSuccess) return status;
  // The extension returns the lower tail, and KPSS rejects for large eta, so 0.97 becomes a
  // p-value of 0.03. A missing value bypasses the subtraction and keeps its code.
  pvalue = nuv::IsMissing(distribution) ? distribution : 1.0 - distribution;
  return status;
}

std::int32_t NgPerronPValues(int deterministic_type, int series_length,
                             const std::array<double, 6>& statistics, std::array<double, 6>& pvalues) {
  auto* extension = reinterpret_cast<nuv::DistributionExtensionObject*>(LoadHostExtension("qzdist"));
  if (extension == nullptr || extension->routines == nullptr) return ext_status::kRoutineMissing;
  const nuv::DistributionRoutineTable& table = *extension->routines;
  // A series of 30 is looked up as 50, while one of 200 keeps its length.
  const std::int64_t n = std::max<std::int64_t>(series_length, kSmallestNgPerronN);
  const std::int64_t d = deterministic_type;
  // In the order of the statistics: MZa, MSB, MZt, point optimal, MPT.
  const nuv::NgPerronDistributionFn routines[5] = {table.mza, table.msb, table.mzt, table.point_optimal,
                                                   table.mpt};
  for (std::size_t i = 0; i < 5; ++i) {
    // An empty slot leaves its p-value as the caller set it, so the array should be filled before
    // the call.
    if (routines[i] != nullptr) routines[i](statistics[i], n, d, &pvalues[i]);
  }
  std::int32_t status = ext_status::kRoutineMissing;
  if (table.dfgls_t != nullptr) status = table.dfgls_t(statistics[5], n, d, &pvalues[5]);
  // The release comes after the last routine call because `table` refers to data reached through
  // the extension.
  if (extension->release != nullptr) extension->release(reinterpret_cast<nuv::ExtensionObject*>(extension));
  return status;
}

}  // namespace kestrel
