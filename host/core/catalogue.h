#pragma once
// The host's message catalogue: the text of every (group, number) the module
// issues, with the argument types each text takes. Texts use '%d' for an int,
// '%s' for a text passed as (length, pointer) and '%g'/'%f' for a double;
// the level of a message is given by its entry.
#include <cstdarg>
#include <optional>
#include <string>

#include "host/core/session.h"

namespace nuvhost {

struct CatalogueEntry {
  int group = 0;
  int number = 0;
  LogLevel level = LogLevel::Note;
  std::string text;
};

// Null when the catalogue has no such message.
const CatalogueEntry* FindMessage(int group, int number);

// Formats a message with its arguments taken from the variable list in the
// order its text names them. An unknown message gives a generic text naming
// its group and number (its arguments cannot be read safely then).
std::string FormatMessage(int group, int number, std::va_list args);
std::string FormatMessageNoArgs(int group, int number);

// Issues a catalogue message to the session log.
void IssueMessage(int group, int number, std::va_list args);

}  // namespace nuvhost
