#pragma once
// The grammar descriptors of the two procedures, made per use from the
// constant tables the grammar generator writes.
#include "interface/grammar_descriptor.h"
#include "procedure/grammar/grammar_tables.h"

namespace kestrel {

// Each call makes a new descriptor from the default host pool (it lives
// until the end of the step); no memory ends the step with 1016.
nuv::GrammarDescriptor* BuildMainGrammar();
nuv::GrammarDescriptor* BuildMerlinGrammar();

const GrammarTableSet& MainGrammarTables();
const GrammarTableSet& MerlinGrammarTables();

}  // namespace kestrel
