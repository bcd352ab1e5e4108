/*
 * Turns test statistics into two-sided p-values by asking a host extension for the null
 * distribution function at each one. Both entry points load the extension into a scoped guard,
 * fetch its routine table, call one routine and convert the result. The guard outlives the calls,
 * so release comes last on every return path.
 */
#include "diagnostics/simulated_null_pvalues.h"

#include <cstddef>

#include "diagnostics/independence_pvalues.h"
#include "interface/distribution_extension.h"
#include "module/host/debug_assert.h"
#include "module/host/kernel.h"

namespace kestrel {
namespace {

// The loaded extension, released when it goes out of scope.
class LoadedDistributionExtension {
 public:
  LoadedDistributionExtension()
      : object_(reinterpret_cast<nuv::DistributionExtensionObject*>(LoadHostExtension("qzdist"))) {}
  ~LoadedDistributionExtension() {
    if (object_ != nullptr && object_->release != nullptr) {
      object_->release(reinterpret_cast<nuv::ExtensionObject*>(object_));
    }
  }
  // A copy would hold the same object pointer and release it a second time.
  LoadedDistributionExtension(const LoadedDistributionExtension&) = delete;
  LoadedDistributionExtension& operator=(const LoadedDistributionExtension&) = delete;

  const nuv::DistributionRoutineTable* Routines() const {
    return object_ != nullptr ? object_->routines : nullptr;
  }

 private:
  nuv::DistributionExtensionObject* object_;
};

}  // namespace

std::int32_t SimulatedRankVonNeumannPValue(double z, std::int64_t n, double& pvalue) {
  const LoadedDistributionExtension extension;
  // Set first, so the early returns and a failing routine all leave the p-value missing.
  pvalue = kDistributionMissingValue;
  if (IsNonFinite(z)) return 0;
  const nuv::DistributionRoutineTable* routines = extension.Routines();
  if (routines == nullptr || routines->rank_von_neumann == nullptr) return kSimulatedPValueUnavailable;
  double f = 0.0;
  const int status = routines->rank_von_neumann(z, n, &f);
  if (status == 0) pvalue = TwoSidedPValueFromDistribution(f);
  return status;
}

std::int32_t SimulatedBdsPValues(std::span<const double> statistics, double distance_factor, std::int64_t n,
                                 std::span<double> pvalues) {
  // Entries of pvalues beyond statistics.size() are left untouched.
  KESTREL_ASSERT(pvalues.size() >= statistics.size());
  const LoadedDistributionExtension extension;
  const nuv::DistributionRoutineTable* routines = extension.Routines();
  const bool available = routines != nullptr && routines->bds != nullptr;
  std::int32_t status = 0;
  for (std::size_t index = 0; index < statistics.size(); ++index) {
    pvalues[index] = kDistributionMissingValue;
    const double w = statistics[index];
    // Skipping leaves status as it was, so if every statistic is missing the result is 0 even
    // without the extension.
    if (IsNonFinite(w)) continue;
    if (!available) {
      status = kSimulatedPValueUnavailable;
      continue;
    }
    double f = 0.0;
    // Index 0 is dimension 2, so index 3 asks for dimension 5.
    const auto dimension = static_cast<std::int64_t>(index) + 2;
    status = routines->bds(w, distance_factor, dimension, n, &f);
    if (status == 0) pvalues[index] = TwoSidedPValueFromDistribution(f);
  }
  return status;
}

}  // namespace kestrel
