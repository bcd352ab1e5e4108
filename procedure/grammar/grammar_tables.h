#pragma once
// The constant tables of one statement grammar, as the grammar generator
// writes them (build directory, generated/procedure/grammar/), and the
// descriptor header made from them.
#include <cstddef>
#include <cstdint>

#include "interface/grammar_descriptor.h"

namespace kestrel {

struct GrammarTableSet {
  int keyword_count;
  int nonterminal_count;
  int rule_count;
  int action_count;
  const void* tables[nuv::kGrammarTableCount];
  std::size_t sizes[nuv::kGrammarTableCount];  // entries of each table
};

// Fills a descriptor header for the tables (no host call; the handles and
// the parse context stay empty).
void FillGrammarDescriptor(const GrammarTableSet& tables, nuv::GrammarDescriptor* descriptor);

}  // namespace kestrel
