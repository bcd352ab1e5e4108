#pragma once
// The host extension "qzdist": null distributions the module's tests do not
// compute themselves. The extension object carries its release routine at
// byte 16 (as every extension) and, at byte 24, its table of routines. Each
// routine returns 0 on success and writes its result through `out`; an
// empty slot (null) means the host has no such routine, which the calling
// test treats as status 1.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

// Ng-Perron statistics: (statistic, N = max(T, 50), deterministic case 1
// or 2, out) -> the p-value itself.
using NgPerronDistributionFn = int (*)(double statistic, std::int64_t n, std::int64_t deterministic_case,
                                       double* out);
// BDS: (W(m), distance factor D, embedding dimension m, series length n,
// out) -> the null distribution function at W(m).
using BdsDistributionFn = int (*)(double statistic, double distance_factor, std::int64_t dimension,
                                  std::int64_t n, double* out);
// Rank von Neumann: (standardized statistic z, n, out) -> the null
// distribution function at z.
using RankVonNeumannDistributionFn = int (*)(double statistic, std::int64_t n, double* out);

struct DistributionRoutineTable {
  NgPerronDistributionFn mza;                     // +0
  NgPerronDistributionFn msb;                     // +8
  NgPerronDistributionFn mzt;                     // +16
  NgPerronDistributionFn dfgls_t;                 // +24
  NgPerronDistributionFn point_optimal;           // +32: feasible point-optimal P_T
  NgPerronDistributionFn mpt;                     // +40
  BdsDistributionFn bds;                          // +48
  RankVonNeumannDistributionFn rank_von_neumann;  // +56
};
static_assert(offsetof(DistributionRoutineTable, mza) == 0);
static_assert(offsetof(DistributionRoutineTable, msb) == 8);
static_assert(offsetof(DistributionRoutineTable, mzt) == 16);
static_assert(offsetof(DistributionRoutineTable, dfgls_t) == 24);
static_assert(offsetof(DistributionRoutineTable, point_optimal) == 32);
static_assert(offsetof(DistributionRoutineTable, mpt) == 40);
static_assert(offsetof(DistributionRoutineTable, bds) == 48);
static_assert(offsetof(DistributionRoutineTable, rank_von_neumann) == 56);
static_assert(sizeof(DistributionRoutineTable) == 64);

struct DistributionExtensionObject {
  void* reserved0;
  void* reserved8;
  ExtensionReleaseFn release;                // +16
  const DistributionRoutineTable* routines;  // +24
};
static_assert(offsetof(DistributionExtensionObject, release) == 16);
static_assert(offsetof(DistributionExtensionObject, routines) == 24);

}  // namespace nuv
