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
  // A fault of the module's own code (written as an ERROR line): it ends the
  // step failed whatever the procedure answers, because the code that finds
  // it (a tree walk, the matrix printer) cannot reach the step's status.
  bool ends_step = false;
  std::string text;
};

// Whether a log line ends its step failed whatever the procedure answered.
// Catalogue messages are the procedure's own: it chooses the completion code
// that goes with them (an optimisation bridge that cannot load is an ERROR
// line with code 4). A free-text ERROR line is a host service reporting a
// failure the procedure may not have been told of, and a FAULT message the
// module's own code finding a fault where it cannot tell the procedure.
bool EndsStepFailed(const LogEntry& entry);

// Null when the catalogue has no such message.
const CatalogueEntry* FindMessage(int group, int number);

// Formats a message with its arguments taken from the variable list in the
// order its text names them. An unknown message gives a generic text naming
// its group and number (its arguments cannot be read safely then).
std::string FormatMessage(int group, int number, std::va_list args);
std::string FormatMessageNoArgs(int group, int number);

// Issues a catalogue message to the session log. A warning or error is
// headed by the place of the statement being parsed (SetMessagePlace); an
// error about a named variable that is issued later is headed by the place
// of the statement that names it; an error about a character variable that
// must be numeric ends with where the data hold its first non-number.
void IssueMessage(int group, int number, std::va_list args);
// The same for the host's own code (its extensions), with the message's
// arguments as the module would pass them (a text as length and pointer).
void IssueHostMessage(int group, int number, ...);

// "Line 3, MODEL statement" while the parser is in that statement; empty
// when it is in none.
void SetMessagePlace(std::string place);

}  // namespace nuvhost
