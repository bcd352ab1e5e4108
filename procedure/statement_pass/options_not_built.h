#pragma once
// Options that the parser accepts but whose stage is not built yet. Each
// MODEL statement that asks for one gets a NOTE naming it, so that nothing
// the user asked for is skipped silently. When a stage is built, its entry
// leaves the table in options_not_built.cpp and nothing else changes.
#include <string>
#include <vector>

#include "interface/statements.h"

namespace kestrel {

// The options of the completed MODEL statement (PROC options already added)
// that are not available yet, by the names the user writes. `kestrel`
// selects the procedure whose grammar numbered the options.
std::vector<std::string> OptionsNotBuilt(const nuv::ParsedStatement& model, bool kestrel);

// Writes one NOTE per option of OptionsNotBuilt.
void NoteOptionsNotBuilt(const nuv::ParsedStatement& model, bool kestrel);

}  // namespace kestrel
