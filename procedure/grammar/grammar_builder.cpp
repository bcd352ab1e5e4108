/*
 * Fills grammar descriptors from constant table sets. The two Build functions for the main and
 * Merlin grammars share BuildGrammar, which takes a host pool block and passes it to
 * FillGrammarDescriptor; that function can also fill storage the caller owns.
 */
#include "procedure/grammar/grammar_builder.h"

#include <cstring>

#include "module/host/completion.h"
#include "module/host/memory.h"
#include "procedure/grammar/kestrel_tables.h"
#include "procedure/grammar/merlin_tables.h"

namespace kestrel {

namespace {

constexpr std::int64_t kDescriptorPoolFlags = 0x2004;
// Table names count from one and the arrays from zero, hence index 3 for T4.
constexpr int kT4 = 3;
constexpr int kT15 = 14;

nuv::GrammarDescriptor* BuildGrammar(const GrammarTableSet& tables) {
  auto* descriptor = static_cast<nuv::GrammarDescriptor*>(
      AllocateHostBlock(Host()->default_pool, sizeof(nuv::GrammarDescriptor), kDescriptorPoolFlags));
  // The block is written next without another check, so this relies on EndStep not returning.
  if (descriptor == nullptr) EndStep(completion::kOutOfMemory);
  FillGrammarDescriptor(tables, descriptor);
  return descriptor;
}

}  // namespace

void FillGrammarDescriptor(const GrammarTableSet& tables, nuv::GrammarDescriptor* descriptor) {
  // Must come first: it zeroes the fields not assigned below.
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->one = 1;
  descriptor->first_nonterminal = static_cast<std::uint16_t>(tables.keyword_count + 1);
  descriptor->keyword_count = static_cast<std::uint16_t>(tables.keyword_count);
  descriptor->t4_count = static_cast<std::uint16_t>(tables.sizes[kT4]);
  // Only pointers are copied, so the tables must outlive the descriptor.
  for (int t = 0; t < nuv::kGrammarTableCount; ++t) descriptor->tables[t] = tables.tables[t];
  descriptor->value_127 = 127;
  descriptor->value_63 = 63;
  descriptor->t15_count = static_cast<std::uint16_t>(tables.sizes[kT15]);
  descriptor->token_class_count = nuv::kTokenClassCount;
}

const GrammarTableSet& MainGrammarTables() { return kMainGrammarTables; }
const GrammarTableSet& MerlinGrammarTables() { return kMerlinGrammarTables; }

nuv::GrammarDescriptor* BuildMainGrammar() { return BuildGrammar(kMainGrammarTables); }
nuv::GrammarDescriptor* BuildMerlinGrammar() { return BuildGrammar(kMerlinGrammarTables); }

}  // namespace kestrel
