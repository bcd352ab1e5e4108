#pragma once
// The per-row work of a levelized design, worked out once for the passes of
// a BY group: which CLASS and continuous records have a host variable, the
// continuous members of every effect, how each effect finds its column, and
// where each design column lands in the rows the procedure delivers. Every
// row of every pass is then mapped and built through the plan, doing only
// what produces a value or a flag.
//
// The results are exactly those of MapObservationLevels followed by
// BuildDesignRow and a gather of the row's places from the design row: the
// same values in the context (numeric row, level indexes, row entries), the
// same flags, the same row. A design the plan does not cover (see
// `DesignRowPlan::planned`) goes through those general routines.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "design/design_context.h"
#include "design/row_routines.h"

namespace kestrel {

struct DesignRowPlan {
  // How an effect finds its column for the current observation (the
  // reduced-columns flag clear).
  enum class ColumnRule : std::uint8_t {
    kFirst,    // no CLASS member: column 0
    kNoTable,  // CLASS members but no combination table: column -1
    kLookUp,   // the observation's level combination in the effect's table
    // One CLASS member: the table's row of each level of that member, found
    // once when the plan is made (a level outside them is looked up).
    kByLevel,
  };
  struct EffectStep {
    std::int32_t effect = 0;        // index of the effect and of its row entry
    std::int32_t first_member = 0;  // into continuous_members
    std::int32_t member_count = 0;
    std::int32_t first_column = 0;
    std::int32_t column_count = 0;
    ColumnRule rule = ColumnRule::kFirst;
    // kByLevel: the CLASS record of the member, and where its levels' table
    // rows start in `level_columns` (level_count of them).
    std::int32_t level_record = 0;
    std::int32_t first_level_column = 0;
    std::int32_t level_count = 0;
  };

  // An effect of one continuous member and no CLASS member (the common
  // regressor): its value is the member's, its column 0.
  struct SingleMember {
    std::int32_t effect = 0;
    std::int32_t member = 0;  // continuous record
  };
  // An effect whose value always lands on the same place of the row.
  struct FixedPlace {
    std::int32_t effect = 0;
    std::int32_t place = 0;
  };

  DesignDescription* design = nullptr;
  // False when the design needs the general routines: a variable hook over
  // CLASS variables, constructed effects, the reduced-columns form, or an
  // effect with more CLASS members than a lookup key holds.
  bool planned = false;
  bool raw_continuous = false;
  // Raw values, and every continuous record with a host variable is the one
  // member of some effect: the effects' test of their members is then the
  // test of the continuous values too.
  bool continuous_tested_by_effects = false;
  std::vector<std::int32_t> classes;          // CLASS records with a host variable
  std::vector<std::uint8_t> response_linked;  // per entry of `classes`: 1 when it is a response
  std::vector<std::int32_t> continuous;       // continuous records with a host variable
  std::vector<SingleMember> single_members;
  std::vector<std::int32_t> continuous_members;  // each other effect's members with a host variable
  std::vector<EffectStep> effects;               // every other effect
  // For the kByLevel effects: the table row of each level (-1: none).
  std::vector<std::int32_t> level_columns;
  // The fields the mapping fetches, for the context's own fetch routine.
  MappedFieldsLayout fields;

  // The delivered row: place p takes design column sources[p] (negative:
  // the place holds 0).
  std::vector<std::int32_t> sources;
  // The place of every design column (-1: none), used when the plan covers
  // the design and no design column has two places: each effect's value then
  // goes straight to its place.
  std::vector<std::int32_t> places;
  bool scatter = false;
  // With scatter: the effects without CLASS members (column 0) whose column
  // is in the row, each written on every row; the places no such effect
  // writes (cleared first on every row); the effects left, whose column
  // depends on the observation.
  std::vector<FixedPlace> fixed_places;
  std::vector<std::int32_t> cleared_places;
  std::vector<std::int32_t> varying_effects;  // indexes into `effects`
  // With scatter: the places the last row wrote (the fixed places first,
  // then those of the varying effects) and the buffer it was written to by
  // BuildPlannedRowInPlace (null after BuildPlannedRow).
  std::vector<std::int32_t> written_places;
  const double* kept_row = nullptr;
  // Otherwise the design row is built whole here and the places gathered.
  std::vector<double> design_row;

  // Set by PlanDirectRecords: each effect's value and place (-1: none) for
  // MapDirectRecord, the one-member effects with their member first.
  struct DirectEffect {
    std::int32_t effect = 0;
    std::int32_t member = -1;  // continuous record; -1: a constant effect
    std::int32_t place = -1;
  };
  bool direct = false;
  std::vector<DirectEffect> direct_effects;
  // The same effects as MapDirectRecord walks them: runs of members with a
  // place, where member, place and effect each go up by one along the run
  // (the common regressors x1-x10 make one run), each with a mask that
  // keeps its values' magnitudes when its places are among the checked
  // places (all ones) or drops them (0); then the others (constants,
  // members without a place). The checked constants' largest magnitude
  // (that of 1.0, or 0 without one).
  struct DirectRun {
    std::int32_t member = 0;
    std::int32_t place = 0;
    std::int32_t effect = 0;
    std::int32_t count = 0;
    std::uint64_t checked_mask = 0;
  };
  std::vector<DirectRun> direct_runs;
  std::vector<DirectEffect> direct_others;
  std::uint64_t direct_constant_peak = 0;
  // Set by PlanDirectRecordsAtLevels: the plan's effects are those of
  // PlanDirectRecords plus effects of one CLASS member and no continuous
  // member (value 1.0, the column of the row's level), read by
  // MapDirectRecordAtLevels, which then also runs the direct effects above
  // for them (PlanDirectRecords' runs); the places below
  // `direct_checked_places` are those whose values' largest magnitude it
  // gives.
  bool direct_at_levels = false;
  std::size_t direct_checked_places = std::numeric_limits<std::size_t>::max();
};

// The plan of the context's design (levelized) for rows whose place p takes
// design column sources[p]. It holds while the design and the context's
// value arrays stay as they are (the passes of one BY group).
DesignRowPlan PlanDesignRows(const DesignContext& context, std::span<const std::int32_t> sources);

// MapObservationLevels (context, responses, no weight, no frequency) through
// the plan: the same fetch, values left in the context and flags.
std::uint32_t MapPlannedObservation(DesignContext* context, const DesignRowPlan& plan, double* responses);

// MapPlannedObservation for an observation whose CLASS levels an earlier
// pass over the same rows recorded (RecordPlannedLevels, one per entry of
// `plan.classes`; the design must be planned): the formatted values are
// neither fetched nor looked up, everything else is as there.
std::uint32_t MapPlannedObservationAtLevels(DesignContext* context, const DesignRowPlan& plan,
                                            double* responses, std::span<const std::int32_t> levels);
// The two mappings above for an observation the caller fetched itself into
// `record`, a record of the context's formatted read layout (`formatted`)
// or of its raw layout. MapPlannedRecord looks the CLASS levels up from the
// formatted values, so a raw record serves it only when the plan has no
// CLASS variable. The same values, the same flags.
std::uint32_t MapPlannedRecord(DesignContext* context, const DesignRowPlan& plan, const char* record,
                               bool formatted, double* responses);
std::uint32_t MapPlannedRecordAtLevels(DesignContext* context, const DesignRowPlan& plan, const char* record,
                                       bool formatted, double* responses,
                                       std::span<const std::int32_t> levels);
// The CLASS levels of the observation just mapped, one per entry of
// `plan.classes`.
void RecordPlannedLevels(const DesignContext& context, const DesignRowPlan& plan,
                         std::span<std::int32_t> levels);

// The row places of the mapped observation (sources.size() values): as
// BuildDesignRow followed by row[p] = design row[sources[p]] (0 for a
// negative source).
void BuildPlannedRow(DesignContext* context, DesignRowPlan& plan, std::span<double> row);

// BuildPlannedRow for a caller that hands the same buffer on every row and
// writes nothing into it between calls: only the places the last row wrote
// are cleared again, not every place a CLASS column may take (the first
// call, or one with another buffer, clears them all). Returns the places
// this row wrote; every other place holds 0. Without scatter (see
// DesignRowPlan::scatter) the row is built whole and the list is empty.
std::span<const std::int32_t> BuildPlannedRowInPlace(DesignContext* context, DesignRowPlan& plan,
                                                     std::span<double> row);

// Whether the plan's rows are the continuous values of a read-layout
// record at fixed places: no CLASS variable, raw values, every effect either
// one continuous member or a constant (no member), each value at one place
// of the row at most, and one numeric response. When they are, the plan is
// completed for MapDirectRecord, which then maps and builds a row in one
// step; `checked_places` (the places below it) are those whose values'
// largest magnitude MapDirectRecord gives.
bool PlanDirectRecords(const DesignContext& context, DesignRowPlan& plan,
                       std::size_t checked_places = std::numeric_limits<std::size_t>::max());

// PlanDirectRecords for a plan whose rows are read from the data set's
// columns rather than through records (DirectRowColumns): the same
// conditions, except that a design without continuous values needs no
// numeric row in the context. It completes the plan's direct runs (which
// MapDirectRecord reads only when PlanDirectRecords held).
bool PlanDirectColumns(const DesignContext& context, DesignRowPlan& plan);

// MapPlannedRecord followed by BuildPlannedRowInPlace (same buffer rules)
// for a plan completed by PlanDirectRecords: the same values in the context
// (numeric row, row entries), the same flags, the same row.
std::uint32_t MapDirectRecord(DesignContext* context, DesignRowPlan& plan, const char* record,
                              double* response, std::span<double> row);
// MapDirectRecord that also sets `peak` to the largest MagnitudeBits
// (kernels/vector_kernels.h) of the values it put at the checked places
// (0 when there are none): every other place of the row holds 0, so the
// row's flags are known from its record in one look.
std::uint32_t MapDirectRecord(DesignContext* context, DesignRowPlan& plan, const char* record,
                              double* response, std::span<double> row, std::uint64_t& peak);

// Whether the plan's rows, given each row's CLASS levels, are mapped by
// MapDirectRecordAtLevels: as PlanDirectRecords, but CLASS variables are
// allowed when none is a response and every effect with a CLASS member has
// exactly one, no continuous member, and its table of levels planned.
bool PlanDirectRecordsAtLevels(const DesignContext& context, DesignRowPlan& plan,
                               std::size_t checked_places = std::numeric_limits<std::size_t>::max());

// MapPlannedRecordAtLevels for a record of either read layout and a plan
// completed by PlanDirectRecordsAtLevels: the same values in the context
// (numeric row, level indexes, row entries) and the same flags, without the
// general mapping's tests. The row is then built by BuildPlannedRowInPlace.
std::uint32_t MapDirectRecordAtLevels(DesignContext* context, const DesignRowPlan& plan, const char* record,
                                      double* response, std::span<const std::int32_t> levels);
// MapDirectRecordAtLevels followed by BuildPlannedRowInPlace (same buffer
// rules, the places written listed in plan.written_places) in one step,
// which also sets `peak` to the largest MagnitudeBits of the values put at
// the checked places (see PlanDirectRecordsAtLevels); every other place of
// the row holds 0: the same values in the context, the same flags, the
// same row.
std::uint32_t MapDirectRecordAtLevels(DesignContext* context, DesignRowPlan& plan, const char* record,
                                      double* response, std::span<const std::int32_t> levels,
                                      std::span<double> row, std::uint64_t& peak);

}  // namespace kestrel
