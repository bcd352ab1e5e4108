#pragma once
// Turns the expanded grammar into the parser tables: the keyword list, the
// rule bodies, the action lists and a predictive (LL(1)) parse table. Fails
// with a GrammarError naming the rules when the grammar is not LL(1).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/grammar/grammar_model.h"

namespace grammargen {

struct GrammarTablesOut {
  int keyword_count = 0;              // token classes and end marker included
  std::vector<std::string> keywords;  // keyword i + 1
  std::vector<std::int16_t> t1;
  std::vector<std::uint16_t> t2, t3;
  std::vector<std::int16_t> t4, t5;
  std::vector<std::uint16_t> t6;
  std::vector<std::int16_t> t7, t8;
  std::vector<std::uint8_t> t9;
  std::vector<std::uint16_t> t10, t11;
  std::vector<std::uint8_t> t12, t13;
  std::vector<std::uint16_t> t14, t15;
};

GrammarTablesOut BuildTables(const ExpandedGrammar& grammar, const std::string& file);

}  // namespace grammargen
