// The spline and polynomial options of an EFFECT statement and the sizes
// they give.
#include "design/constructed_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "design/constructed_build.h"

namespace kestrel {

namespace {

// Turns the option slots and bits of a parsed statement into a SplineOptions record and works out
// how many design columns and records it gives. ReadSplineOptions copies what the statement says,
// SettleSplineOptions then resolves basis, knot method and degree, and the size functions read the
// result, so sizes taken before settling can differ from those taken after. Polynomial terms are
// counted apart, from plain integers. No state is kept between calls.
constexpr std::int32_t kDefaultDegree = 3;
constexpr std::int32_t kDefaultKnotCount = 3;
constexpr std::int32_t kDefaultHighestLevel = 7;
constexpr int kNaturalDegree = 3;
constexpr double kLargestCount = static_cast<double>(std::numeric_limits<std::int32_t>::max());

}  // namespace

SplineOptions ReadSplineOptions(const EffectStatementView& view, bool design_splits) {
  SplineOptions spline;
  spline.natural = view.Bit(effect_bit::kNatural) ? 1 : 0;
  spline.split = view.Bit(effect_bit::kSplit) || design_splits ? 1 : 0;
  spline.knot_method = view.Integer(effect_slot::kKnotMethod, knot_method::kEquallySpaced);
  // A split spline is separate by definition: SplineRecordCount returns 1 when separate is 0,
  // without looking at split.
  spline.separate = view.Bit(effect_bit::kSeparate) || spline.split != 0 ? 1 : 0;
  spline.basis_type = view.Integer(effect_slot::kBasisType, spline_basis::kByKind);
  spline.end_setting = view.Bit(effect_bit::kEndKnotTermsOnly)     ? spline_end::kKnotTermsOnly
                       : view.Bit(effect_bit::kEndWithoutConstant) ? spline_end::kWithPowers
                                                                   : spline_end::kWithConstant;
  spline.option_zero = view.Bit(effect_bit::kOptionZero) ? 1 : 0;
  spline.degree = view.Integer(effect_slot::kDegree, kDefaultDegree);
  spline.lower_bound = view.Number(effect_slot::kLowerBound, nuv::kOrdinaryMissing);
  spline.upper_bound = view.Number(effect_slot::kUpperBound, nuv::kOrdinaryMissing);
  spline.lowest_level = view.Integer(effect_slot::kLowestLevel, 0);
  spline.highest_level = view.Integer(effect_slot::kHighestLevel, kDefaultHighestLevel);
  const auto list = view.Numbers(effect_slot::kKnotList);
  // List methods count the knots given. Multiscale knots store 0, because their columns follow
  // from level and degree.
  switch (spline.knot_method) {
    case knot_method::kList:
    case knot_method::kRangeFractions:
    case knot_method::kFullKnotVector:
      spline.knot_list.assign(list.begin(), list.end());
      spline.knot_count = static_cast<std::int32_t>(list.size());
      break;
    case knot_method::kMultiscale:
      spline.knot_count = 0;
      break;
    default:
      spline.knot_count = GivenKnotCount(view);
      break;
  }
  return spline;
}

std::int32_t GivenKnotCount(const EffectStatementView& view) {
  return view.Integer(effect_slot::kKnotCount, kDefaultKnotCount);
}

void SettleSplineOptions(SplineOptions* spline, std::int32_t given_knot_count) {
  if (spline->basis_type == spline_basis::kByKind) {
    spline->basis_type = spline->natural != 0 ? spline_basis::kTruncatedPower : spline_basis::kBSpline;
  } else if (spline->basis_type == spline_basis::kBSpline && spline->natural != 0) {
    spline->basis_type = spline_basis::kTruncatedPower;
  }
  // Runs after the basis is resolved, so natural splines moved off the B-spline basis are covered
  // too.
  if (spline->basis_type == spline_basis::kTruncatedPower) {
    if (spline->knot_method == knot_method::kMultiscale) {
      spline->knot_method = knot_method::kEquallySpaced;
      // ReadSplineOptions left the count at 0 for multiscale knots, so without the statement's own
      // count the spline would have no knots.
      spline->knot_count = given_knot_count;
    }
    if (spline->knot_method == knot_method::kFullKnotVector) spline->knot_method = knot_method::kList;
  }
  if (spline->natural != 0) spline->degree = kNaturalDegree;
  // Multiscale knots make one record per level.
  if (spline->knot_method == knot_method::kMultiscale) spline->separate = 1;
}

// A natural spline loses two of its knots and has one linear term in place of d powers. With 5
// knots and the constant that is 3 + 1 + 1 = 5 columns; a plain truncated cubic with 3 knots has 3
// + 3 + 1 = 7.
int SplineColumnsPerLevel(const SplineOptions& spline, int level) {
  const int d = spline.natural != 0 ? kNaturalDegree : spline.degree;
  const int k = spline.knot_count;
  const int interior = spline.natural != 0 ? std::max(k - 2, 0) : k;
  // Level 2 with degree 3 gives 4 + 3 + 1 = 8 columns. The clamp keeps the shift inside a 32-bit
  // int.
  if (spline.knot_method == knot_method::kMultiscale) return (1 << std::clamp(level, 0, 30)) + d + 1;
  if (spline.basis_type == spline_basis::kTruncatedPower) {
    int columns = interior;
    if (spline.end_setting != spline_end::kKnotTermsOnly) columns += spline.natural != 0 ? 1 : d;
    if (spline.end_setting == spline_end::kWithConstant) columns += 1;
    return columns;
  }
  // The count here includes d boundary knots on the left and max(d, 1) on the right. Ten knots of
  // degree 3 leave 4 interior ones, hence 4 + 3 + 1 = 8 columns.
  if (spline.knot_method == knot_method::kFullKnotVector) return d == 0 ? k : k - d + 1;
  return interior + d + 1;
}

std::int64_t SplineRecordCount(const SplineOptions& spline, int members) {
  if (spline.separate == 0) return 1;
  const bool multiscale = spline.knot_method == knot_method::kMultiscale;
  const int lowest = multiscale ? spline.lowest_level : 0;
  const int highest = multiscale ? spline.highest_level : 0;
  std::int64_t per_variable = 0;
  // Without multiscale knots this runs once, at level 0. Levels 0 to 2 of a split cubic give 5 + 6
  // + 8 = 19 records per variable, unsplit 3; a lowest level above the highest gives none.
  for (int level = lowest; level <= highest; ++level)
    per_variable += spline.split != 0 ? SplineColumnsPerLevel(spline, level) : 1;
  return per_variable * members;
}

std::int64_t PolynomialTermCount(int members, int degree, int highest_power) {
  // ways[t]: monomials of total degree t in the members seen so far, no
  // power above highest_power; counted in doubles, so a huge count stays a
  // finite number to cap.
  std::vector<double> ways(static_cast<std::size_t>(std::max(degree, 0)) + 1, 0.0);
  ways[0] = 1;
  for (int m = 0; m < members; ++m) {
    // A fresh array per member keeps a member's power from being added twice. Two members of
    // degree 2 end with ways 1, 2, 3, or 1, 2, 1 when the highest power is 1.
    std::vector<double> next(ways.size(), 0.0);
    for (std::size_t t = 0; t < ways.size(); ++t) {
      for (int p = 0; p <= highest_power && t + static_cast<std::size_t>(p) < ways.size(); ++p)
        next[t + static_cast<std::size_t>(p)] += ways[t];
    }
    ways = std::move(next);
  }
  double total = 0;
  // Starts at degree 1 to leave out the constant, so those examples give 5 and 3 terms.
  for (std::size_t t = 1; t < ways.size(); ++t) total += ways[t];
  return static_cast<std::int64_t>(std::min(total, kLargestCount));
}

}  // namespace kestrel
