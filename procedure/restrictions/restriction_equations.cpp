/*
 * Ties the names in parsed restrictions and tests to parameter positions, then turns the equations
 * into coefficient rows or printable text. All terms point to entries in the set's hash buckets,
 * so setting an entry's status and index once serves every equation that uses the name.
 * MatchRestrictionNames therefore has to run before RestrictionCoefficients or
 * BuildRestrictionRows, which recognise a parameter by its matched status. Equations joined in one
 * item form a chain through next_equation, and the text and row functions follow it.
 */
#include "procedure/restrictions/restriction_equations.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

constexpr std::size_t kEquationTextBudget = 256;
constexpr std::size_t kCompactTextLimit = 255;
constexpr double kMachineEpsilon = machine::kEpsilonDecimal;
// Test-type bits: LR, LM and F; the default-test bit when none is given.
constexpr std::uint8_t kLikelihoodRatioBit = 0x40;
constexpr std::uint8_t kLagrangeBit = 0x20;
constexpr std::uint8_t kFBit = 0x10;
constexpr std::uint8_t kDefaultTestBit = 0x80;

std::string_view TextOf(const ParameterEntry& entry) {
  return {entry.text, static_cast<std::size_t>(entry.length)};
}

// A value pointer takes precedence over the stored value, so the number is read afresh at each
// use.
double NumberOf(const ParameterEntry& entry) {
  return entry.value_pointer != nullptr ? *entry.value_pointer : entry.value;
}

bool IsParameter(const ParameterEntry* entry) {
  return entry != nullptr && entry->status == parameter_status::kMatched;
}

bool IsNumber(const ParameterEntry* entry) {
  return entry != nullptr && entry->status == parameter_status::kNumber;
}

// Undoes the previous match so that a name absent from the new parameter list cannot keep an old
// position. Number entries are left as they are.
void ResetParameterEntries(RestrictionSet& set) {
  for (ParameterEntry* head : set.buckets) {
    for (ParameterEntry* entry = head; entry != nullptr; entry = entry->next) {
      if (entry->status == parameter_status::kMatched) {
        entry->status = parameter_status::kUnmatchedName;
        entry->parameter_index = 0;
      }
    }
  }
  set.matched_count = 0;
}

// The first entry of the set whose text is the name (any case) gets the
// position.
void AssignParameterIndex(RestrictionSet& set, const std::string& name, int index) {
  // Counted before the lookup, so matched_count is the number of parameters offered, whether or
  // not an equation mentions them. Names that would match a number entry leave it alone.
  ++set.matched_count;
  ParameterEntry* entry = FindParameterEntry(&set, name);
  if (entry == nullptr || entry->status == parameter_status::kNumber) return;
  entry->parameter_index = index;
  entry->status = parameter_status::kMatched;
}

// Checks the terms of one side; false after the message.
bool CheckTerms(const RestrictionTerm* terms) {
  for (const RestrictionTerm* term = terms; term != nullptr; term = term->next) {
    const ParameterEntry* a = term->first;
    const ParameterEntry* b = term->second;
    // Two parameters multiplied together cannot be written as one linear row. A parameter times a
    // number, in either order, passes.
    if (IsParameter(a) && IsParameter(b)) {
      IssueMessage(messages::kProductOfParameters, MessageText{static_cast<int>(a->length), a->text},
                   MessageText{static_cast<int>(b->length), b->text});
      return false;
    }
    for (const ParameterEntry* factor : {a, b}) {
      if (factor != nullptr && factor->status == parameter_status::kUnmatchedName) {
        IssueMessage(messages::kNotAParameter, MessageText{static_cast<int>(factor->length), factor->text});
        return false;
      }
    }
  }
  return true;
}

// The right side is checked first, and a failure there skips the left, so an equation brings one
// message at most.
bool CheckEquation(const RestrictionItem& item) { return CheckTerms(item.right) && CheckTerms(item.left); }

void WarnUnmatchedNames(const RestrictionSet& set) {
  for (const ParameterEntry* head : set.buckets) {
    for (const ParameterEntry* entry = head; entry != nullptr; entry = entry->next) {
      // An unmatched name draws the warning only if it carries a nonmissing value.
      if (entry->status == parameter_status::kUnmatchedName && !nuv::IsMissing(entry->value)) {
        IssueMessage(messages::kUnmatchedValue, MessageText{static_cast<int>(entry->length), entry->text});
      }
    }
  }
}

// Adds one side to the row, with constants moved across to rhs. With sign 1, the side 2*x - 3 adds
// 2 to the cell of x and 3 to rhs, since the negated constant is subtracted. The caller passes the
// opposite sign for the other side, so 2*x - 3 = y becomes 2*x - y = 3.
void AddSide(const RestrictionTerm* terms, double sign, std::span<double> row, double& rhs) {
  for (const RestrictionTerm* term = terms; term != nullptr; term = term->next) {
    const double c = term->sign != 0 ? -sign : sign;
    const ParameterEntry* a = term->first;
    const ParameterEntry* b = term->second;
    if (a == nullptr) continue;
    const auto add = [&row](const ParameterEntry* parameter, double value) {
      // A negative index turns into a huge unsigned value, so this one comparison keeps out
      // positions on both sides of the row.
      const auto k = static_cast<std::size_t>(parameter->parameter_index);
      if (k < row.size()) row[k] += value;
    };
    if (IsParameter(a)) {
      add(a, b != nullptr && IsNumber(b) ? c * NumberOf(*b) : c);
    } else if (IsNumber(a) && IsParameter(b)) {
      add(b, c * NumberOf(*a));
    } else if (IsNumber(a) && b == nullptr) {
      rhs -= c * NumberOf(*a);
    } else if (IsNumber(a) && IsNumber(b)) {
      rhs -= c * NumberOf(*a) * NumberOf(*b);
    }
  }
}

std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// One side of an equation: a "-" before a negated term, a "+" between a term
// and a following one that is not negated.
std::string SideText(const RestrictionTerm* terms) {
  // Writes blanks around operands, so x - 2*y becomes " x - 2 * y ". A plus is added just when the
  // next term is not negated, because a negated term brings its own minus.
  std::string text;
  for (const RestrictionTerm* term = terms; term != nullptr; term = term->next) {
    if (term->sign != 0) text += "-";
    const ParameterEntry* a = term->first;
    const ParameterEntry* b = term->second;
    if (a != nullptr) {
      const std::string first = IsNumber(a) ? NumberText(NumberOf(*a)) : std::string(TextOf(*a));
      text += " " + first + " ";
      if (b != nullptr) text += "* " + std::string(TextOf(*b)) + " ";
    }
    if (term->next != nullptr && term->next->sign == 0) text += "+";
  }
  return text;
}

const char* RelationText(std::int32_t code) {
  switch (code) {
    case relation::kLessEqual:
      return " <= ";
    case relation::kGreaterEqual:
      return " >= ";
    case relation::kLess:
      return " < ";
    case relation::kGreater:
      return " > ";
    default:
      return " = ";
  }
}

}  // namespace

int ChainEquationCount(const RestrictionItem& item) {
  int count = 0;
  for (const RestrictionItem* e = &item; e != nullptr; e = e->next_equation) ++count;
  return count;
}

RestrictionMatch MatchRestrictionNames(RestrictionSet& set, std::span<const std::string> parameter_names,
                                       std::span<const ParameterAlias> aliases) {
  ResetParameterEntries(set);
  for (std::size_t j = 0; j < parameter_names.size(); ++j) {
    AssignParameterIndex(set, parameter_names[j], static_cast<int>(j));
  }
  // A second name counts no second parameter.
  for (const ParameterAlias& alias : aliases) {
    // Aliases go in after the full names, so when both reach the same entry the alias's index
    // stands.
    AssignParameterIndex(set, alias.name, alias.index);
    --set.matched_count;
  }
  RestrictionMatch match;
  set.equality_count = 0;
  set.inequality_count = 0;
  for (int i = 0; i < set.restrict_count; ++i) {
    const RestrictionItem& item = set.restrict_items[i];
    if (item.relation == relation::kEqual) {
      ++set.equality_count;
    } else {
      ++set.inequality_count;
    }
    // Once one restriction fails, later ones are still counted but no longer checked, which limits
    // the messages to the first fault.
    if (match.restrictions_valid && !CheckEquation(item)) match.restrictions_valid = false;
  }
  // Every TEST hypothesis is judged on its own, anew for each fit.
  for (int i = 0; i < set.test_count; ++i) {
    RestrictionItem& item = set.test_items[i];
    if ((item.test_types & (kLikelihoodRatioBit | kLagrangeBit | kFBit)) == 0) {
      item.test_types = static_cast<std::uint8_t>(item.test_types | kDefaultTestBit);
    }
    item.results.error = 0;
    item.results.equation_count = 0;
    for (const RestrictionItem* e = &item; e != nullptr; e = e->next_equation) {
      // The first failing equation marks the whole hypothesis and silences checks of the rest,
      // while the count goes on to cover the full chain.
      if (item.results.error == 0 && !CheckEquation(*e)) item.results.error = 1;
      ++item.results.equation_count;
    }
    match.largest_test_equations = std::max(match.largest_test_equations, item.results.equation_count);
  }
  set.error_mark = match.restrictions_valid ? 0 : 1;
  match.equality_count = set.equality_count;
  match.inequality_count = set.inequality_count;
  WarnUnmatchedNames(set);
  return match;
}

// Brings the relation to "greater or equal" form by negating "less" relations: x <= 5 gives
// coefficient -1 and rhs -5, that is -x >= -5. Values are added to row and rhs, so the caller must
// clear both first.
void RestrictionCoefficients(const RestrictionItem& item, std::span<double> row, double& rhs) {
  const bool reversed = item.relation == relation::kLessEqual || item.relation == relation::kLess;
  const double sign = reversed ? -1.0 : 1.0;
  AddSide(item.left, sign, row, rhs);
  AddSide(item.right, -sign, row, rhs);
}

std::string FormatRestrictionEquation(const RestrictionItem& item) {
  std::string text;
  for (const RestrictionItem* e = &item; e != nullptr; e = e->next_equation) {
    if (e != &item) text += ", ";
    text += SideText(e->left);
    text += RelationText(e->relation);
    const std::string right = SideText(e->right);
    // An empty right side is shown as 0, matching how the coefficients treat it.
    text += right.empty() ? "0" : right;
  }
  if (text.size() > kEquationTextBudget) text.resize(kEquationTextBudget);
  return text;
}

std::string CompactEquationText(const RestrictionItem& item) {
  std::string text = FormatRestrictionEquation(item);
  // The limit is applied while the blanks are still in, so they count towards it; " x  =  1 "
  // comes out as "x=1".
  if (text.size() > kCompactTextLimit) text.resize(kCompactTextLimit);
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  if (text.size() == kCompactTextLimit) text.replace(kCompactTextLimit - 3, 3, "...");
  return text;
}

// Fills one row per equation, chained ones included. A row has n coefficients, then the type, then
// the right-hand side, so with n = 3 it is 5 wide and the second row starts at offset 5. If the
// buffer cannot hold another row, the counts so far are returned.
ConstraintRowCounts BuildRestrictionRows(const RestrictionSet& set, int n, std::span<double> rows) {
  ConstraintRowCounts counts;
  const auto width = static_cast<std::size_t>(std::max(n, 0)) + 2;
  std::size_t next = 0;
  for (int i = 0; i < set.restrict_count; ++i) {
    for (const RestrictionItem* e = &set.restrict_items[i]; e != nullptr; e = e->next_equation) {
      if ((next + 1) * width > rows.size()) return counts;
      const std::span<double> row = rows.subspan(next * width, width);
      ++next;
      // A missing first cell is the caller's request for missing values in place of zeros; it has
      // to be read before the row is cleared.
      const bool sparse = nuv::IsMissing(row[0]);
      std::fill(row.begin(), row.end(), 0.0);
      double rhs = 0;
      RestrictionCoefficients(*e, row.first(width - 2), rhs);
      int nonzero = 0;
      for (std::size_t k = 0; k + 2 < width; ++k) {
        if (row[k] != 0.0 && !nuv::IsMissing(row[k])) ++nonzero;
      }
      if (sparse) {
        for (double& value : row) {
          if (value == 0.0) value = nuv::kOrdinaryMissing;
        }
      }
      // Written after the zeros are replaced, so type and right-hand side stay numeric even in
      // sparse rows.
      row[width - 2] = 0;  // the constraint type: an equality
      row[width - 1] = rhs;
      // A row whose coefficients are all zero goes into neither count.
      if (nonzero == 1) {
        ++counts.one_coefficient;
      } else if (nonzero > 1) {
        ++counts.several_coefficients;
        counts.several_nonzero += nonzero;
      }
    }
  }
  return counts;
}

int InitParameterBounds(const RestrictionSet& /*set*/, std::span<double> upper, std::span<double> lower) {
  // No grammar action of the step makes BOUNDS items: the bounds the caller
  // set are kept, and only entries still unset (NaN) are opened up.
  const std::size_t n = std::min(upper.size(), lower.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(upper[i])) upper[i] = DBL_MAX;
    if (std::isnan(lower[i])) lower[i] = -DBL_MAX;
  }
  int result = 0;
  // A crossed pair returns -3 at once and overrides any -2 noted earlier. A pair closer than the
  // machine epsilon gives -2 and the scan goes on: bounds 0 and 0 do so, since 0 plus the epsilon
  // exceeds 0.
  for (std::size_t i = 0; i < n; ++i) {
    if (lower[i] > upper[i]) return -3;
    if (lower[i] + kMachineEpsilon > upper[i]) result = -2;
  }
  return result;
}

}  // namespace kestrel
