#pragma once
// What the message catalogue asks about a message that names a variable:
// the statement that names it and where a character value came from. The
// parser and the data sets answer (host/parser/parse_session.cpp,
// host/datasets/data_set_api.cpp); the catalogue, below them, knows only
// these declarations.
#include <string>
#include <string_view>

namespace nuvhost {

// The place of the first `keyword` statement of the step that names
// `variable`; empty when none does (or no statements are at hand).
std::string PlaceOfStatementNaming(std::string_view keyword, std::string_view variable);

// For an error about a character variable used as a number: where the
// open input data set that has the variable as a character column holds its
// first value that is not a number ("WORK.D (d.csv) holds 'inf' for x on
// line 4, which is not a number."); empty when no such data set is open.
std::string CharacterValueOrigin(std::string_view variable);

}  // namespace nuvhost
