#pragma once
// Resolves the items of variable lists against a data set: a name, the
// numbered range x1-x5, the positional ranges a--b, a-NUMERIC-b and
// a-CHARACTER-b, the prefix list pre:, and _NUMERIC_, _CHARACTER_, _ALL_.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interface/data_set.h"

namespace nuvhost {

// Forms of a variable-list item (the grammar's form codes).
namespace item_form {
inline constexpr int kName = 1;
inline constexpr int kNumberedRange = 2;
inline constexpr int kPositionalRange = 3;
inline constexpr int kNumericRange = 4;
inline constexpr int kCharacterRange = 5;
inline constexpr int kPrefix = 6;
inline constexpr int kAllNumeric = 7;
inline constexpr int kAllCharacter = 8;
inline constexpr int kAll = 9;
}  // namespace item_form

struct VariableListResult {
  std::vector<std::int32_t> numbers;  // 1-based variable numbers, in list order
  std::string error;                  // empty when resolved
  bool ok() const { return error.empty(); }
};

VariableListResult ResolveVariableItem(nuv::Handle data_set, int form, std::string_view first,
                                       std::string_view last);

// The names of a numbered range (x1-x3: x1 x2 x3); empty with an error
// when the two names do not form one.
std::vector<std::string> NumberedRangeNames(std::string_view first, std::string_view last,
                                            std::string* error);

// A name as the user wrote it, without the quotes and the N of a name
// literal ('my var'n).
std::string PlainName(std::string_view written);

}  // namespace nuvhost
