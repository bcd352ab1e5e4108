// Knots of spline effects: percentile knots from sorted scratch files made
// through the host's utility files and sort engine, interior knots by the
// knot methods, and the full knot vectors of B-spline bases.
#include "design/constructed_knots.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "design/design_context.h"
#include "interface/completion_code.h"
#include "interface/sort_request.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/host/sort.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

// Both knot findings raise this same design status, so the two failures differ only in their
// message.
constexpr nuv::completion::Code kKnotsOutsideRangeStatus = nuv::completion::kAllStatementsFailed;
// A scratch record is one bare double. The writes, the sort key and the seek offsets of
// SortedValue all use this size, so they must change together.
constexpr int kScratchRecordBytes = sizeof(double);
// Counted in records, not bytes: the work buffer holds at most 10000 doubles.
constexpr std::int64_t kLargestSortWorkArea = 10000;
// Two knots this close are one (a percentile position that is a whole
// number, a boundary knot just outside the data).
constexpr double kKnotTolerance = machine::kUnitRoundoffTimes1e3Decimal;
// Natural logarithms: of the smallest double the exponential still reaches,
// and of kKnotTolerance.
constexpr double kLogSmallest = -708.3964185322641;
// Must follow kKnotTolerance when that changes, since JustOutside uses it to decide whether the
// starting distance needs widening.
constexpr double kLogTolerance = -29.829045290694964;
constexpr double kWidenFirst = 100;
constexpr double kWidenFurther = 10;

// Knots that do not fit the data: the finding names the variable.
int KnotsOutsideTheData(DesignDescription* design, std::int32_t variable, Findings& findings) {
  // Returns 1 after adding the finding and raising the status, so a caller can pass the result
  // straight on as its own failure code.
  const std::string name = DesignVariableName(design->continuous[variable]);
  findings.Add(messages::kKnotsOutsideRange, MessageText{static_cast<int>(name.size()), name.c_str()});
  RaiseDesignStatus(design, kKnotsOutsideRangeStatus);
  return 1;
}
// Used for a full knot vector given by the user that does not fit a member's range. It works like
// KnotsOutsideTheData, with its own message.
int KnotVectorShort(DesignDescription* design, std::int32_t variable, Findings& findings) {
  const std::string name = DesignVariableName(design->continuous[variable]);
  findings.Add(messages::kKnotVectorShort, MessageText{static_cast<int>(name.size()), name.c_str()});
  RaiseDesignStatus(design, kKnotsOutsideRangeStatus);
  return 1;
}

// The range is rebuilt from midpoint and half-range: a centre of 20 and a half_range of 10 give 10
// here and 30 from Highest. Both fields must be set before any knot is placed.
double Lowest(const DesignVariable& record) { return record.centre - record.half_range; }
double Highest(const DesignVariable& record) { return record.centre + record.half_range; }

// A point just outside the data at `end` (direction -1 below, +1 above):
// far enough that the basis of a degree-d spline stays representable, and
// always a different number from the end itself.
double JustOutside(double end, int direction, int degree) {
  double e = kKnotTolerance;
  if (degree > 0) {
    // The floor rises with the degree and passes kLogTolerance only from degree 12 on: -708.4 / 24
    // is about -29.5, above -29.8, so the distance grows by one factor of 100. At degree 11 the
    // floor is about -32.2 and the tolerance stays as it is.
    const double floor = kLogSmallest / (2.0 * degree);
    if (floor > kLogTolerance) {
      while (std::log(e) < floor) e *= kWidenFirst;
    }
  }
  // The distance is absolute, so for a large end it can vanish in rounding. Near 1e6 neighbouring
  // doubles lie about 1.2e-10 apart, so adding 1e-13 changes nothing, and the loop below widens
  // the distance tenfold until the point really differs.
  double point = end + direction * e;
  while (direction < 0 ? !(point < end) : !(point > end)) {
    e *= kWidenFurther;
    point = end + direction * e;
  }
  return point;
}

// `count` knots evenly from `first` to `last`, both ends exact (one knot:
// `first`).
void EvenlyFrom(double first, double last, int count, std::vector<double>* knots) {
  for (int i = 0; i < count; ++i) {
    // The test for i == 0 comes first, so a count of 1 never reaches the division by count - 1.
    // Taking `last` as it stands keeps rounding out of the far end.
    knots->push_back(i == 0 ? first : i == count - 1 ? last : first + (last - first) * i / (count - 1));
  }
}

// A scratch file the host could not write, seek or sort: the failure goes
// to the procedure's receiver at once, among the lines of the data pass.
int HostFileFailure(const DesignContext* context, KnotScratchSet* set, int status) {
  // The status outlives the clean-up, because Clear closes the files and empties the lists but
  // leaves `status` alone.
  set->status = status;
  HandOverHostStatusAtOnce(context->found_while_reading, status);
  set->Clear();
  return nuv::completion::kHostOperation;
}

// Gives -1 when either file cannot be rewound, otherwise the sort's own status. The caller treats
// only negative values as failure.
int SortScratchFile(KnotScratchSet* set, std::size_t p) {
  // The writes left the unsorted file at its end, so it has to be rewound before the sort reads
  // it.
  if (HostFileSeek(set->unsorted[p], 0) != 0 || HostFileSeek(set->sorted[p], 0) != 0) return -1;
  // One record at least, so the buffer is not empty even when no observation was usable.
  std::vector<double> work(
      static_cast<std::size_t>(std::clamp<std::int64_t>(set->observation_count, 1, kLargestSortWorkArea)));
  nuv::SortRequest request{};
  PlaceHostSortRoutines(&request);
  request.input_file = set->unsorted[p];
  request.record_size = kScratchRecordBytes;
  request.key_count = 1;
  request.record_count = set->observation_count;
  request.work_buffer = work.data();
  request.work_records = static_cast<std::int64_t>(work.size());
  request.output_file = set->sorted[p];
  request.key = nuv::SortKey{0, kScratchRecordBytes, nuv::kSortKeyDouble, nuv::kSortAscending};
  return RunHostSort(&request);
}

// The i-th smallest value (from 1) of a sorted scratch file.
bool SortedValue(nuv::Handle file, std::int64_t i, double* value) {
  // Positions count from 1, so the third value starts at byte 16.
  return HostFileSeek(file, kScratchRecordBytes * (i - 1)) == 0 &&
         HostFileRead(file, value, kScratchRecordBytes) == 0;
}

}  // namespace

KnotScratchSet::~KnotScratchSet() { Clear(); }

// Also run by the destructor and at the start of each scratch-file pass. With `position` empty,
// PercentileKnots returns 1 for whatever variable it is asked for.
void KnotScratchSet::Clear() {
  for (nuv::Handle file : unsorted) HostFileClose(file);
  for (nuv::Handle file : sorted) HostFileClose(file);
  unsorted.clear();
  sorted.clear();
  variables.clear();
  position.clear();
  observation_count = 0;
  frequency_sum = 0;
}

// Returns 0 without reading the data when no spline uses percentile knots. A host failure gives
// kHostOperation and leaves the set empty, with only its status kept.
int WriteKnotScratchFiles(DesignContext* context, KnotScratchSet* set) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr && set != nullptr);
  set->Clear();
  set->status = 0;
  const DesignDescription& design = *context->design;
  // Marking variables first gives one file pair per variable, even when several spline records
  // share it.
  std::vector<bool> wanted(static_cast<std::size_t>(design.continuous_count), false);
  // Every percentile spline record needs the sorted values of its own
  // variables, the later records of a separate spline as much as its
  // first, so the values of all their members are written.
  for (int c = 0; c < design.constructed_count; ++c) {
    const ConstructedEffect& record = design.constructed_effects[c];
    if (record.kind != constructed_kind::kSpline || record.spline.knot_method != knot_method::kPercentiles)
      continue;
    for (const std::int32_t m : record.numeric_members) wanted[static_cast<std::size_t>(m)] = true;
  }
  // Maps a continuous-record index to its slot in `variables`, `unsorted` and `sorted`, or -1.
  // With four variables of which 1 and 3 are wanted, `position` becomes -1, 0, -1, 1 and
  // `variables` becomes 1, 3.
  set->position.assign(wanted.size(), -1);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!wanted[i]) continue;
    set->position[i] = static_cast<std::int32_t>(set->variables.size());
    set->variables.push_back(static_cast<std::int32_t>(i));
  }
  if (set->variables.empty()) return 0;

  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  for (std::size_t p = 0; p < set->variables.size(); ++p) {
    // Each handle is stored only after its open succeeded, so on a failure Clear closes just the
    // files that were opened. Slot p of both lists belongs to variable p.
    for (auto* files : {&set->unsorted, &set->sorted}) {
      nuv::Handle file = nullptr;
      const int status = HostFileOpen(&file, &options);
      if (status != 0) return HostFileFailure(context, set, status);
      files->push_back(file);
    }
  }

  const bool raw = (design.flags_a & design_flag_a::kRawContinuous) != 0;
  std::vector<double> responses(static_cast<std::size_t>(std::max(context->response_count, 1)));
  context->start_rows(context);
  while (context->next_row(context) != 0) {
    // A row that cannot be used is skipped for all variables at once, so every file holds exactly
    // observation_count values.
    if (MapObservationLevels(context, responses.data(), nullptr, nullptr) != 0) continue;
    for (std::size_t p = 0; p < set->variables.size(); ++p) {
      const DesignVariable& record = design.continuous[set->variables[p]];
      // A centred value is turned back below: with centre 50 and half_range 10, a stored -0.5 is
      // written as 45. Knots are compared with the range in data units, so the files must hold
      // those too.
      double value = context->numeric_row[set->variables[p]];
      // A design that centres its continuous values keeps the data's own
      // value for the knots.
      if (!raw && record.half_range > 0) value = record.centre + value * record.half_range;
      const int status = HostFileWrite(set->unsorted[p], &value, kScratchRecordBytes);
      if (status != 0) return HostFileFailure(context, set, status);
    }
    ++set->observation_count;
  }
  for (std::size_t p = 0; p < set->variables.size(); ++p) {
    const int status = SortScratchFile(set, p);
    if (status < 0) return HostFileFailure(context, set, status);
  }
  return 0;
}

// Returns 1 when the variable has no scratch files, when there are no observations or when a read
// fails. After a failed read `knots` may hold the knots found so far.
int PercentileKnots(const KnotScratchSet& set, std::int32_t continuous_index, int count,
                    std::vector<double>* knots) {
  KESTREL_ASSERT(knots != nullptr && count >= 0);
  knots->clear();
  if (continuous_index < 0 || continuous_index >= static_cast<std::int32_t>(set.position.size())) return 1;
  const std::int32_t p = set.position[static_cast<std::size_t>(continuous_index)];
  if (p < 0) return 1;
  const double n = set.frequency_sum > 0 ? set.frequency_sum : static_cast<double>(set.observation_count);
  const auto last = static_cast<std::int64_t>(n);
  if (last < 1) return 1;
  nuv::Handle file = set.sorted[static_cast<std::size_t>(p)];
  // Clamping keeps k + 1 from reading past the last value.
  const auto value_at = [&](std::int64_t i, double* value) {
    return SortedValue(file, std::clamp<std::int64_t>(i, 1, last), value);
  };
  for (int j = 1; j <= count; ++j) {
    // With n = 10 and three knots, a is 2.5, 5 and 7.5: the first knot is the 3rd value, the
    // second the mean of the 5th and 6th, the third the 8th. Tied data can give equal knots.
    const double a = n * j / (count + 1);
    // The tolerance is added before rounding down, so a product that lands just under a whole
    // number still counts as that number and takes the averaging branch.
    const auto k = static_cast<std::int64_t>(std::floor(a + kKnotTolerance));
    double knot = 0;
    // More knots than observations can put a below 1: n = 2 with three knots starts at 0.5, which
    // takes the smallest value.
    if (k < 1) {
      if (!value_at(1, &knot)) return 1;
    } else if (std::fabs(a - static_cast<double>(k)) <= kKnotTolerance) {
      double below = 0;
      double above = 0;
      if (!value_at(k, &below) || !value_at(k + 1, &above)) return 1;
      knot = (below + above) / 2;
    } else if (!value_at(k + 1, &knot)) {
      return 1;
    }
    knots->push_back(knot);
  }
  return 0;
}

int PlaceInteriorKnots(const SplineOptions& spline, DesignDescription* design, std::int32_t variable,
                       const KnotScratchSet* set, std::vector<double>* knots, Findings& findings) {
  const DesignVariable& record = design->continuous[variable];
  const double low = Lowest(record);
  const double high = Highest(record);
  // Level l of a multiscale spline has 2^l knots, so level 3 gives 8. The clamp keeps the shift
  // within a 32-bit int.
  const int k = spline.knot_method == knot_method::kMultiscale ? (1 << std::clamp(spline.level, 0, 30))
                                                               : spline.knot_count;
  knots->clear();
  switch (spline.knot_method) {
    case knot_method::kList:
      *knots = spline.knot_list;
      // Only the first and last entries are compared, which relies on the list being in ascending
      // order. Knots equal to an end of the range pass, and so does an empty list.
      if (!knots->empty() && (knots->front() < low || knots->back() > high))
        return KnotsOutsideTheData(design, variable, findings);
      return 0;
    case knot_method::kRangeFractions:
      // Fractions are scaled to each member's own range: 0.25 on 10 to 30 gives 15.
      for (const double t : spline.knot_list) knots->push_back(low + t * (high - low));
      return 0;
    case knot_method::kPercentiles:
      // Absent scratch files and failed reads end in the same finding as a knot outside the range.
      if (set == nullptr || PercentileKnots(*set, variable, k, knots) != 0)
        return KnotsOutsideTheData(design, variable, findings);
      return 0;
    default:
      // Serves equally spaced and multiscale knots. Four knots on 0 to 10 fall at 2, 4, 6 and 8;
      // the ends are left to the boundary knots.
      for (int j = 1; j <= k; ++j) knots->push_back(low + j * (high - low) / (k + 1));
      return 0;
  }
}

int PlaceSplineKnots(ConstructedEffect* record, DesignDescription* design, const KnotScratchSet* set,
                     Findings& findings) {
  KESTREL_ASSERT(record != nullptr && design != nullptr && record->kind == constructed_kind::kSpline);
  SplineOptions& spline = record->spline;
  const int d = spline.degree;
  // A vector has d knots on the left and max(d, 1) on the right, so even degree 0 has a closing
  // knot above the data.
  const int right_count = std::max(d, 1);
  // Cleared first because each member's knots are appended below; a second run would otherwise add
  // to the old ones.
  spline.knots.clear();
  spline.variable_knot_counts.clear();
  std::vector<double> interior;
  for (const std::int32_t m : record->numeric_members) {
    const DesignVariable& variable = design->continuous[m];
    const double low = Lowest(variable);
    const double high = Highest(variable);
    std::vector<double> vector;
    if (spline.knot_method == knot_method::kFullKnotVector) {
      // The same list serves every member, but it is tested against each one's range. For degree 3
      // and ten knots, positions 3 to 6 are interior, while positions 2 and 7 must enclose the
      // data.
      vector = spline.knot_list;
      const auto n = static_cast<int>(vector.size());
      // The interior knots lie within the data, and the vector covers it:
      // a value outside [knot d - 1, knot n - max(d, 1)] would get a unit
      // vector instead of B-spline values.
      const bool interior_inside = n > d && vector[static_cast<std::size_t>(d)] >= low &&
                                   n - right_count - 1 >= 0 &&
                                   vector[static_cast<std::size_t>(n - right_count - 1)] <= high;
      const bool covers = (d == 0 || vector[static_cast<std::size_t>(d - 1)] <= low) &&
                          n - right_count >= 0 && vector[static_cast<std::size_t>(n - right_count)] >= high;
      if (!interior_inside || !covers) return KnotVectorShort(design, m, findings);
    } else {
      if (PlaceInteriorKnots(spline, design, m, set, &interior, findings) != 0) return 1;
      const auto k = static_cast<int>(interior.size());
      // The innermost boundary knots lie strictly outside the data, so the smallest and largest
      // observations fall inside the knot range.
      const double below = JustOutside(low, -1, d);
      const double above = JustOutside(high, +1, d);
      const bool spaced = (spline.knot_method == knot_method::kEquallySpaced ||
                           spline.knot_method == knot_method::kMultiscale) &&
                          spline.option_zero == 0;
      // Equals the step between equally spaced interior knots, so the outer knots continue the
      // same grid. For 0 to 10 with four knots and degree 3, s is 2: the left side is -4, -2 and
      // just below 0, the right side just above 10, 12 and 14.
      const double s = (high - low) / (k + 1);
      // A user bound counts only when it lies beyond the just-outside point; otherwise the default
      // placement applies.
      if (!nuv::IsMissing(spline.lower_bound) && spline.lower_bound < below) {
        EvenlyFrom(spline.lower_bound, below, d, &vector);
      } else if (spaced) {
        for (int i = d - 1; i >= 1; --i) vector.push_back(low - i * s);
        if (d > 0) vector.push_back(below);
      } else {
        vector.insert(vector.end(), static_cast<std::size_t>(d), below);
      }
      vector.insert(vector.end(), interior.begin(), interior.end());
      if (!nuv::IsMissing(spline.upper_bound) && spline.upper_bound > above) {
        // EvenlyFrom gives its first argument for a single knot, which here would be `above` and
        // lose the user's bound. The left side needs no such case, as its bound comes first.
        if (right_count == 1) {
          vector.push_back(spline.upper_bound);
        } else {
          EvenlyFrom(above, spline.upper_bound, right_count, &vector);
        }
      } else if (spaced) {
        vector.push_back(above);
        for (int i = 1; i < right_count; ++i) vector.push_back(high + i * s);
      } else {
        vector.insert(vector.end(), static_cast<std::size_t>(right_count), above);
      }
    }
    spline.variable_knot_counts.push_back(static_cast<std::int32_t>(vector.size()));
    spline.knots.insert(spline.knots.end(), vector.begin(), vector.end());
  }
  // One count stands for all members: they share method, degree and knot number, so their vectors
  // are equally long.
  const int knots = spline.variable_knot_counts.empty() ? 0 : spline.variable_knot_counts.front();
  // Degree 3 with four interior knots has 3 + 4 + 3 = 10 knots and 10 - 3 + 1 = 8 columns. Degree
  // 0 has one column per knot.
  spline.variable_basis_size = d == 0 ? knots : knots - d + 1;
  const auto members = static_cast<int>(record->numeric_members.size());
  // A split record shows a single column, yet its `basis` below still has room for every member's
  // values.
  record->basis_size = spline.split != 0 ? 1 : spline.variable_basis_size * members;
  record->basis.assign(static_cast<std::size_t>(spline.variable_basis_size * members), 0.0);
  spline.bspline_values.assign(static_cast<std::size_t>(d) + 1, 0.0);
  spline.bspline_right.assign(static_cast<std::size_t>(d), 0.0);
  spline.bspline_left.assign(static_cast<std::size_t>(d), 0.0);
  return 0;
}

}  // namespace kestrel
