#pragma once
// What the message catalogue asks about a message that names a variable:
// the statement that names it and where a character value came from. The
// parser and the data sets answer (host/parser/parse_session.cpp,
// host/datasets/data_set_api.cpp); the catalogue, below them, knows only
// these declarations.
#include <optional>
#include <string>
#include <string_view>

namespace nuvhost {

// The place of the first `keyword` statement of the step that names
// `variable`; empty when none does (or no statements are at hand).
std::string PlaceOfStatementNaming(std::string_view keyword, std::string_view variable);

// A word that begins or ends a step (RUN, QUIT, PROC, OPTIONS, LIBNAME)
// read as a variable of the first `keyword` statement naming it: what a
// missing semicolon before the word leads to. The place is the word's own
// line ("Line 3"); the explanation names the statement the word was read
// into. None when `variable` is not such a word of such a statement.
struct StatementWordReadAsVariable {
  std::string place;
  std::string explanation;
};
std::optional<StatementWordReadAsVariable> StepWordReadAsVariable(std::string_view keyword,
                                                                  std::string_view variable);

// For an error about a character variable used as a number: where the
// open input data set that has the variable as a character column holds its
// first value that is not a number ("WORK.D (d.csv) holds 'inf' for x on
// line 4, which is not a number."); empty when no such data set is open.
std::string CharacterValueOrigin(std::string_view variable);

}  // namespace nuvhost
