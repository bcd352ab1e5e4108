// The first data pass of a levelized design: what its constructed effects
// need from the data (weighted summaries, merged level lists, knots,
// standardisation constants, level-lookup tables). A design without
// constructed effects (every design the grammars make) has nothing to
// gather and reads no data.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "design/constructed_effect.h"
#include "design/constructed_knots.h"
#include "design/design_context.h"
#include "design/design_host.h"
#include "design/levelize_pass.h"
#include "interface/completion_code.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

namespace scan_result {
enum [[nodiscard]] Result : int{
    kKnotsUnusable = 3,
    kNoStandardisation = 4,
    kLookupUnusable = 5,
    // A utility file of the percentile knots could not be made, written or
    // sorted: the step ends with context->step_end_code.
    kHostFileFailed = 6,
};
}  // namespace scan_result

// ---- level lookups ----
// A level lookup's CLASS member takes its level not from the observation
// but from a table filled here from the data, by the levels of the
// grouping variables and of the key variable. A lookup with several
// grouping variables, or with a numeric variable, first numbers the
// grouping combinations seen in the data (separately for observations
// whose numeric value is 0 and for the others); then one cell per
// combination and key level holds the member's level.

bool UsesTrees(const LevelLookupRecord& lookup) { return lookup.grouping.size() > 1 || lookup.numeric >= 0; }

// Whether the numeric variable's value (as the observation map left it in
// the numeric row) stands for a raw value of 0. Unless the design keeps
// continuous values raw, the row holds (value - midpoint) / half-range, so
// the image of 0 is formed the same way rather than undoing the scaling.
bool IsZeroValue(const DesignDescription& design, int index, double value) {
  if ((design.flags_a & design_flag_a::kRawContinuous) != 0) return value == 0;
  const DesignVariable& record = design.continuous[index];
  if (record.half_range > 0) return value == (0.0 - record.centre) / record.half_range;
  // Every value of the variable sits at its midpoint.
  return record.centre == 0;
}

// The tree of the observation: lookup_tree::kNonZero or kZero, or -1 when
// its numeric value is missing.
int ObservationTree(const DesignContext& context, const LevelLookupRecord& lookup) {
  if (lookup.numeric < 0) return lookup_tree::kNonZero;
  const double value = context.numeric_row[lookup.numeric];
  if (IsNonFinite(value)) return -1;
  return IsZeroValue(*context.design, lookup.numeric, value) ? lookup_tree::kZero : lookup_tree::kNonZero;
}

// The observation's grouping levels into the record's key work area; false
// when one of them has no level.
bool GroupingKey(const DesignContext& context, LevelLookupRecord* lookup) {
  lookup->key_work.resize(lookup->grouping.size());
  for (std::size_t g = 0; g < lookup->grouping.size(); ++g) {
    const std::int32_t level = context.level_indexes[lookup->grouping[g]];
    if (level < 0) return false;
    lookup->key_work[g] = level;
  }
  return true;
}

// Combination number of the key in the tree by bisection, or -1.
int FindGroupingCombination(const LookupCombinations& tree, const std::vector<std::int32_t>& key) {
  const std::size_t width = key.size();
  int lo = 0;
  int hi = tree.count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const auto at = tree.keys.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(mid) * width);
    const auto mismatch = std::mismatch(key.begin(), key.end(), at);
    if (mismatch.first == key.end()) return mid;
    if (*mismatch.first < *mismatch.second) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

// The observation's combination number in `tree`, or -1.
int ObservationCombination(const DesignContext& context, LevelLookupRecord* lookup, int tree) {
  if (!lookup->has_trees) {
    return lookup->grouping.empty() ? -1 : context.level_indexes[lookup->grouping.front()];
  }
  if (!GroupingKey(context, lookup)) return -1;
  return FindGroupingCombination(lookup->trees[static_cast<std::size_t>(tree)], lookup->key_work);
}

int CombinationCount(const DesignDescription& design, const LevelLookupRecord& lookup, int tree) {
  if (lookup.has_trees) return lookup.trees[static_cast<std::size_t>(tree)].count;
  return lookup.grouping.empty() ? 0 : design.classes[lookup.grouping.front()].level_count;
}

std::string NumericName(const DesignDescription& design, const LevelLookupRecord& lookup) {
  return lookup.numeric >= 0 ? DesignVariableName(design.continuous[lookup.numeric]) : std::string();
}

// Arguments of the lookup messages: a name as length and text.
int LookupNameLength(const std::string& text) { return static_cast<int>(text.size()); }

bool AllResponsesPresent(const DesignContext& context, const std::vector<double>& responses) {
  for (int j = 0; j < context.response_count; ++j) {
    if (IsNonFinite(responses[static_cast<std::size_t>(j)])) return false;
  }
  return true;
}

// One pass over the observations for the summaries: usable when the
// mapping raises no flag. The contexts have no weight or frequency
// variable, so every usable observation has frequency 1 and weight 1.
void AccumulateSummaries(DesignContext* context, DesignSummary* first, DesignSummary* second) {
  DesignDescription* design = context->design;
  std::vector<double> responses(static_cast<std::size_t>(std::max(context->response_count, 1)));
  constexpr double kFrequency = 1.0;
  constexpr double kWeight = 1.0;
  context->start_rows(context);
  while (context->next_row(context) != 0) {
    if (MapObservationLevels(context, responses.data(), nullptr, nullptr) != 0) continue;
    for (DesignSummary* summary : {first, second}) {
      if (summary == nullptr) continue;
      const double w = summary == first ? kFrequency : kFrequency * kWeight;
      summary->count += 1;
      summary->frequency_sum += kFrequency;
      summary->weight_sum += w;
      for (std::size_t i = 0; i < summary->variables.size(); ++i) {
        const DesignVariable& record = design->continuous[summary->variables[i]];
        const double d = context->numeric_row[summary->variables[i]] - record.centre;
        summary->sum_wd[i] += w * d;
        summary->sum_wd2[i] += w * d * d;
      }
    }
  }
}

void MergeMemberLevels(const DesignDescription& design, ConstructedEffect* record) {
  int widest = 0;
  for (const std::int32_t m : record->class_members)
    widest = std::max(widest, design.classes[m].formatted_width);
  const auto padded = [widest](const DesignVariable& member, int level) {
    std::string text(member.level_texts[level], static_cast<std::size_t>(member.formatted_width));
    text.resize(static_cast<std::size_t>(widest), ' ');
    return text;
  };
  std::vector<std::string> merged;
  for (const std::int32_t m : record->class_members) {
    for (int l = 0; l < design.classes[m].level_count; ++l) merged.push_back(padded(design.classes[m], l));
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  record->level_positions.clear();
  for (const std::int32_t m : record->class_members) {
    std::vector<std::int32_t>& positions = record->level_positions.emplace_back();
    for (int l = 0; l < design.classes[m].level_count; ++l) {
      const auto at = std::lower_bound(merged.begin(), merged.end(), padded(design.classes[m], l));
      positions.push_back(static_cast<std::int32_t>(at - merged.begin()));
    }
  }
  record->merged_levels.clear();
  record->label_width = 0;
  for (const std::string& text : merged) {
    record->merged_levels.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    record->label_width = std::max(record->label_width,
                                   static_cast<std::int32_t>(record->merged_levels.back().size()));
  }
  record->labels = record->merged_levels;
  record->basis_size = static_cast<std::int32_t>(merged.size());
}

int PlaceKnots(DesignDescription* design, ConstructedEffect* record, const KnotScratchSet* knots,
               Findings& findings) {
  SplineOptions& spline = record->spline;
  // A later column of a split spline shows a value of its first record's
  // basis: it has one column and no basis of its own.
  if (record->later_column != 0) {
    record->basis_size = 1;
    record->basis.clear();
    return 0;
  }
  if (spline.basis_type == spline_basis::kBSpline)
    return PlaceSplineKnots(record, design, knots, findings) != 0 ? scan_result::kKnotsUnusable : 0;
  if (spline.knot_method == knot_method::kList || spline.knot_method == knot_method::kRangeFractions)
    spline.knot_count = static_cast<std::int32_t>(spline.knot_list.size());
  spline.knots.clear();
  std::vector<double> placed;
  for (const std::int32_t m : record->numeric_members) {
    if (PlaceInteriorKnots(spline, design, m, knots, &placed, findings) != 0)
      return scan_result::kKnotsUnusable;
    spline.knot_count = static_cast<std::int32_t>(placed.size());
    const int k = spline.knot_count;
    if (spline.natural != 0 && k >= 3) {
      for (int j = 1; j < k; ++j) {
        if (placed[static_cast<std::size_t>(j)] == placed[static_cast<std::size_t>(j) - 1]) {
          findings.Add(messages::kEqualNaturalKnots,
                       MessageText{static_cast<int>(record->name.size()), record->name.c_str()});
          return scan_result::kKnotsUnusable;
        }
      }
    }
    spline.knots.insert(spline.knots.end(), placed.begin(), placed.end());
  }
  const int per_variable = SplineVariableBasisSize(spline);
  record->basis_size = spline.split != 0 ? 1
                                         : per_variable * static_cast<int>(record->numeric_members.size());
  record->basis.assign(static_cast<std::size_t>(per_variable) * record->numeric_members.size(), 0.0);
  return 0;
}

int SetStandardisation(DesignDescription* design, ConstructedEffect* record, const DesignSummary* first,
                       const DesignSummary* second, Findings& findings) {
  PolynomialRecord& polynomial = record->polynomial;
  const std::vector<std::int32_t>& members = polynomial.members.empty() ? record->numeric_members
                                                                        : polynomial.members;
  const std::size_t n = members.size();
  polynomial.centres.assign(n, 0.0);
  polynomial.scales.assign(n, 1.0);
  if (polynomial.standardisation == 0) return 0;
  const DesignSummary* summary = polynomial.standardisation_source == standardisation_type::kFrequencyWeighted
                                     ? first
                                 : polynomial.standardisation_source == standardisation_type::kWeighted
                                     ? second
                                     : nullptr;
  const bool scales = polynomial.standardisation != 1;
  if (polynomial.standardisation_source != standardisation_type::kRange) {
    if (summary == nullptr || summary->weight_sum == 0) {
      findings.Add(messages::kNoWeight,
                   MessageText{static_cast<int>(record->name.size()), record->name.c_str()});
      return scan_result::kNoStandardisation;
    }
    if (scales && summary->frequency_sum < 2) {
      findings.Add(messages::kTooFewObservationsToScale,
                   MessageText{static_cast<int>(record->name.size()), record->name.c_str()});
      return scan_result::kNoStandardisation;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const DesignVariable& variable = design->continuous[members[i]];
    if (summary == nullptr) {
      polynomial.centres[i] = variable.centre;
      polynomial.scales[i] = variable.half_range;
    } else {
      const auto at = std::find(summary->variables.begin(), summary->variables.end(), members[i]);
      const auto v = static_cast<std::size_t>(at - summary->variables.begin());
      KESTREL_ASSERT(at != summary->variables.end());
      const double s1 = summary->sum_wd[v];
      const double s2 = summary->sum_wd2[v];
      polynomial.centres[i] = variable.centre + s1 / summary->weight_sum;
      polynomial.scales[i] = scales ? std::sqrt((s2 - s1 * s1 / summary->weight_sum) /
                                                (summary->frequency_sum - 1))
                                    : 1.0;
    }
    if (polynomial.scales[i] == 0) polynomial.scales[i] = 1.0;
  }
  return 0;
}

}  // namespace

void BuildLookupTrees(DesignContext* context) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr);
  DesignDescription* design = context->design;
  using KeySet = std::set<std::vector<std::int32_t>>;
  std::vector<ConstructedEffect*> lookups;
  for (int c = 0; c < design->constructed_count; ++c) {
    ConstructedEffect& record = design->constructed_effects[c];
    if (record.kind != constructed_kind::kLevelLookup) continue;
    LevelLookupRecord& lookup = record.lookup;
    lookup.has_trees = UsesTrees(lookup) ? 1 : 0;
    for (LookupCombinations& tree : lookup.trees) tree = {};
    lookup.key_work.assign(lookup.grouping.size(), 0);
    if (lookup.has_trees) lookups.push_back(&record);
  }
  if (lookups.empty()) return;
  // One pass serves every lookup: the sets grow only by keys not seen yet.
  std::vector<std::array<KeySet, lookup_tree::kCount>> seen(lookups.size());
  context->start_rows(context);
  while (context->next_row(context) != 0) {
    MapObservationLevels(context, nullptr, nullptr, nullptr);
    for (std::size_t r = 0; r < lookups.size(); ++r) {
      LevelLookupRecord& lookup = lookups[r]->lookup;
      const int tree = ObservationTree(*context, lookup);
      if (tree < 0 || !GroupingKey(*context, &lookup)) continue;
      KeySet& keys = seen[r][static_cast<std::size_t>(tree)];
      if (keys.find(lookup.key_work) == keys.end()) keys.insert(lookup.key_work);
    }
  }
  for (std::size_t r = 0; r < lookups.size(); ++r) {
    for (std::size_t t = 0; t < lookup_tree::kCount; ++t) {
      LookupCombinations& tree = lookups[r]->lookup.trees[t];
      for (const std::vector<std::int32_t>& key : seen[r][t])
        tree.keys.insert(tree.keys.end(), key.begin(), key.end());
      tree.count = static_cast<std::int32_t>(seen[r][t].size());
    }
  }
}

int FillLookupTable(DesignContext* context, ConstructedEffect* record, Findings& findings) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr && record != nullptr);
  DesignDescription* design = context->design;
  LevelLookupRecord& lookup = record->lookup;
  // The statement's checks give every lookup a member and a key; a record
  // without them has no cell to look up.
  const bool complete = lookup.member >= 0 && lookup.key >= 0;
  const bool reduced = (design->flags_a & design_flag_a::kReducedColumns) != 0;
  record->basis_size = complete ? design->classes[lookup.member].level_count - (reduced ? 1 : 0) : 0;
  record->basis.assign(static_cast<std::size_t>(std::max(record->basis_size, 0)), 0.0);
  lookup.key_levels = complete ? design->classes[lookup.key].level_count : 0;
  lookup.cell_width = std::max(lookup.key_levels - lookup.lookup_count, 0);
  // Without trees every observation belongs to the one table of the
  // grouping variable's levels.
  const int tables = lookup.has_trees ? lookup_tree::kCount : 1;
  int combinations = 0;
  for (int t = 0; t < lookup_tree::kCount; ++t) {
    const int count = complete && t < tables ? CombinationCount(*design, lookup, t) : 0;
    combinations += count;
    lookup.cells[static_cast<std::size_t>(t)].assign(
        static_cast<std::size_t>(count) * static_cast<std::size_t>(lookup.cell_width), 0);
  }
  const std::string numeric_name = NumericName(*design, lookup);
  if (combinations == 0) {
    if (lookup.numeric >= 0) {
      findings.Add(messages::kNoCombinationWithNumeric,
                   MessageText{LookupNameLength(record->name), record->name.c_str()},
                   MessageText{LookupNameLength(numeric_name), numeric_name.c_str()});
    } else {
      findings.Add(messages::kNoCombination,
                   MessageText{LookupNameLength(record->name), record->name.c_str()});
    }
    return scan_result::kLookupUnusable;
  }
  if ((design->flags_a & design_flag_a::kSecondReader) != 0) return 0;
  std::vector<double> responses(static_cast<std::size_t>(std::max(context->response_count, 1)));
  context->start_rows(context);
  while (context->next_row(context) != 0) {
    MapObservationLevels(context, responses.data(), nullptr, nullptr);
    const std::int32_t key = context->level_indexes[lookup.key];
    if (key < 0) continue;
    const int tree = ObservationTree(*context, lookup);
    if (tree < 0) continue;
    if (tree == lookup_tree::kZero && AllResponsesPresent(*context, responses)) {
      findings.Add(messages::kZeroWithResponses,
                   MessageText{LookupNameLength(record->name), record->name.c_str()},
                   MessageText{LookupNameLength(numeric_name), numeric_name.c_str()});
      return scan_result::kLookupUnusable;
    }
    const int combination = ObservationCombination(*context, &lookup, tree);
    // Key levels below the lookup count are never looked up: they claim no
    // cell.
    if (combination < 0 || key < lookup.lookup_count || key >= lookup.key_levels) continue;
    std::int32_t& cell = lookup.cells[static_cast<std::size_t>(
        tree)][static_cast<std::size_t>(combination) * static_cast<std::size_t>(lookup.cell_width) +
               static_cast<std::size_t>(key - lookup.lookup_count)];
    if (cell != 0) {
      if (lookup.numeric < 0) {
        findings.Add(messages::kCellClaimedTwice,
                     MessageText{LookupNameLength(record->name), record->name.c_str()});
      } else if (tree == lookup_tree::kZero) {
        findings.Add(messages::kCellClaimedTwiceZero,
                     MessageText{LookupNameLength(record->name), record->name.c_str()},
                     MessageText{LookupNameLength(numeric_name), numeric_name.c_str()});
      } else {
        findings.Add(messages::kCellClaimedTwiceNonZero,
                     MessageText{LookupNameLength(record->name), record->name.c_str()},
                     MessageText{LookupNameLength(numeric_name), numeric_name.c_str()});
      }
      return scan_result::kLookupUnusable;
    }
    cell = context->level_indexes[lookup.member] + 1;
  }
  return 0;
}

std::int32_t FindLookupLevel(const DesignContext& context, ConstructedEffect* record) {
  KESTREL_ASSERT(record != nullptr);
  LevelLookupRecord& lookup = record->lookup;
  if (lookup.lookup_switch != 0 || lookup.key < 0) return lookup_result::kNone;
  const int tree = ObservationTree(context, lookup);
  if (tree < 0) return lookup_result::kNone;
  const int combination = ObservationCombination(context, &lookup, tree);
  if (combination < 0) return lookup_result::kNone;
  const std::int32_t key = context.level_indexes[lookup.key];
  if (key < 0) return lookup_result::kNone;
  if (key < lookup.lookup_count) return lookup_result::kBelowLookup;
  // The cell is read at the position the design scan filled it for this
  // key level: the key's level less the lookup count.
  const std::size_t cell = static_cast<std::size_t>(combination) *
                               static_cast<std::size_t>(lookup.cell_width) +
                           static_cast<std::size_t>(key - lookup.lookup_count);
  const std::vector<std::int32_t>& cells = lookup.cells[static_cast<std::size_t>(tree)];
  if (key >= lookup.key_levels || cell >= cells.size()) return lookup_result::kNone;
  return cells[cell] - 1;
}

int SetUpConstructedEffect(DesignContext* context, ConstructedEffect* record, const DesignSummary* first,
                           const DesignSummary* second, const KnotScratchSet* knots, Findings& findings) {
  DesignDescription* design = context->design;
  switch (record->kind) {
    case constructed_kind::kMultiMember:
      MergeMemberLevels(*design, record);
      record->basis.assign(static_cast<std::size_t>(record->basis_size), 0.0);
      return 0;
    case constructed_kind::kCollection: {
      int size = static_cast<int>(record->numeric_members.size());
      const bool reduced = (design->flags_a & design_flag_a::kReducedColumns) != 0;
      for (const std::int32_t m : record->class_members)
        size += design->classes[m].level_count - (reduced ? 1 : 0);
      record->basis_size = size;
      record->basis.assign(static_cast<std::size_t>(std::max(size, 0)), 0.0);
      return 0;
    }
    case constructed_kind::kSpline:
      return PlaceKnots(design, record, knots, findings);
    case constructed_kind::kPolynomial: {
      const int status = SetStandardisation(design, record, first, second, findings);
      if (status != 0) return status;
      record->basis_size = static_cast<std::int32_t>(record->polynomial.terms.size());
      record->basis.assign(record->polynomial.terms.size(), 0.0);
      return 0;
    }
    case constructed_kind::kLevelLookup:
      return FillLookupTable(context, record, findings);
    default:
      return 0;
  }
}

int ScanDesignData(DesignContext* context, Findings& findings) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr);
  DesignDescription* design = context->design;
  if (design->constructed_count <= 0 || design->constructed_effects == nullptr) return 0;
  DesignSummary* first = design->summaries[0];
  DesignSummary* second = design->summaries[1];
  for (DesignSummary* summary : {first, second}) {
    if (summary == nullptr) continue;
    const std::size_t n = summary->variables.size();
    *summary = DesignSummary{summary->variables, std::vector<double>(n), std::vector<double>(n)};
  }
  KnotScratchSet knots;
  if (WriteKnotScratchFiles(context, &knots) != 0) {
    RaiseDesignStatus(design, nuv::completion::kHostOperation);
    context->step_end_code = nuv::completion::kHostOperation;
    return scan_result::kHostFileFailed;
  }
  if (first != nullptr || second != nullptr) AccumulateSummaries(context, first, second);
  // The lookup tables are rebuilt: until they are, no observation looks a
  // level up in them.
  bool lookups = false;
  for (int c = 0; c < design->constructed_count; ++c)
    lookups = lookups || design->constructed_effects[c].kind == constructed_kind::kLevelLookup;
  if (lookups) {
    design->levelization_byte = 0;
    BuildLookupTrees(context);
  }
  for (int c = 0; c < design->constructed_count; ++c) {
    const int status = SetUpConstructedEffect(context, &design->constructed_effects[c], first, second, &knots,
                                              findings);
    if (status != 0) return status;
  }
  if (lookups) design->levelization_byte = 1;
  return 0;
}

}  // namespace kestrel
