#pragma once
// Knots of spline effects: the sorted scratch files of percentile knots,
// the percentiles read from them, and the knot vectors of B-spline bases.
#include <cstdint>
#include <span>
#include <vector>

#include "design/constructed_effect.h"
#include "interface/host_object.h"
#include "module/host/findings.h"

namespace kestrel {

struct DesignContext;
struct DesignDescription;

// The values percentile knots are taken from: per scratch variable a
// utility file of its values over the usable observations (8-byte doubles:
// no context of this module has a frequency variable) and the same values
// sorted ascending by the host's sort engine. The files close with the set.
struct KnotScratchSet {
  KnotScratchSet() = default;
  KnotScratchSet(const KnotScratchSet&) = delete;
  KnotScratchSet& operator=(const KnotScratchSet&) = delete;
  ~KnotScratchSet();
  void Clear();

  int status = 0;                       // last host file status
  std::vector<std::int32_t> variables;  // continuous-record indexes
  std::vector<std::int32_t> position;   // continuous index -> scratch position, -1
  std::vector<nuv::Handle> unsorted;    // one per scratch variable
  std::vector<nuv::Handle> sorted;      // one per scratch variable
  std::int64_t observation_count = 0;   // usable observations written
  double frequency_sum = 0;             // 0: no frequency variable
};

// Writes and sorts the values of every numeric member of a percentile-knot
// spline of the context's design (nothing to do without one). Returns 0,
// or nuv::completion::kHostOperation after the host's status message when a
// file cannot be made, written or sorted (the files made are closed).
[[nodiscard]] int WriteKnotScratchFiles(DesignContext* context, KnotScratchSet* set);

// `count` percentile knots of scratch variable `continuous_index`: with N
// the frequency sum (or the observation count), knot j is the mean of the
// k-th and (k+1)-th smallest values when a = N j / (count + 1) is a whole
// number k, else the (k+1)-th smallest (k = floor(a)). Returns 0, or 1 when
// the set has no such variable, no observation, or a read fails.
[[nodiscard]] int PercentileKnots(const KnotScratchSet& set, std::int32_t continuous_index, int count,
                                  std::vector<double>* knots);

// Places the knot vector of each numeric member of a B-spline record (d
// boundary knots on the left, the interior knots by the knot method,
// max(d, 1) on the right), sizes the record's basis and makes its work
// vectors. Returns 0, or 1 after finding 174/63 or 174/91 (the design's
// status raised to at least 112).
[[nodiscard]] int PlaceSplineKnots(ConstructedEffect* record, DesignDescription* design,
                                   const KnotScratchSet* set, Findings& findings);

// The interior knots of a truncated-power spline member over [low, high].
// Returns 0, or 1 after finding 174/63 (knot list outside the range) or a
// percentile failure.
[[nodiscard]] int PlaceInteriorKnots(const SplineOptions& spline, DesignDescription* design,
                                     std::int32_t variable, const KnotScratchSet* set,
                                     std::vector<double>* knots, Findings& findings);

}  // namespace kestrel
