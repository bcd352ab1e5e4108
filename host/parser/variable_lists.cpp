/*
 * Turns one item of a variable list, such as a single name, a range or a prefix, into variable
 * numbers of a data set. ResolveVariableItem first strips the names of their literal quoting, then
 * picks the variables by the item's form and looks each up in the data set. A result carries
 * either numbers or an error text; the caller does the reporting. Numbers follow the data set's
 * order, except in a numbered range, which follows its digits.
 */
#include "host/parser/variable_lists.h"

#include <cctype>

#include "host/core/shown_text.h"
#include "host/datasets/data_set_api.h"
#include "host/datasets/value_text.h"
#include "host/parser/parse_session.h"

namespace nuvhost {

namespace {

constexpr std::size_t kLargestRange = 100000;

bool StartsWith(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && SameName(name.substr(0, prefix.size()), prefix);
}

// Gives an empty string when the variable has no attributes or no name.
std::string NameOf(nuv::Handle data_set, int number) {
  const nuv::VariableAttributes* a = VariableAttributesOf(data_set, number);
  if (a == nullptr || a->name == nullptr) return {};
  return std::string(a->name, a->name_length);
}

bool IsCharacter(nuv::Handle data_set, int number) {
  const nuv::VariableAttributes* a = VariableAttributesOf(data_set, number);
  return a != nullptr && a->type == nuv::kVariableCharacter;
}

std::string NotFound(nuv::Handle data_set, std::string_view name) {
  std::string text = "Variable " + Excerpt(name) + " is not in the data set " + DataSetDisplayName(data_set) +
                     ".";
  // "model y = x" above "quit;" reads QUIT as a variable.
  if (const std::string note = StepWordReadAsVariableNote(name); !note.empty()) text += " " + note;
  return text;
}

}  // namespace

// Strips a name literal to its characters: 'my var'n becomes my var. Text without the quotes and
// the closing n is returned as written.
std::string PlainName(std::string_view written) {
  if (written.size() >= 3 && (written.front() == '\'' || written.front() == '"') &&
      (written.back() == 'n' || written.back() == 'N') && written[written.size() - 2] == written.front()) {
    const char quote = written.front();
    std::string name;
    std::string_view inner = written.substr(1, written.size() - 3);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      name += inner[i];
      // A doubled quote stands for one, so the second is skipped: 'it''s'n gives it's.
      if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
    }
    return name;
  }
  return std::string(written);
}

// Builds the names without looking at a data set: x8-x11 gives x8, x9, x10, x11. On failure it
// sets the error and returns no names.
std::vector<std::string> NumberedRangeNames(std::string_view first, std::string_view last,
                                            std::string* error) {
  auto split = [](std::string_view name, std::string_view* prefix, std::string_view* digits) {
    std::size_t i = name.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    *prefix = name.substr(0, i);
    *digits = name.substr(i);
  };
  std::string_view p1, d1, p2, d2;
  split(first, &p1, &d1);
  split(last, &p2, &d2);
  // The limit of nine digits keeps both numbers within a 32-bit long, so the conversions below
  // cannot overflow.
  if (d1.empty() || d2.empty() || !SameName(p1, p2) || d1.size() > 9 || d2.size() > 9) {
    *error = std::string(first) + "-" + std::string(last) +
             " is not a numbered range: both names must be the same prefix followed by a number.";
    return {};
  }
  const long from = std::stol(std::string(d1));
  const long to = std::stol(std::string(d2));
  if (from > to) {
    *error = "In the numbered range " + std::string(first) + "-" + std::string(last) +
             " the first number is larger than the second.";
    return {};
  }
  // Compares the difference, so x1-x100000 (99999) still passes and x1-x100001 is refused.
  if (static_cast<std::size_t>(to - from) >= kLargestRange) {
    *error = "The numbered range " + std::string(first) + "-" + std::string(last) + " is too long.";
    return {};
  }
  std::vector<std::string> names;
  for (long k = from; k <= to; ++k) names.push_back(std::string(p1) + std::to_string(k));
  return names;
}

VariableListResult ResolveVariableItem(nuv::Handle data_set, int form, std::string_view first_written,
                                       std::string_view last_written) {
  VariableListResult result;
  // A negative count is treated like a missing data set.
  if (data_set == nullptr || VariableCount(data_set) < 0) {
    result.error = "There is no input data set in which to look up variables.";
    return result;
  }
  const std::string first = PlainName(first_written);
  const std::string last = PlainName(last_written);
  const int count = VariableCount(data_set);
  // Variable numbers start at 1, so zero or less means not found; the error is set here and
  // callers only have to stop.
  auto find = [&](const std::string& name, int* number) {
    *number = FindVariableNumber(data_set, name);
    if (*number <= 0) result.error = NotFound(data_set, name);
    return *number > 0;
  };
  switch (form) {
    case item_form::kName: {
      int n = 0;
      if (find(first, &n)) result.numbers.push_back(n);
      break;
    }
    case item_form::kNumberedRange: {
      std::vector<std::string> names = NumberedRangeNames(first, last, &result.error);
      // When the range was refused the list is empty, the loop does nothing, and the error set
      // above stands.
      for (const std::string& name : names) {
        int n = 0;
        if (!find(name, &n)) break;
        result.numbers.push_back(n);
      }
      break;
    }
    case item_form::kPositionalRange:
    case item_form::kNumericRange:
    case item_form::kCharacterRange: {
      int a = 0;
      int b = 0;
      if (!find(first, &a) || !find(last, &b)) break;
      // Positions decide here, not names. Equal positions are allowed and select that one
      // variable.
      if (a > b) {
        result.error = "In the range " + first + "--" + last +
                       " the first variable comes after the second in the data set.";
        break;
      }
      for (int n = a; n <= b; ++n) {
        // The end points only mark the range: in a numeric range a character variable at either
        // end is left out too.
        if (form == item_form::kNumericRange && IsCharacter(data_set, n)) continue;
        if (form == item_form::kCharacterRange && !IsCharacter(data_set, n)) continue;
        result.numbers.push_back(n);
      }
      if (result.numbers.empty())
        result.error = "The range " + first + " to " + last + " selects no variable.";
      break;
    }
    case item_form::kPrefix:
      for (int n = 1; n <= count; ++n) {
        if (StartsWith(NameOf(data_set, n), first)) result.numbers.push_back(n);
      }
      if (result.numbers.empty()) {
        result.error = "No variable of the data set " + DataSetDisplayName(data_set) + " begins with " +
                       first + ".";
      }
      break;
    case item_form::kAllNumeric:
    case item_form::kAllCharacter:
    case item_form::kAll:
      // Unlike a range or a prefix, these forms may select nothing without an error.
      for (int n = 1; n <= count; ++n) {
        const bool character = IsCharacter(data_set, n);
        if (form == item_form::kAllNumeric && character) continue;
        if (form == item_form::kAllCharacter && !character) continue;
        result.numbers.push_back(n);
      }
      break;
    default:
      result.error = "Unknown form " + std::to_string(form) + " of a variable list item.";
  }
  // Drops a partial result: if x1-x3 fails at x3, the numbers of x1 and x2 are not returned.
  if (!result.ok()) result.numbers.clear();
  return result;
}

}  // namespace nuvhost
