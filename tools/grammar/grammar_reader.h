#pragma once
// Reads a grammar source file: rule templates with EBNF bodies, keywords in
// double quotes, token classes in capitals, actions in angle brackets.
#include <stdexcept>
#include <string>

#include "tools/grammar/grammar_model.h"

namespace grammargen {

struct GrammarError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

GrammarSource ReadGrammar(const std::string& path);

// The 19 token classes, in keyword-number order (ENDJB is keyword 1).
const std::vector<std::string>& TokenClassNames();

// Action kind numbers for the names the grammar sources use.
int ActionKindByName(const std::string& name);

}  // namespace grammargen
