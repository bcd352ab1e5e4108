#pragma once
// The factor-update slot (RoutineSlots::updateRoutine): the stored form of
// the factor, the vectors of one update, and the routine type. The
// optimiser's own updates are in techniques/factor_updates.h; callers
// outside the optimiser may install their own routine of this type.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::optimizer {

struct RunCounters;

// The stored form of the factor (packed lower triangle by rows):
//   kLdl       B = L D L', L unit lower: D on the diagonal positions, L below.
//   kCholesky  B = L L', L lower triangular.
// The values are the update's mode numbers as they have always been written.
enum class FactorForm : std::int32_t { kLdl = 2, kCholesky = 3 };
inline constexpr int kUpdateModeLdl = static_cast<int>(FactorForm::kLdl);
inline constexpr int kUpdateModeCholesky = static_cast<int>(FactorForm::kCholesky);

// The vectors of one update: s and y of the free-space order m (their
// size), the packed factor of at least m(m+1)/2 values, work of at least m
// each. The update overwrites s and y (they serve as work).
struct FactorUpdateVectors {
  std::span<double> s;
  std::span<double> y;
  std::span<double> factor;
  std::span<double> work1;
  std::span<double> work2;
  std::span<double> work3;

  bool Consistent() const {
    const std::size_t m = s.size();
    return y.size() == m && factor.size() >= m * (m + 1) / 2 && work1.size() >= m && work2.size() >= m &&
           work3.size() >= m;
  }
  // The same vectors cut to the order of s.
  FactorUpdateVectors FirstOrder() const {
    const std::size_t m = s.size();
    return {s, y, factor.first(m * (m + 1) / 2), work1.first(m), work2.first(m), work3.first(m)};
  }
};

// Updates the factor of `form` with the step s and gradient change y.
// `scale`: scale the factor first (the update's own rule; DFP scales by
// `stepLength`). The update counts what it applies in `counters`. Returns
// 0 when updated, a positive skip code, or a negative code when an LDL'
// factor lost rank (techniques/factor_updates.h lists them).
using UpdateRoutine = int (*)(FactorForm form, const FactorUpdateVectors& vectors, bool scale,
                              double stepLength, RunCounters& counters);

}  // namespace kestrel::optimizer
