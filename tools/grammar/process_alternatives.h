#pragma once
// The TYPE= alternatives of the variance processes, made from their
// descriptions (variance/processes/process_registry.h), so that a new
// process is asked for by the keywords its own file gives and the grammar
// keeps no second list of them. A grammar writes
//   {variance_processes SLOT=n}
// where the alternatives belong (after a "|"); the reader puts in their place
//   "SPELLING" <set SLOT=n NAME=value> | ...
// for each process, by TYPE= value, each process's spellings in its order.
#include <string>

namespace grammargen {

// The alternatives for the option slot named by `slot_argument` (SLOT=n).
std::string VarianceProcessAlternatives(const std::string& slot_argument);

// The grammar text with each {variance_processes SLOT=n} replaced by its
// alternatives; throws GrammarError on a marker that is not closed.
std::string SpliceVarianceProcesses(const std::string& text, const std::string& file);

}  // namespace grammargen
