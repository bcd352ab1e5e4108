#pragma once
// Quasi-Newton updates applied directly to the factor of the Hessian
// approximation B over the free space (dimension m = n - activeBoundCount -
// activeLinearCount); B itself is never formed.
//
// Storage: packed lower triangle by rows, element (i, j), j <= i, at
// i(i+1)/2 + j. Two forms (FactorForm, context/update_slot.h):
//   kLdl (2)       B = L D L', L unit lower: D on the diagonal positions, L below.
//   kCholesky (3)  B = L L', L lower triangular (Cholesky).
// s is the step and y the gradient change, both in reduced coordinates; the
// routines overwrite them (they serve as work). work1 .. work3 hold at least
// m doubles each.
//
// Skip tests (c the curvature term of the form: s'Bs for the LDL' forms,
// y'B^-1 y for the Cholesky DFP), all inner products guarded against
// underflow:
//   3  s'y <= 2.2250738585072014e-304 or c <= 2.2250738585072014e-304
//   2  c <= 2.2250738585072014e-304 s'y
//   1  s'y <= 1.110223024625157e-15 |s| |y|
// A skipped update leaves a valid factor (after any scaling asked for).
//
// Results: 0 updated (also for m = 0), 1 .. 3 skipped as above, -1 or -2 the
// LDL' factor lost rank (rebuild it). counters.updateCount counts the
// updates applied in the LDL' form.
#include <cstdint>
#include <optional>
#include <span>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/update_slot.h"

namespace kestrel::optimizer {

// The form a slot's mode number names; none for any other number.
std::optional<FactorForm> FactorFormOf(int mode);

inline constexpr int kUpdateSkippedOrthogonal = 1;
inline constexpr int kUpdateSkippedCurvature = 2;
inline constexpr int kUpdateSkippedZero = 3;

// DFP: B - Bs s'B / s'Bs + y y' / s'y + (s'Bs) w w', w = y / s'y - Bs / s'Bs.
// `scale` first divides the factor by stepLength (clamped to [0.001, 1000];
// the Cholesky form by its root, within [0.01, 100]).
int ApplyDfpUpdate(FactorForm form, const FactorUpdateVectors& vectors, bool scale, double stepLength,
                   RunCounters& counters);

// BFGS: B - Bs s'B / s'Bs + y y' / s'y. `scale` first multiplies B by
// s'y / s'Bs (clamped to [0.001, 1000]). The Cholesky form damps y (Powell)
// when s'y < 0.1 s'Bs so that the damped s'y equals 0.1 s'Bs; it skips only
// when s'Bs is negligible.
int ApplyBfgsUpdate(FactorForm form, const FactorUpdateVectors& vectors, bool scale, RunCounters& counters);

// The two updates in the form of the update slot (UpdateRoutine,
// context/update_slot.h); the BFGS update takes no step length.
int UpdateFactorDfp(FactorForm form, const FactorUpdateVectors& vectors, bool scale, double stepLength,
                    RunCounters& counters);
int UpdateFactorBfgs(FactorForm form, const FactorUpdateVectors& vectors, bool scale, double stepLength,
                     RunCounters& counters);

// The update a technique calls: the caller's routine when one is installed,
// else the formula settings.updateKind names.
inline UpdateRoutine InstalledUpdate(const RoutineSlots& slots, const TechniqueSettings& settings) {
  if (slots.updateRoutine != nullptr) return slots.updateRoutine;
  return settings.updateKind == Code(UpdateKind::kDfp) ? &UpdateFactorDfp : &UpdateFactorBfgs;
}

// LDL' factor of B + sigma z z' in place (Fletcher and Powell's composite
// t-method). rank r: positive, the current rank; r <= 0 from a downdate that
// removes one rank (-r the rank before it), whose zero pivot a following
// update with sigma > 0 fills. The order m is z's size; z is destroyed, w
// is work (m doubles).
// Returns the new rank: a downdate by -1/s'Bs of Bs from full rank m
// returns m - 1, and the update that follows returns m when it restores full
// rank.
int ModifyFactorRankOne(int rank, double sigma, std::span<double> factor, std::span<double> z,
                        std::span<double> w);

// Cholesky factor of (L + v u')(L + v u')' in place of L (order m, u's
// size); u is destroyed, work holds m doubles.
void UpdateFactorGivens(std::span<double> factor, std::span<double> u, std::span<const double> v,
                        std::span<double> work);

}  // namespace kestrel::optimizer
