#pragma once
// The host's null-distribution extensions as the module calls them.
//
// "iers" and "ikpss": an extension object with one routine at byte 96,
//   routine(arguments, values, count, out) -> 0 on success,
// arguments three doubles that select the distribution, values the `count`
// statistics, out the `count` results. "iers": arguments (case D: 1 single
// mean, 2 trend; mode: 1 P_T, 2 DF-GLS; series length T), out the p-value
// (the lower-tail probability: both tests reject for small values).
// "ikpss": arguments (D + 1: 1 zero mean, 2 level, 3 trend; the number of
// stochastic regressors; n), out the distribution function F(eta). A missing
// statistic gives a missing result with status 0; arguments outside the
// tables give kNullDistributionNotCovered with missing results. The module
// never releases these objects: the host hands out one object that outlives
// every step, whose release routine does nothing.
// qzdist's Ng-Perron routines (interface/distribution_extension.h) return
// the status kNullDistributionNotCovered in the same cases.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

using NullDistributionRoutine = int (*)(const double* arguments, const double* values, std::int32_t count,
                                        double* out);

struct NullDistributionExtensionObject {
  ExtensionObject header;  // release at +16
  std::uint8_t reserved24[72];
  NullDistributionRoutine distribution;  // +96
};
static_assert(offsetof(NullDistributionExtensionObject, header) == 0);
static_assert(offsetof(NullDistributionExtensionObject, distribution) == 96);

// Status of a call whose arguments select no tabulated distribution (or
// whose pointers are null).
inline constexpr int kNullDistributionNotCovered = 9;

}  // namespace nuv
