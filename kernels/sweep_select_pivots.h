#pragma once
// Sweep with pivot selection: sweeps a range of candidate pivots of a packed
// symmetric matrix one at a time, always taking next the unswept candidate
// whose current diagonal is largest relative to a reference diagonal, so the
// most independent column enters first and columns that became collinear
// are left out.
#include <span>
#include <string_view>

#include "module/machine_constants.h"

namespace kestrel {

struct SweepWorkArea;

// A later candidate displaces the best one found so far only when its ratio
// is larger by more than this (the square root of 2^-53): among near-equal
// candidates the lowest index wins.
inline constexpr double kSweepSelectionMargin = machine::kRootUnitRoundoffDecimal;
// With option "f", recorded diagonal values at or below this become 0.
inline constexpr double kSweepNegligibleDiagonal = machine::kUnitRoundoffDecimal;

// Options, each a letter that counts wherever it appears in the text:
//   '0'  set all n status characters to '0' first;
//   'd'  record the current diagonal into `reference` first;
//   'f'  with 'd': record |A(i,i)| <= 1.11e-16 as 0, so i is never chosen;
//   'z'  afterwards zero row and column k of every candidate k left at '0'.
struct SweepOptions {
  bool reset_status = false;
  bool record_reference = false;
  bool drop_negligible = false;
  bool zero_unswept = false;

  static SweepOptions FromLetters(std::string_view letters) noexcept;
};

// Sweeps candidates first..last (inclusive, 0-based) of the packed matrix of
// order n. status holds n characters ('0' candidate, '1' swept, others never
// chosen). reference is empty or n doubles; when given, the selection ratio
// of k is A(k,k) / |reference[k]| and a zero reference excludes k. work is n
// doubles of scratch for the sweep steps.
//
// tol >= 0 selects ratios above tol as they are (signed mode); tol < 0
// selects ratios whose absolute value is above -tol (absolute mode). With
// logdet given, *logdet receives the sum of the natural logarithms of the
// pivots taken (of their absolute values in absolute mode).
//
// When pivots_taken is not empty, the pivots are written to it in the order
// they were swept (as many as fit).
//
// Steps run on the calling thread unless a work area is given (its mode
// decides) or, without one, the order is above 250 and `threads` asks for
// more than one thread (a negative count means the host's "host.cpucount"):
// then this call makes its own area for the host's worker pool.
//
// A step that the pivot test refuses changes nothing, so it ends the
// selection: every later pass would choose the same pivot again.
//
// Returns the number of sweep steps taken; at most last - first + 1. A
// count, not a status: nothing failed when it is short of that (the pivots
// taken are marked in `status`), so a caller may ignore it.
int SweepSelectPivots(std::span<double> packed, int first, int last, int n, std::span<char> status,
                      std::span<double> reference, std::span<double> work, double tol, double* logdet,
                      const SweepOptions& options, std::span<int> pivots_taken = {},
                      SweepWorkArea* area = nullptr, int threads = 0);

}  // namespace kestrel
