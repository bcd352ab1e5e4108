// Polynomial terms and names, member usability, basis values and labels of
// constructed effects.
#include "design/constructed_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "design/design_context.h"
#include "design/design_host.h"
#include "design/levelize_pass.h"
#include "interface/missing_values.h"
#include "kernels/bspline_basis.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

// Normalising weights whose sum is this small would blow the basis up.
constexpr double kSmallestWeightSum = machine::kUnitRoundoffTimes1e4Decimal;

// Grows `term` by one member position at a time and stores it when it has `degree` factors.
// Positions never decrease, so each product comes out once: two members at degree 2 give (0,0),
// (0,1), (1,1). `term` is back to its entry state on return.
void ExtendTerms(int members, int degree, int highest_power, std::vector<std::int32_t>& term,
                 std::vector<std::vector<std::int32_t>>& out) {
  if (static_cast<int>(term.size()) == degree) {
    out.push_back(term);
    return;
  }
  const int first = term.empty() ? 0 : term.back();
  for (int m = first; m < members; ++m) {
    const auto power = std::count(term.begin(), term.end(), m);
    // Goes on to the next member instead of stopping, as a later one may still be below its limit.
    // With a highest power of 1 the example above keeps only (0,1).
    if (power >= highest_power) continue;
    term.push_back(m);
    ExtendTerms(members, degree, highest_power, term, out);
    term.pop_back();
  }
}

bool Reduced(const DesignDescription& design) {
  return (design.flags_a & design_flag_a::kReducedColumns) != 0;
}

// The reduced form has one column less than levels, so a variable without levels gives -1; callers
// must cope with that.
int ClassColumns(const DesignDescription& design, const DesignVariable& record) {
  return Reduced(design) ? record.level_count - 1 : record.level_count;
}

// The name part of column k (from 1) of a CLASS member: a coded name, the
// level's text, or nothing (coding 6).
std::string CodedLevelName(const DesignVariable& record, int k) {
  const char* format = nullptr;
  switch (record.coding) {
    case 1:
      format = "OEFF%d";
      break;
    case 3:
      format = "OREF%d";
      break;
    case 4:
      format = "POLY%d";
      break;
    case 5:
      format = "OPOLY%d";
      break;
    case 8:
      format = "OORD%d";
      break;
    case 10:
      format = "OBATH%d";
      break;
    case 6:
      return {};
    default: {
      // k counts from 1 while the texts count from 0. A k outside the levels gives an empty name
      // instead of a read past the table.
      if (record.level_texts == nullptr || k < 1 || k > record.level_count) return {};
      const char* text = record.level_texts[k - 1];
      return std::string(text, static_cast<std::size_t>(TrimmedTextLength(text, record.formatted_width)));
    }
  }
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, format, k);
  return buffer;
}

double TruncatedCube(double t) { return t > 0 ? t * t * t : 0.0; }

// One member's block of a truncated-power or natural spline basis.
void TruncatedPowerBlock(const SplineOptions& spline, const double* knots, double x, double* out) {
  // Columns are filled in the order constant, powers of x, knot terms, and their number must equal
  // SplineVariableBasisSize, which sets the distance between blocks. Degree 3 with 2 knots and a
  // constant fills 1 + 3 + 2 = 6.
  int at = 0;
  if (spline.end_setting == spline_end::kWithConstant) out[at++] = 1.0;
  const int k = spline.knot_count;
  if (spline.natural != 0) {
    if (spline.end_setting != spline_end::kKnotTermsOnly) out[at++] = x;
    // The natural form needs at least two knots, and the last must differ from the others because
    // the differences are divisors. Subtracting `tail` cancels the cubic and square parts beyond
    // the last knot, leaving a straight line there. Knots 0, 1, 2 at x = 3 give 26/2 - 7 = 6.
    const double last = knots[k - 1];
    const double before_last = knots[k - 2];
    const double tail = (TruncatedCube(x - before_last) - TruncatedCube(x - last)) / (last - before_last);
    for (int j = 0; j + 2 < k; ++j)
      out[at++] = (TruncatedCube(x - knots[j]) - TruncatedCube(x - last)) / (last - knots[j]) - tail;
    return;
  }
  const int d = spline.degree;
  if (spline.end_setting != spline_end::kKnotTermsOnly) {
    double power = 1.0;
    for (int i = 1; i <= d; ++i) out[at++] = power *= x;
  }
  int power = d;
  for (int j = 0; j < k; ++j) {
    // Each adjacent repeat of a knot lowers the power by one, which keeps the columns of equal
    // knots different. Degree 3 with knots 2, 2, 5 uses powers 3, 2, 3, so x = 4 gives 8, 4, 0.
    power = j > 0 && knots[j] == knots[j - 1] ? std::max(power - 1, 0) : d;
    // The test is strict so that a term is 0 at its own knot even when repeats have brought the
    // power down to 0, where pow would return 1.
    out[at++] = x > knots[j] ? std::pow(x - knots[j], power) : 0.0;
  }
}

// One member's block of a B-spline basis: the degree + 1 values that are
// not zero at x, at the columns of their basis functions. A value outside
// the knots gets the first or last column.
void BSplineBlock(SplineOptions& spline, std::span<const double> knots, double x, std::span<double> out) {
  // Writes only the columns that are not zero, so the caller must have cleared `out` first, as
  // ConstructedEffectBasis does.
  const int d = spline.degree;
  // Rows come in any order: the knot search starts at the first knot.
  int interval = 0;
  const int where = BSplineBasis(x, d, interval, knots, spline.bspline_values, spline.bspline_right,
                                 spline.bspline_left);
  if (where == kBSplineLeftOfRange) {
    out.front() = 1.0;
    return;
  }
  if (where == kBSplineRightOfRange) {
    out.back() = 1.0;
    return;
  }
  for (int j = 0; j <= d; ++j) {
    // The values belong to the d + 1 columns that end at `interval`: degree 3 and interval 5 fill
    // columns 2 to 5.
    const int column = interval - d + j;
    KESTREL_ASSERT(column >= 0 && column < static_cast<int>(out.size()));
    out[static_cast<std::size_t>(column)] = spline.bspline_values[static_cast<std::size_t>(j)];
  }
}

// `member` is a position in the polynomial's own centres and scales, not a variable index. A
// missing x comes back unchanged before any arithmetic, and an unlisted method leaves x as it is.
double Standardised(const PolynomialRecord& polynomial, int member, double x) {
  if (IsNonFinite(x)) return x;
  const auto m = static_cast<std::size_t>(member);
  switch (polynomial.standardisation) {
    case 1:
      return x - polynomial.centres[m];
    case 2:
      return x / polynomial.scales[m];
    case 3:
      return (x - polynomial.centres[m]) / polynomial.scales[m];
    default:
      return x;
  }
}

}  // namespace

// Number of basis columns one variable takes. The basis and the labels both step by it, so it must
// match what the block routines write. A B-spline size already set wins; otherwise 3 knots at
// degree 3 give 7.
int SplineVariableBasisSize(const SplineOptions& spline) {
  if (spline.basis_type == spline_basis::kBSpline) {
    if (spline.variable_basis_size > 0) return spline.variable_basis_size;
    return spline.degree == 0 ? spline.knot_count + 1 : spline.knot_count + spline.degree + 1;
  }
  const int knots = spline.knot_count;
  // The natural form loses two knot terms and has x as its only power: 5 knots with a constant
  // give 3 + 1 + 1 = 5 columns, and 3 with knot terms only.
  int size = spline.natural != 0 ? std::max(knots - 2, 0) : knots;
  if (spline.end_setting != spline_end::kKnotTermsOnly) size += spline.natural != 0 ? 1 : spline.degree;
  if (spline.end_setting == spline_end::kWithConstant) size += 1;
  return size;
}

// Lists terms by rising degree. Two members, degree 2 and highest power 2 give (0), (1), (0,0),
// (0,1), (1,1). Basis values and labels both follow this order, so it also fixes the order of the
// columns.
std::vector<std::vector<std::int32_t>> PolynomialTerms(int members, int degree, int highest_power) {
  std::vector<std::vector<std::int32_t>> terms;
  std::vector<std::int32_t> term;
  for (int d = 1; d <= degree; ++d) ExtendTerms(members, d, highest_power, term, terms);
  return terms;
}

// Counts runs of equal positions, so equal factors must be adjacent, as PolynomialTerms leaves
// them. With names x and z, separator "*" and power symbol "^", term (0,0,1) becomes "x^2*z", or
// "x*x*z" when factors are repeated.
std::string FormatMonomialName(const PolynomialRecord& polynomial, std::span<const std::string> member_names,
                               std::span<const std::int32_t> term) {
  std::string name;
  for (std::size_t i = 0; i < term.size();) {
    std::size_t run = 1;
    while (i + run < term.size() && term[i + run] == term[i]) ++run;
    const std::string factor = polynomial.standardised_prefix +
                               member_names[static_cast<std::size_t>(term[i])];
    if (!name.empty()) name += polynomial.factor_separator;
    name += factor;
    if (run > 1) {
      if (polynomial.repeated_factors != 0) {
        for (std::size_t r = 1; r < run; ++r) name += polynomial.factor_separator + factor;
      } else {
        name += polynomial.power_symbol + std::to_string(run);
      }
    }
    i += run;
  }
  return name;
}

// Compacts the array in place, keeping the first occurrence of each code in order and dropping -1:
// 3, -1, 3, 5 becomes 3, 5 and returns 2. Entries beyond the returned count are leftovers and must
// not be read.
int RemoveDuplicateCodes(std::int32_t* codes, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const std::int32_t code = codes[i];
    if (code == -1 || std::find(codes, codes + kept, code) != codes + kept) continue;
    codes[kept++] = code;
  }
  return kept;
}

// Tests the current row and stops at the first constructed member that cannot be used. For a level
// lookup it also stores the level that ConstructedEffectBasis takes up, so both must see the same
// row, this one first.
int ConstructedMembersUsable(std::uint32_t* flags, DesignContext* context, DesignDescription* design,
                             int effect_index) {
  KESTREL_ASSERT(flags != nullptr && context != nullptr && design != nullptr);
  if ((*flags & observation_flag::kEffectMissing) != 0) return 0;
  DesignEffect& effect = design->effects[effect_index];
  effect.level_byte = 0;
  const std::int32_t* levels = context->level_indexes;
  const double* values = context->numeric_row;
  for (int c = 0; c < effect.constructed_count; ++c) {
    ConstructedEffect& record = design->constructed_effects[effect.constructed[c]];
    bool passes = true;
    switch (record.kind) {
      case constructed_kind::kMultiMember: {
        const bool weighted = !record.numeric_members.empty();
        bool any_level = false;
        double weight_sum = 0;
        for (std::size_t j = 0; j < record.class_members.size(); ++j) {
          // A member without a level takes no part, so its weight is not looked at and may be
          // missing.
          if (levels[record.class_members[j]] < 0) continue;
          any_level = true;
          if (!weighted) continue;
          const double weight = values[record.numeric_members[j]];
          if (IsNonFinite(weight)) passes = false;
          weight_sum += weight;
        }
        if (!passes) break;
        if (any_level) {
          // Only normalising divides by the sum, so only then must it be finite and not zero:
          // weights 2 and -2 fail with normalising and pass without.
          passes = record.normalise == 0 || !weighted || (!IsNonFinite(weight_sum) && weight_sum != 0);
        } else if (record.empty_allowed != 0) {
          *flags |= observation_flag::kEmptyMember;
          effect.level_byte = 1;
        } else {
          passes = false;
        }
        break;
      }
      case constructed_kind::kCollection:
        // A collection needs its CLASS levels as well as its numeric values, hence the fall into
        // the numeric test below.
        for (const std::int32_t m : record.class_members) passes = passes && levels[m] != -1;
        [[fallthrough]];
      case constructed_kind::kSpline:
      case constructed_kind::kPolynomial:
        for (const std::int32_t m : record.numeric_members) passes = passes && !IsNonFinite(values[m]);
        break;
      case constructed_kind::kLevelLookup:
        // Once the design scan has built the lookup tables, the member's
        // level is looked up here and kept for the row's basis.
        if (design->levelization_byte != 0) {
          record.lookup_level = FindLookupLevel(*context, &record);
          // Only kNone drops the row. A key below the lookup count passes and later gives columns
          // of 0.
          passes = record.lookup_level != lookup_result::kNone;
        }
        break;
      default:
        break;
    }
    // With kEffectMissing set, a later call with the same flags returns at its first test.
    if (!passes) {
      *flags |= observation_flag::kRegressorMissing | observation_flag::kEffectMissing;
      return 0;
    }
  }
  return 1;
}

// Fills the record's basis from the context's current row. The vector must already have its full
// size, since it is cleared here but not resized.
void ConstructedEffectBasis(DesignContext* context, ConstructedEffect* record) {
  KESTREL_ASSERT(context != nullptr && record != nullptr);
  const DesignDescription& design = *context->design;
  // A later column of a split spline has no basis of its own: its value is
  // one of the basis of the first record of its variable and level.
  if (record->kind == constructed_kind::kSpline && record->later_column != 0) {
    KESTREL_ASSERT(record->index >= 0 && record->index < design.constructed_count);
    ConstructedEffect* first = &design.constructed_effects[record->index];
    KESTREL_ASSERT(first->later_column == 0);
    // Many column records may share one first record; the mark makes the basis be computed once
    // for them. ClearConstructedMarks has to reset it before the next row, or the old row's values
    // would stay.
    if (first->computed == 0) ConstructedEffectBasis(context, first);
    first->computed = 1;
    return;
  }
  const std::int32_t* levels = context->level_indexes;
  const double* values = context->numeric_row;
  std::vector<double>& basis = record->basis;
  std::fill(basis.begin(), basis.end(), 0.0);
  switch (record->kind) {
    case constructed_kind::kMultiMember: {
      double sum = 0;
      for (std::size_t m = 0; m < record->class_members.size(); ++m) {
        const int level = levels[record->class_members[m]];
        if (level < 0) continue;
        const double v = record->numeric_members.empty() ? 1.0 : values[record->numeric_members[m]];
        // Adds instead of assigning because several members can share a merged level: weights 2
        // and 3 at one level give 5 in its column. `level_positions` turns the member's own level
        // into that column.
        basis[static_cast<std::size_t>(record->level_positions[m][static_cast<std::size_t>(level)])] += v;
        sum += v;
      }
      record->member_value_sum = sum;
      // A sum of exactly 0 leaves the columns undivided, while a tiny one sets them to 0 so that
      // the quotients cannot become huge. Weights 1 and 3 become 0.25 and 0.75.
      if (record->normalise != 0 && sum != 0) {
        for (double& b : basis) b = std::fabs(sum) > kSmallestWeightSum ? b / sum : 0.0;
      }
      break;
    }
    case constructed_kind::kCollection: {
      // Numeric members come first, then one block of columns for each CLASS member.
      // ConstructedEffectLabels uses the same order and must change along with this.
      std::size_t at = 0;
      for (const std::int32_t m : record->numeric_members) basis[at++] = values[m];
      for (const std::int32_t m : record->class_members) {
        const DesignVariable& member = design.classes[m];
        const int columns = ClassColumns(design, member);
        if (Reduced(design)) {
          CodeClassLevel(member, basis.data() + at, levels[m], columns, 1.0);
        } else if (levels[m] >= 0) {
          basis[at + static_cast<std::size_t>(levels[m])] = 1.0;
        }
        // Advances past the block even when the level is missing, so later members keep their
        // columns. The lower limit of 0 stops a count of -1 from moving back.
        at += static_cast<std::size_t>(std::max(columns, 0));
      }
      break;
    }
    case constructed_kind::kSpline: {
      SplineOptions& spline = record->spline;
      const int block = SplineVariableBasisSize(spline);
      const bool bspline = spline.basis_type == spline_basis::kBSpline;
      // The B-spline form needs the knot vectors its set-up places; without
      // them the blocks stay missing rather than showing made-up values.
      const bool placed = !bspline || spline.variable_knot_counts.size() == record->numeric_members.size();
      std::size_t knot_offset = 0;
      for (std::size_t m = 0; m < record->numeric_members.size(); ++m) {
        double* out = basis.data() + m * static_cast<std::size_t>(block);
        const double x = values[record->numeric_members[m]];
        if (!placed || IsNonFinite(x)) {
          std::fill(out, out + block, nuv::kOrdinaryMissing);
          continue;
        }
        if (!bspline) {
          // In this form every variable has the same number of knots, so variable m's start at m
          // times that number.
          TruncatedPowerBlock(spline, spline.knots.data() + m * static_cast<std::size_t>(spline.knot_count),
                              x, out);
          continue;
        }
        const auto knot_count = static_cast<std::size_t>(spline.variable_knot_counts[m]);
        BSplineBlock(spline, std::span<const double>(spline.knots).subspan(knot_offset, knot_count), x,
                     std::span<double>(out, static_cast<std::size_t>(block)));
        knot_offset += knot_count;
      }
      break;
    }
    case constructed_kind::kPolynomial: {
      const PolynomialRecord& polynomial = record->polynomial;
      // Terms hold positions in this list, and the list holds the indexes into the row's values.
      // The polynomial's own list, when it has one, goes before the record's.
      const std::vector<std::int32_t>& members = polynomial.members.empty() ? record->numeric_members
                                                                            : polynomial.members;
      for (std::size_t t = 0; t < polynomial.terms.size() && t < basis.size(); ++t) {
        double product = 1.0;
        for (const std::int32_t position : polynomial.terms[t]) {
          const double factor = Standardised(polynomial, position,
                                             values[members[static_cast<std::size_t>(position)]]);
          // Once a factor is missing the product stays missing, whatever follows. Without
          // standardising, x = 2 and z = 5 give 20 for term (0,0,1).
          product = IsNonFinite(product) || IsNonFinite(factor) ? nuv::kOrdinaryMissing : product * factor;
        }
        basis[t] = product;
      }
      break;
    }
    case constructed_kind::kLevelLookup: {
      const DesignVariable& member = design.classes[record->class_members.front()];
      // Uses the level kept by ConstructedMembersUsable, or looks it up when none was kept. The
      // reset that follows makes it serve once, so the next row cannot pick up this row's level.
      const int c = record->lookup_level != lookup_result::kNotFound ? record->lookup_level
                                                                     : FindLookupLevel(*context, record);
      record->lookup_level = lookup_result::kNotFound;
      // A key level below the lookup count gives the effect no value: its
      // columns stay 0.
      if (c == lookup_result::kBelowLookup) break;
      // Any other negative result means there is no level to code, so the whole basis is missing
      // rather than 0.
      if (c < 0) {
        std::fill(basis.begin(), basis.end(), nuv::kOrdinaryMissing);
      } else if (Reduced(design)) {
        CodeClassLevel(member, basis.data(), c, member.level_count - 1, 1.0);
      } else if (c < static_cast<int>(basis.size())) {
        basis[static_cast<std::size_t>(c)] = 1.0;
      }
      break;
    }
    default:
      break;
  }
}

// Has to run between rows: a mark left set makes a split spline's later columns reuse the previous
// row's basis.
void ClearConstructedMarks(DesignDescription* design) {
  KESTREL_ASSERT(design != nullptr);
  for (int c = 0; c < design->constructed_count; ++c) design->constructed_effects[c].computed = 0;
}

// Labels are made once and kept, so a later change to names, coding or levels does not show in
// them.
void ConstructedEffectLabels(DesignContext* context, ConstructedEffect* record) {
  KESTREL_ASSERT(context != nullptr && record != nullptr);
  if (!record->labels.empty()) return;
  const DesignDescription& design = *context->design;
  std::vector<std::string>& labels = record->labels;
  const auto class_labels = [&](const DesignVariable& member, const std::string& prefix) {
    const int columns = ClassColumns(design, member);
    for (int k = 1; k <= columns; ++k) labels.push_back(prefix + CodedLevelName(member, k));
  };
  switch (record->kind) {
    case constructed_kind::kMultiMember:
      labels = record->merged_levels;
      break;
    case constructed_kind::kCollection:
      for (const std::int32_t m : record->numeric_members)
        labels.push_back(DesignVariableName(design.continuous[m]));
      for (const std::int32_t m : record->class_members)
        class_labels(design.classes[m], DesignVariableName(design.classes[m]) + ":");
      break;
    case constructed_kind::kSpline: {
      // A split spline gets no labels here, and its width ends as 0.
      if (record->spline.split != 0) break;
      const int block = SplineVariableBasisSize(record->spline);
      const bool several = record->numeric_members.size() > 1;
      for (const std::int32_t m : record->numeric_members) {
        // The variable's name is needed only to tell blocks apart: x and z with two columns each
        // give "x:1", "x:2", "z:1", "z:2", while a single variable gives "1", "2".
        const std::string prefix = several ? DesignVariableName(design.continuous[m]) + ":" : std::string();
        for (int k = 1; k <= block; ++k) labels.push_back(prefix + std::to_string(k));
      }
      break;
    }
    case constructed_kind::kPolynomial:
      if (record->part_flag != 0) {
        // One empty label stands for the record's column, and it also makes the early return above
        // work on later calls.
        labels.emplace_back();
      } else {
        std::vector<std::string> names;
        for (const std::int32_t m :
             record->polynomial.members.empty() ? record->numeric_members : record->polynomial.members)
          names.push_back(DesignVariableName(design.continuous[m]));
        for (const auto& term : record->polynomial.terms)
          labels.push_back(FormatMonomialName(record->polynomial, names, term));
      }
      break;
    case constructed_kind::kLevelLookup:
      class_labels(design.classes[record->class_members.front()], std::string());
      break;
    default:
      break;
  }
  // The width is that of the longest label in bytes, or 0 when there are none.
  record->label_width = 0;
  for (const std::string& label : labels)
    record->label_width = std::max(record->label_width, static_cast<std::int32_t>(label.size()));
}

}  // namespace kestrel
