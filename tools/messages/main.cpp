// Message identifier generator: reads the host's message catalogue and
// writes the header of typed identifiers for the module. Usage:
//   kestrel_messagegen <catalogue> <output .h>
// Fails (exit status 1, message on standard error) when the catalogue is not
// well formed, so that the build stops.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/messages/catalogue_reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <catalogue> <out.h>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::stringstream contents;
  contents << in.rdbuf();
  try {
    const auto lines = messagegen::ReadCatalogue(contents.str(), argv[1]);
    const std::string header = messagegen::IdentifierHeader(lines, "host/core/messages.catalogue");
    // Rewritten only when it changes, so that a catalogue edit that touches
    // no named message rebuilds nothing.
    std::ifstream old_file(argv[2], std::ios::binary);
    if (old_file) {
      std::stringstream old;
      old << old_file.rdbuf();
      if (old.str() == header) return 0;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << header;
    if (!out) {
      std::cerr << argv[2] << ": cannot be written\n";
      return 1;
    }
  } catch (const messagegen::CatalogueError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
