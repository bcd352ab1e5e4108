// The first data pass of a levelized design: what its constructed effects
// need from the data (weighted summaries, merged level lists, knots,
// standardisation constants). A design without constructed effects (every
// design the grammars make) has nothing to gather and reads no data.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "design/constructed_effect.h"
#include "design/constructed_knots.h"
#include "design/design_context.h"
#include "design/design_host.h"
#include "design/design_messages.h"
#include "design/levelize_pass.h"
#include "interface/completion_code.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

namespace scan_result {
inline constexpr int kKnotsUnusable = 3;
inline constexpr int kNoStandardisation = 4;
inline constexpr int kLookupUnusable = 5;
// A utility file of the percentile knots could not be made, written or
// sorted: the step ends with context->step_end_code.
inline constexpr int kHostFileFailed = 6;
}  // namespace scan_result

constexpr int kNoWeightMessage = 70;
constexpr int kTooFewObservationsMessage = 71;
constexpr int kEqualNaturalKnotsMessage = 89;
constexpr int kNotAvailableMessage = 200;

int NotAvailable(const ConstructedEffect& record, const char* what, int result) {
  const std::string text(what);
  ReportDesignMessage(msg::kEffects, kNotAvailableMessage, static_cast<int>(record.name.size()),
                      record.name.c_str(), static_cast<int>(text.size()), text.c_str());
  return result;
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

int PlaceKnots(DesignDescription* design, ConstructedEffect* record, const KnotScratchSet* knots) {
  SplineOptions& spline = record->spline;
  // A later column of a split spline shows a value of its first record's
  // basis: it has one column and no basis of its own.
  if (record->later_column != 0) {
    record->basis_size = 1;
    record->basis.clear();
    return 0;
  }
  if (spline.basis_type == spline_basis::kBSpline)
    return PlaceSplineKnots(record, design, knots) != 0 ? scan_result::kKnotsUnusable : 0;
  if (spline.knot_method == knot_method::kList || spline.knot_method == knot_method::kRangeFractions)
    spline.knot_count = static_cast<std::int32_t>(spline.knot_list.size());
  spline.knots.clear();
  std::vector<double> placed;
  for (const std::int32_t m : record->numeric_members) {
    if (PlaceInteriorKnots(spline, design, m, knots, &placed) != 0) return scan_result::kKnotsUnusable;
    spline.knot_count = static_cast<std::int32_t>(placed.size());
    const int k = spline.knot_count;
    if (spline.natural != 0 && k >= 3) {
      for (int j = 1; j < k; ++j) {
        if (placed[static_cast<std::size_t>(j)] == placed[static_cast<std::size_t>(j) - 1]) {
          ReportDesignMessage(msg::kEffects, kEqualNaturalKnotsMessage, static_cast<int>(record->name.size()),
                              record->name.c_str());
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
                       const DesignSummary* second) {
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
      ReportDesignMessage(msg::kEffects, kNoWeightMessage, static_cast<int>(record->name.size()),
                          record->name.c_str());
      return scan_result::kNoStandardisation;
    }
    if (scales && summary->frequency_sum < 2) {
      ReportDesignMessage(msg::kEffects, kTooFewObservationsMessage, static_cast<int>(record->name.size()),
                          record->name.c_str());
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

int SetUpConstructedEffect(DesignContext* context, ConstructedEffect* record, const DesignSummary* first,
                           const DesignSummary* second, const KnotScratchSet* knots) {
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
      return PlaceKnots(design, record, knots);
    case constructed_kind::kPolynomial: {
      const int status = SetStandardisation(design, record, first, second);
      if (status != 0) return status;
      record->basis_size = static_cast<std::int32_t>(record->polynomial.terms.size());
      record->basis.assign(record->polynomial.terms.size(), 0.0);
      return 0;
    }
    case constructed_kind::kLevelLookup:
      return NotAvailable(*record, "level-lookup tables", scan_result::kLookupUnusable);
    default:
      return 0;
  }
}

int ScanDesignData(DesignContext* context) {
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
  for (int c = 0; c < design->constructed_count; ++c) {
    const int status = SetUpConstructedEffect(context, &design->constructed_effects[c], first, second,
                                              &knots);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace kestrel
