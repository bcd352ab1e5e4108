#pragma once
// Reads the host's message catalogue for the message-identifier generator.
// A line is "[Name] group number LEVEL text": the name, when given, becomes
// the message's identifier in the module; its arguments are read from the
// text's directives (%d an int, %s a text, %g/%f/%e a double).
#include <stdexcept>
#include <string>
#include <vector>

namespace messagegen {

enum class ArgumentKind { kInt, kText, kDouble };

struct CatalogueLine {
  std::string name;  // empty: the module has no identifier for it
  int group = 0;
  int number = 0;
  std::string level;
  std::string text;
  std::vector<ArgumentKind> arguments;
  int line = 0;
};

struct CatalogueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments a text's directives read, in order. Throws CatalogueError on
// a directive the host does not format ("%x", "%*d", a lone '%' at the end).
std::vector<ArgumentKind> TextArguments(const std::string& text);

// Every message line of a catalogue. Throws CatalogueError naming the file
// and line of the first fault: a malformed line, an unknown level, a name
// that is not an identifier, a group and number or a name given twice.
std::vector<CatalogueLine> ReadCatalogue(const std::string& contents, const std::string& file);

// The header of typed identifiers, one per named message, and the table of
// every message's signature that a message named by its numbers is checked
// against when the module compiles.
std::string IdentifierHeader(const std::vector<CatalogueLine>& lines, const std::string& file);

}  // namespace messagegen
