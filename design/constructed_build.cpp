// BuildConstructedEffects: the step's EFFECT statements turned into the
// constructed-effect table of a design. A first pass counts the records
// each statement makes and refuses what cannot be sized; a second builds
// them by kind. Any refusal ends the build at once; what was made stays.
#include "design/constructed_build.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "design/constructed_options.h"
#include "interface/completion_code.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/findings.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Nonzero result handed up through the build functions; 0 means that the step went through.
constexpr int kRefused = 1;
// Serves both as the fallback when no degree is given and as the value to compare with, so a
// natural spline without a degree option raises no degree warning.
constexpr int kNaturalDegreeValue = 3;
constexpr int kNaturalLeastKnots = 3;
constexpr int kNaturalFewKnotsColumns = 2;
// Given to CLASS variables that a level lookup adds itself; variables already known keep the
// coding they have.
constexpr std::int32_t kLookupCoding = 2;
constexpr std::int32_t kDefaultPolynomialDegree = 1;
constexpr std::int32_t kDefaultStandardisation = 3;
constexpr char kDefaultStandardisedPrefix[] = "s_";
constexpr char kDefaultPowerSymbol[] = "^";
constexpr char kDefaultFactorSeparator[] = "*";

int Length(std::string_view text) { return static_cast<int>(text.size()); }

// A refusal: its finding is in the list, the design's status raised.
[[nodiscard]] int Refuse(DesignDescription* design, std::int32_t status = nuv::completion::kFailed) {
  RaiseDesignStatus(design, status);
  return kRefused;
}

// Gives a name for messages and for parts of record names. Without a data set, or when the
// attributes cannot be had, it returns the number as text, so a message still identifies the
// variable.
std::string DataSetVariableName(nuv::Handle data_set, std::int32_t number) {
  nuv::VariableAttributes* attributes = nullptr;
  if (data_set == nullptr || HostVariableAttributes(data_set, number, &attributes) != 0 ||
      attributes == nullptr) {
    return std::to_string(number);
  }
  return std::string(attributes->name, attributes->name_length);
}

// A prefix test: characters of the statement name after the prefix do not matter.
bool IsEffectStatement(const nuv::ParsedStatement& statement) {
  return std::string_view(statement.name, sizeof kEffectStatementPrefix - 1) == kEffectStatementPrefix;
}

// One EFFECT statement as the counting pass leaves it.
struct StatementPlan {
  // Borrowed from the caller's statement list, which has to outlive the plan.
  const nuv::ParsedStatement* statement{};
  std::string name;
  std::int32_t kind{};
  std::vector<std::int32_t> members;  // data-set numbers without repeats
  // Expected number of records, used to reserve room in the table before building starts.
  std::int64_t records{};
};

// ---- the counting pass ----

// The spline checks of the counting pass: the multiscale range and a basis
// of at least one column.
int CheckSplineSize(DesignDescription* design, const EffectStatementView& view, const std::string& name,
                    Findings& findings) {
  // These checks look at the options before SettleSplineOptions adjusts them; the record count in
  // CountRecords is taken from settled ones.
  const SplineOptions raw = ReadSplineOptions(view, false);
  if (raw.knot_method == knot_method::kMultiscale && raw.highest_level < raw.lowest_level) {
    findings.Add(messages::kMultiscaleRange, raw.lowest_level, raw.highest_level,
                 MessageText{Length(name), name.data()});
    return Refuse(design);
  }
  // With 3 knots and degree 3 the size is 3 + 3 + 1 = 7; the end settings below reduce it to 3
  // (knot terms only) or 6 (with powers). Without knots, the knot terms alone give 4 - 4 = 0
  // columns, which is refused.
  int size = raw.knot_count + raw.degree + 1;
  if (raw.natural != 0) {
    size = raw.knot_count;
    // Too few knots add a finding but do not refuse the statement here: the count goes on with 2
    // columns.
    if (raw.knot_count < kNaturalLeastKnots) {
      findings.Add(messages::kNaturalFewKnots);
      size = kNaturalFewKnotsColumns;
    }
  }
  if (raw.end_setting == spline_end::kKnotTermsOnly) {
    size -= raw.degree + 1;
  } else if (raw.end_setting == spline_end::kWithPowers) {
    size -= 1;
  }
  if (size < 1) {
    findings.Add(messages::kNoBasisColumn, MessageText{Length(name), name.data()});
    return Refuse(design);
  }
  return 0;
}

// Expects members already freed of repeats. The count has to follow the same rules as the building
// functions, because the table's capacity is reserved from it.
int CountRecords(DesignDescription* design, StatementPlan* plan, std::int32_t* lookups, Findings& findings) {
  const EffectStatementView view(*plan->statement);
  switch (plan->kind) {
    case constructed_kind::kPolynomial: {
      if (view.Bit(effect_bit::kAllTermsInOneRecord)) {
        plan->records = 1;
        break;
      }
      // Without a highest power of its own, a single variable may go up to the full degree.
      // PolynomialOptions reads both slots with the same defaults, which keeps the two passes in
      // step.
      const int degree = view.Integer(effect_slot::kPolynomialDegree, kDefaultPolynomialDegree);
      const int highest = view.Integer(effect_slot::kHighestPower, degree);
      plan->records = PolynomialTermCount(static_cast<int>(plan->members.size()), degree, highest);
      break;
    }
    case constructed_kind::kSpline: {
      if (CheckSplineSize(design, view, plan->name, findings) != 0) return kRefused;
      SplineOptions spline = ReadSplineOptions(view, (design->flags_b & design_flag_b::kSplitSplines) != 0);
      SettleSplineOptions(&spline, GivenKnotCount(view));
      plan->records = SplineRecordCount(spline, static_cast<int>(plan->members.size()));
      break;
    }
    case constructed_kind::kLevelLookup:
      // The same condition decides in LevelLookup whether the record enters lookup_list, so this
      // counter gives the room that list needs.
      if (view.Codes(effect_slot::kGrouping).size() > 1 || !view.Codes(effect_slot::kLookupNumeric).empty())
        ++*lookups;
      plan->records = 1;
      break;
    default:
      plan->records = 1;
      break;
  }
  return 0;
}

// ---- the building pass, by kind ----

struct Builder {
  DesignDescription* design;
  nuv::Handle data_set;
  ConstructedEffectTable* table;
  Findings& findings;

  // The reference returned stays valid while the vector does not reallocate, which is why
  // BuildTable reserves the counted total first. The index starts as the record's own position;
  // split splines and separate polynomial terms overwrite it with that of their first record.
  ConstructedEffect& NewRecord(const StatementPlan& plan) {
    ConstructedEffect& record = table->records.emplace_back();
    record.kind = plan.kind;
    record.name = plan.name;
    record.index = static_cast<std::int32_t>(table->records.size()) - 1;
    return record;
  }

  // Continuous-record indexes of numeric variables; every variable that is
  // not numeric is named in its own message.
  int NumericMembers(const StatementPlan& plan, std::span<const std::int32_t> numbers,
                     std::vector<std::int32_t>* indexes) {
    // Works on a copy, so the plan's own numbers stay as they are. After a failure, entries of 0
    // or less are passed over and the others are reported one by one before the refusal.
    std::vector<std::int32_t> pending(numbers.begin(), numbers.end());
    if (AddContinuousMembers(data_set, design, pending, indexes) == 0) return 0;
    for (const std::int32_t number : pending) {
      if (number <= 0) continue;
      const std::string variable = DataSetVariableName(data_set, number);
      findings.Add(messages::kNotNumeric, MessageText{Length(variable), variable.data()},
                   MessageText{Length(plan.name), plan.name.data()});
    }
    return Refuse(design);
  }

  // Needs members that are CLASS variables already; none is added here. The record is made before
  // the checks, so a refused statement still leaves it in the table, where Finish gives it its
  // name.
  int MultiMember(const StatementPlan& plan) {
    const EffectStatementView view(*plan.statement);
    ConstructedEffect& record = NewRecord(plan);
    const auto weights = view.Codes(effect_slot::kWeights);
    // The weights are compared with the members left after repeats were removed: members a b a
    // with three weights count as 2 against 3 and are refused. A weights option that is present
    // but empty fails the same way.
    if (view.Present(effect_slot::kWeights) && weights.size() != plan.members.size()) {
      findings.Add(messages::kWeightCount, MessageText{Length(plan.name), plan.name.data()});
      return Refuse(design);
    }
    bool all_class = true;
    for (const std::int32_t number : plan.members) {
      const int index = FindClassVariable(*design, number);
      if (index >= 0) {
        record.class_members.push_back(index);
        continue;
      }
      // The loop goes on after a member that is not a CLASS variable, so that one run names them
      // all.
      all_class = false;
      const std::string variable = DataSetVariableName(data_set, number);
      findings.Add(messages::kMultiMemberNotClass, MessageText{Length(variable), variable.data()},
                   MessageText{Length(plan.name), plan.name.data()});
    }
    if (!all_class) return Refuse(design);
    // Set after the member check has passed, so a statement refused for its members leaves the
    // CLASS variables unmarked.
    for (const std::int32_t index : record.class_members) design->classes[index].missing_excluded = 1;
    if (!weights.empty()) {
      std::vector<std::int32_t> indexes;
      if (NumericMembers(plan, weights, &indexes) != 0) return kRefused;
      table->records.back().numeric_members = indexes;
    }
    ConstructedEffect& made = table->records.back();
    made.member_values.assign(plan.members.size(), 0.0);
    made.empty_allowed = view.Bit(effect_bit::kEmptyAllowed) ? 1 : 0;
    made.normalise = view.Bit(effect_bit::kNormalise) ? 1 : 0;
    return 0;
  }

  // Sorts the members into two lists by whether they are CLASS variables, keeping their order
  // within each list. The CLASS test comes first, so a numeric variable that is also a CLASS
  // variable counts as CLASS.
  int Collection(const StatementPlan& plan) {
    ConstructedEffect& record = NewRecord(plan);
    std::vector<std::int32_t> numeric;
    for (const std::int32_t number : plan.members) {
      const int index = FindClassVariable(*design, number);
      if (index >= 0) {
        record.class_members.push_back(index);
      } else {
        numeric.push_back(number);
      }
    }
    std::vector<std::int32_t> indexes;
    if (NumericMembers(plan, numeric, &indexes) != 0) return kRefused;
    table->records.back().numeric_members = indexes;
    return 0;
  }

  // Makes either one record for all members or, when separate is set, one per member, level and
  // column. Members and options are checked before the first record is made, so a refusal here
  // leaves nothing in the table for this statement.
  int Spline(const StatementPlan& plan) {
    const EffectStatementView view(*plan.statement);
    std::vector<std::int32_t> indexes;
    if (NumericMembers(plan, plan.members, &indexes) != 0) return kRefused;
    SplineOptions spline;
    const int members = static_cast<int>(plan.members.size());
    if (DecodeConstructedEffectOptions(design, &spline, members, *plan.statement, plan.name, findings) != 0)
      return kRefused;
    if (spline.separate == 0) {
      ConstructedEffect& record = NewRecord(plan);
      record.numeric_members = indexes;
      record.variable_count = members;
      record.spline = spline;
      return 0;
    }
    // Stored in each record before the loops have run, so SplineRecordCount has to count just as
    // the loops below do.
    const auto total = static_cast<std::int32_t>(SplineRecordCount(spline, members));
    const bool multiscale = spline.knot_method == knot_method::kMultiscale;
    // Outside the multiscale method both ends are 0, so the level loop runs once and adds no level
    // suffix.
    const int lowest = multiscale ? spline.lowest_level : 0;
    const int highest = multiscale ? spline.highest_level : 0;
    for (int m = 0; m < members; ++m) {
      const std::string variable = DataSetVariableName(data_set, plan.members[static_cast<std::size_t>(m)]);
      for (int level = lowest; level <= highest; ++level) {
        const int columns = spline.split != 0 ? SplineColumnsPerLevel(spline, level) : 1;
        // Taken before the column loop, as the later columns of this level refer back to this
        // position.
        const auto first_of_level = static_cast<std::int32_t>(table->records.size());
        for (int column = 1; column <= columns; ++column) {
          ConstructedEffect& record = NewRecord(plan);
          record.name = plan.name;
          // Suffixes appear where they are needed to tell records apart. For a statement named s
          // with members x and z and levels 0 to 2, column 2 of level 1 for x is s_x_S1:2; with
          // one member, one level and one column the name stays s.
          if (members > 1) record.name += "_" + variable;
          if (highest > lowest) record.name += "_S" + std::to_string(level);
          if (columns > 1) record.name += ":" + std::to_string(column);
          record.numeric_members = {indexes[static_cast<std::size_t>(m)]};
          record.variable_count = 1;
          record.name_record_count = total;
          record.part_flag = 1;
          record.spline = spline;
          if (multiscale) record.spline.level = level;
          // The first column keeps its own position as index; the later ones share it, which ties
          // the columns of one level together.
          if (column > 1) {
            record.later_column = 1;
            record.index = first_of_level;
          }
        }
      }
    }
    return 0;
  }

  // Collects the polynomial options with their defaults and lists the terms. `members` are
  // continuous-record indexes, whereas the terms hold positions within that list.
  PolynomialRecord PolynomialOptions(const StatementPlan& plan, const std::vector<std::int32_t>& members) {
    const EffectStatementView view(*plan.statement);
    PolynomialRecord polynomial;
    polynomial.members = members;
    polynomial.variable_count = static_cast<std::int32_t>(members.size());
    polynomial.all_terms_in_one_record = view.Bit(effect_bit::kAllTermsInOneRecord) ? 1 : 0;
    polynomial.degree = view.Integer(effect_slot::kPolynomialDegree, kDefaultPolynomialDegree);
    polynomial.highest_single_power = view.Integer(effect_slot::kHighestPower, polynomial.degree);
    // The method counts only when standardising was asked for; otherwise 0 stands for none, and
    // the source and prefix below are left at their initial values.
    polynomial.standardisation = view.Bit(effect_bit::kStandardise)
                                     ? view.Integer(effect_slot::kStandardisationMethod,
                                                    kDefaultStandardisation)
                                     : 0;
    if (polynomial.standardisation != 0) {
      polynomial.standardisation_source = view.Integer(effect_slot::kStandardisationType,
                                                       standardisation_type::kRange);
      if (!view.Bit(effect_bit::kNoStandardisedPrefix)) {
        // A prefix that is present is taken as given, even when it is empty; the default s_
        // applies when the option is absent.
        const std::string_view prefix = view.Text(effect_slot::kStandardisedPrefix);
        polynomial.standardised_prefix = view.Present(effect_slot::kStandardisedPrefix)
                                             ? std::string(prefix)
                                             : kDefaultStandardisedPrefix;
      }
    }
    // The statement name can precede a term only when terms have records of their own; with one
    // record for all terms the request has no effect.
    polynomial.name_prefix = view.Bit(effect_bit::kTermNamePrefix) && polynomial.all_terms_in_one_record == 0
                                 ? 1
                                 : 0;
    const bool asked = view.Bit(effect_bit::kRepeatedFactors);
    const bool cancelled = view.Bit(effect_bit::kNoRepeatedFactors);
    // When both options are given, the cancelling one wins and a finding says so.
    if (asked && cancelled) findings.Add(messages::kRepeatedFactorsCancelled);
    polynomial.repeated_factors = asked && !cancelled ? 1 : 0;
    if (view.Present(effect_slot::kPowerSymbol))
      polynomial.power_symbol = std::string(view.Text(effect_slot::kPowerSymbol));
    // Dropping the separator takes precedence over a separator text given in the same statement.
    if (view.Bit(effect_bit::kNoFactorSeparator)) {
      polynomial.factor_separator.clear();
    } else if (view.Present(effect_slot::kFactorSeparator)) {
      polynomial.factor_separator = std::string(view.Text(effect_slot::kFactorSeparator));
    }
    polynomial.terms = PolynomialTerms(polynomial.variable_count, polynomial.degree,
                                       polynomial.highest_single_power);
    return polynomial;
  }

  // Makes one record holding the whole basis, or one record per term. A CLASS member or a variable
  // that is not numeric ends the call before a record exists.
  int Polynomial(const StatementPlan& plan) {
    if (AnyClassVariable(*design, plan.members)) {
      findings.Add(messages::kPolynomialClassMember, MessageText{Length(plan.name), plan.name.data()});
      return Refuse(design);
    }
    std::vector<std::int32_t> indexes;
    if (NumericMembers(plan, plan.members, &indexes) != 0) return kRefused;
    const PolynomialRecord polynomial = PolynomialOptions(plan, indexes);
    // Runs parallel to `indexes`, so a position in a term picks out both the variable's name and
    // its continuous record.
    std::vector<std::string> member_names;
    for (const std::int32_t number : plan.members)
      member_names.push_back(DataSetVariableName(data_set, number));
    const auto term_count = static_cast<std::int32_t>(polynomial.terms.size());
    if (polynomial.all_terms_in_one_record != 0) {
      ConstructedEffect& record = NewRecord(plan);
      record.numeric_members = indexes;
      record.variable_count = polynomial.variable_count;
      // One column per term, so the basis is as large as the term list and `labels` gets one entry
      // for each term in the same order.
      record.basis_size = term_count;
      record.term_count = term_count;
      record.polynomial = polynomial;
      for (const auto& term : polynomial.terms) {
        record.labels.push_back(FormatMonomialName(polynomial, member_names, term));
        record.label_width = std::max(record.label_width,
                                      static_cast<std::int32_t>(record.labels.back().size()));
      }
      return 0;
    }
    // The terms' records lie next to each other from here on, and each stores this position as its
    // index.
    const auto first = static_cast<std::int32_t>(table->records.size());
    for (std::int32_t t = 0; t < term_count; ++t) {
      const std::vector<std::int32_t>& term = polynomial.terms[static_cast<std::size_t>(t)];
      ConstructedEffect& record = NewRecord(plan);
      for (const std::int32_t position : term)
        record.numeric_members.push_back(indexes[static_cast<std::size_t>(position)]);
      record.variable_count = static_cast<std::int32_t>(term.size());
      record.basis_size = 1;
      record.term_count = 1;
      record.name_record_count = term_count;
      record.part_flag = 1;
      record.later_column = t > 0 ? 1 : 0;
      record.index = first;
      record.polynomial = polynomial;
      // Narrows the copied options to this record's own term; the other settings stay the same
      // across the records.
      record.polynomial.terms = {term};
      record.name = (polynomial.name_prefix != 0 ? plan.name + "_" : std::string()) +
                    FormatMonomialName(polynomial, member_names, term);
    }
    return 0;
  }

  // Builds one record that links a CLASS member to a key and grouping variables. The record exists
  // from the start, so it also stays in the table when a check below refuses the statement.
  int LevelLookup(const StatementPlan& plan) {
    const EffectStatementView view(*plan.statement);
    NewRecord(plan);
    const auto keys = view.Codes(effect_slot::kKey);
    const auto grouping = view.Codes(effect_slot::kGrouping);
    if (keys.empty()) {
      findings.Add(messages::kLookupWithoutKey, MessageText{Length(plan.name), plan.name.data()});
      return Refuse(design);
    }
    if (grouping.empty()) {
      findings.Add(messages::kLookupWithoutGrouping, MessageText{Length(plan.name), plan.name.data()});
      return Refuse(design);
    }
    const auto add_class = [&](std::int32_t number) {
      // Asked before the variable is added, because afterwards it would be found in any case. A
      // variable that was known keeps its coding; a new one gets the lookup coding.
      const bool known = FindClassVariable(*design, number) >= 0;
      const int index = AddClassVariable(data_set, design, number);
      if (index >= 0 && !known) design->classes[index].coding = kLookupCoding;
      return index;
    };
    LevelLookupRecord lookup;
    lookup.lookup_count = view.Integer(effect_slot::kLookupCount, 1);
    lookup.lookup_switch = view.Bit(effect_bit::kLookupSwitch) ? 1 : 0;
    // The first key variable is the one used; further ones in the list are not read.
    lookup.key = add_class(keys.front());
    for (const std::int32_t number : grouping) lookup.grouping.push_back(add_class(number));
    const auto numeric = view.Codes(effect_slot::kLookupNumeric);
    // Position of the record made above; the record is reached through it again once the checks
    // are done.
    const auto self = static_cast<std::int32_t>(table->records.size()) - 1;
    if (grouping.size() > 1 || !numeric.empty()) table->lookup_list.push_back(self);
    // Looked up after the key and grouping variables were added, so a member that is also one of
    // those is found even without a CLASS statement for it. The first member alone is used.
    lookup.member = FindClassVariable(*design, plan.members.front());
    if (lookup.member < 0) {
      const std::string variable = DataSetVariableName(data_set, plan.members.front());
      findings.Add(messages::kLookupMemberNotClass, MessageText{Length(variable), variable.data()},
                   MessageText{Length(plan.name), plan.name.data()});
      return Refuse(design);
    }
    if (!numeric.empty()) {
      std::vector<std::int32_t> indexes;
      // One numeric variable is taken, the first in the list.
      if (NumericMembers(plan, numeric.first(1), &indexes) != 0) return kRefused;
      lookup.numeric = indexes.front();
      table->records[static_cast<std::size_t>(self)].numeric_members = indexes;
    }
    ConstructedEffect& made = table->records[static_cast<std::size_t>(self)];
    made.class_members = {lookup.member};
    made.lookup = lookup;
    return 0;
  }

  // Builds one statement and returns its result, but runs Finish first whenever records were made.
  // A refused statement's records therefore still get their shown name, separator and name map
  // entry.
  int Statement(const StatementPlan& plan) {
    const auto first = static_cast<std::int32_t>(table->records.size());
    int result = 0;
    switch (plan.kind) {
      case constructed_kind::kMultiMember:
        result = MultiMember(plan);
        break;
      case constructed_kind::kCollection:
        result = Collection(plan);
        break;
      case constructed_kind::kSpline:
        result = Spline(plan);
        break;
      case constructed_kind::kPolynomial:
        result = Polynomial(plan);
        break;
      case constructed_kind::kLevelLookup:
        result = LevelLookup(plan);
        break;
      default:
        NewRecord(plan);  // a record without members
        break;
    }
    const auto made = static_cast<std::int32_t>(table->records.size()) - first;
    if (made > 0) Finish(plan, first, made);
    return result;
  }

  // What every statement's records get: the separator, the shown name, the
  // first-record marks and the name map entry.
  void Finish(const StatementPlan& plan, std::int32_t first, std::int32_t made) {
    const EffectStatementView view(*plan.statement);
    const bool separator_given = view.Bit(effect_bit::kSeparatorGiven);
    // A blank is the fallback, also when the given text is empty. A longer text is reported and
    // cut to its first character, so "ab" gives 'a'.
    char separator = ' ';
    if (separator_given) {
      const std::string_view text = view.Text(effect_slot::kSeparator);
      const std::string& record_name = table->records[static_cast<std::size_t>(first)].name;
      if (text.empty()) {
        findings.Add(messages::kEmptySeparator, MessageText{Length(record_name), record_name.data()});
      } else {
        if (text.size() > 1)
          findings.Add(messages::kLongSeparator, MessageText{Length(record_name), record_name.data()});
        separator = text.front();
      }
    }
    for (std::int32_t r = first; r < first + made; ++r) {
      ConstructedEffect& record = table->records[static_cast<std::size_t>(r)];
      record.shown_name = plan.name;
      record.separator_option = separator_given ? 1 : 0;
      record.separator = separator;
      // Split splines and separate polynomial terms have set their count already; the remaining
      // records get the number made here.
      if (record.name_record_count == 0) record.name_record_count = made;
    }
    ConstructedEffect& head = table->records[static_cast<std::size_t>(first)];
    // Marks the head of the statement's run of records, from which its length can be read without
    // the name map.
    head.first_record = 1;
    head.records_made = made;
    table->name_map.push_back({first, made});
  }
};

// The summaries a standardising polynomial asks for: each lists the
// continuous records that are numeric members of any constructed effect.
void MakeSummaries(DesignDescription* design, ConstructedEffectTable* table) {
  // Slot 0 stands for the frequency-weighted source and slot 1 for the weighted one. A polynomial
  // standardised by range asks for neither.
  bool wanted[2] = {false, false};
  std::vector<bool> member(static_cast<std::size_t>(design->continuous_count), false);
  for (const ConstructedEffect& record : table->records) {
    // Marks members of every kind of effect, not just of the polynomials that want a summary. This
    // has to run after the last statement is built, when the continuous records are complete.
    for (const std::int32_t m : record.numeric_members) member[static_cast<std::size_t>(m)] = true;
    if (record.kind != constructed_kind::kPolynomial || record.polynomial.standardisation == 0) continue;
    if (record.polynomial.standardisation_source == standardisation_type::kFrequencyWeighted)
      wanted[0] = true;
    if (record.polynomial.standardisation_source == standardisation_type::kWeighted) wanted[1] = true;
  }
  for (int s = 0; s < 2; ++s) {
    if (!wanted[s]) continue;
    auto summary = std::make_unique<DesignSummary>();
    for (int i = 0; i < design->continuous_count; ++i) {
      // Goes through the indexes in ascending order, so `variables` is sorted; the two sums below
      // have one slot per entry in that order.
      if (member[static_cast<std::size_t>(i)]) summary->variables.push_back(i);
    }
    summary->sum_wd.assign(summary->variables.size(), 0.0);
    summary->sum_wd2.assign(summary->variables.size(), 0.0);
    table->summaries[static_cast<std::size_t>(s)] = std::move(summary);
  }
}

// Points the design at what the table holds now.
void Publish(DesignDescription* design, ConstructedEffectTable* table) {
  // The design gets plain pointers into the table's vectors. Adding records later could move them
  // and would call for publishing again.
  design->constructed_table = table;
  design->constructed_effects = table->records.empty() ? nullptr : table->records.data();
  design->constructed_count = static_cast<std::int32_t>(table->records.size());
  design->summaries[0] = table->summaries[0].get();
  design->summaries[1] = table->summaries[1].get();
}

// Plans every statement before building the first, so a size that is refused leaves the table
// empty. A refusal while building keeps the earlier records but skips the summaries.
int BuildTable(DesignDescription* design, nuv::Handle data_set, const nuv::ParsedStatement* statements,
               ConstructedEffectTable* table, Findings& findings) {
  std::vector<StatementPlan> plans;
  for (const nuv::ParsedStatement* s = statements; s != nullptr; s = s->next) {
    if (IsEffectStatement(*s)) plans.push_back({s, {}, 0, {}, 0});
  }
  if (plans.empty()) return 0;
  std::int32_t lookups = 0;
  for (StatementPlan& plan : plans) {
    const EffectStatementView view(*plan.statement);
    plan.name = std::string(view.Text(effect_slot::kName));
    plan.kind = view.Integer(effect_slot::kKind, 0);
    const auto members = view.Codes(effect_slot::kMembers);
    if (members.empty()) {
      findings.Add(messages::kNoMembers, MessageText{Length(plan.name), plan.name.data()});
      // Raises the status for a rejected statement, unlike the other refusals here, which use the
      // default failure status.
      return Refuse(design, nuv::completion::kRejectedStatement);
    }
    plan.members.assign(members.begin(), members.end());
    // The kept codes move to the front and the returned count cuts off the rest. This must come
    // before CountRecords, whose counts depend on the number of distinct members.
    plan.members.resize(static_cast<std::size_t>(
        RemoveDuplicateCodes(plan.members.data(), static_cast<int>(plan.members.size()))));
    if (CountRecords(design, &plan, &lookups, findings) != 0) return kRefused;
  }
  std::int64_t total = 0;
  for (const StatementPlan& plan : plans) total += plan.records;
  // Reserved once for the whole step, so that record references held by the builder are not
  // invalidated as records are added.
  table->records.reserve(static_cast<std::size_t>(total));
  table->name_map.reserve(plans.size());
  table->lookup_list.reserve(static_cast<std::size_t>(lookups));
  Builder builder{design, data_set, table, findings};
  for (const StatementPlan& plan : plans) {
    if (builder.Statement(plan) != 0) return kRefused;
  }
  MakeSummaries(design, table);
  return 0;
}

// Removes missing knots, sorts the list and drops the repeats of a value
// beyond degree + 1 in a row; true when any repeat was dropped.
bool SortKnotList(std::vector<double>* list, int degree) {
  // NaN has to go before the sort, because it breaks the ordering that std::sort requires. Knots
  // removed here do not count as dropped repeats in the result.
  std::erase_if(*list, [](double knot) { return nuv::IsMissing(knot) || std::isnan(knot); });
  std::sort(list->begin(), list->end());
  std::vector<double> kept;
  bool dropped = false;
  int run = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Length of the current run of equal values. With degree 1 at most two may stay: 3, 1, 1, 1, 2
    // is sorted to 1, 1, 1, 2, 3 and becomes 1, 1, 2, 3, with true returned.
    run = i > 0 && (*list)[i] == (*list)[i - 1] ? run + 1 : 1;
    if (run > degree + 1) {
      dropped = true;
      continue;
    }
    kept.push_back((*list)[i]);
  }
  *list = std::move(kept);
  return dropped;
}

}  // namespace

// Reads the spline options, settles them and checks how they combine. Most conflicts raise a
// warning and the build goes on; a knot vector that is too short and equal knots in a natural
// spline are refused.
int DecodeConstructedEffectOptions(DesignDescription* design, SplineOptions* spline, int member_count,
                                   const nuv::ParsedStatement& statement, std::string_view name,
                                   Findings& findings) {
  KESTREL_ASSERT(design != nullptr && spline != nullptr && member_count >= 0);
  const EffectStatementView view(statement);
  *spline = ReadSplineOptions(view, (design->flags_b & design_flag_b::kSplitSplines) != 0);
  const auto warned = [design] { RaiseDesignStatus(design, nuv::completion::kWarning); };
  const bool bounded = !nuv::IsMissing(spline->lower_bound) || !nuv::IsMissing(spline->upper_bound);
  if (spline->basis_type == spline_basis::kBSpline && spline->natural != 0) {
    findings.Add(messages::kNaturalBSpline, MessageText{Length(name), name.data()});
    warned();
  }
  // Kept from before settling, so that the truncated-power checks below judge the method the
  // statement asked for rather than a settled one.
  const std::int32_t method = spline->knot_method;
  SettleSplineOptions(spline, GivenKnotCount(view));
  if (spline->basis_type == spline_basis::kTruncatedPower) {
    if (method == knot_method::kMultiscale) {
      findings.Add(messages::kTruncatedMultiscale);
      warned();
    }
    if (bounded) {
      findings.Add(messages::kTruncatedBounds);
      warned();
    }
    if (spline->option_zero != 0) {
      findings.Add(messages::kTruncatedOptionZero);
      warned();
    }
    if (method == knot_method::kFullKnotVector) {
      findings.Add(messages::kTruncatedKnotVector);
      warned();
    }
  } else if (bounded && (spline->option_zero != 0 || spline->knot_method == knot_method::kFullKnotVector)) {
    // When both conflicts apply, the message about the zero option is the one given. Either way
    // the bounds give way: they are set to missing and the other option stands.
    if (spline->option_zero != 0) {
      findings.Add(messages::kOptionZeroBounds);
    } else {
      findings.Add(messages::kKnotVectorBounds);
    }
    warned();
    spline->lower_bound = nuv::kOrdinaryMissing;
    spline->upper_bound = nuv::kOrdinaryMissing;
  }
  // Reads the degree from the statement again, since the settled one may differ from what was
  // given. A natural spline with degree 2 gets a warning but is still built.
  const std::int32_t given_degree = view.Integer(effect_slot::kDegree, kNaturalDegreeValue);
  if (spline->natural != 0 && given_degree != kNaturalDegreeValue) {
    findings.Add(messages::kNaturalDegree, MessageText{Length(name), name.data()});
    warned();
  }
  const bool listed = spline->knot_method == knot_method::kList ||
                      spline->knot_method == knot_method::kRangeFractions ||
                      spline->knot_method == knot_method::kFullKnotVector;
  if (listed) {
    // With degree 3, five equal knots become four and the message reports 4 as the limit. The knot
    // count is then taken from the cleaned list, so the checks below see what is left.
    if (SortKnotList(&spline->knot_list, spline->degree)) {
      findings.Add(messages::kKnotsDropped, MessageText{Length(name), name.data()}, spline->degree + 1);
      warned();
    }
    spline->knot_count = static_cast<std::int32_t>(spline->knot_list.size());
  }
  // Degree 3 needs at least 6 knots here, counted after missing values and excess repeats have
  // been removed.
  if (spline->knot_method == knot_method::kFullKnotVector && spline->basis_type == spline_basis::kBSpline &&
      spline->knot_count < 2 * spline->degree) {
    findings.Add(messages::kShortKnotVector, spline->degree, 2 * spline->degree);
    return Refuse(design);
  }
  if (spline->natural != 0 && listed) {
    for (std::size_t i = 1; i < spline->knot_list.size(); ++i) {
      // The list is sorted by now, so comparing neighbours finds any equal pair. A natural spline
      // allows no repeats, although the sort above lets a value stay up to degree + 1 times.
      if (spline->knot_list[i] != spline->knot_list[i - 1]) continue;
      findings.Add(messages::kNaturalEqualKnots, MessageText{Length(name), name.data()});
      return Refuse(design);
    }
  }
  return 0;
}

// Tells whether there is anything to build without touching a design; a null list gives false.
bool HasEffectStatement(const nuv::ParsedStatement* statements) {
  for (const nuv::ParsedStatement* s = statements; s != nullptr; s = s->next) {
    if (IsEffectStatement(*s)) return true;
  }
  return false;
}

int BuildConstructedEffects(DesignDescription* design, nuv::Handle data_set,
                            const nuv::ParsedStatement* statements, Findings& findings) {
  KESTREL_ASSERT(design != nullptr);
  // Lets go of an earlier table first, so that a repeated call replaces the effects rather than
  // adding to them.
  ReleaseConstructedEffects(design);
  auto* table = new ConstructedEffectTable;
  const int result = BuildTable(design, data_set, statements, table, findings);
  // Nothing to keep: the step has no EFFECT statement. After a refusal the table is published even
  // when empty, and the design then holds it for a later release.
  if (table->records.empty() && table->name_map.empty() && result == 0) {
    delete table;
    design->constructed_count = 0;
  } else {
    Publish(design, table);
  }
  // Set after a refusal as well, so the flag says that the build has run, not that it succeeded;
  // the return value tells that.
  design->constructed_resolved = 1;
  return result;
}

}  // namespace kestrel
