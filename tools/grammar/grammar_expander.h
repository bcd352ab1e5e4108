#pragma once
// Expands the rule templates of a grammar source into plain BNF: templates
// are instantiated per argument list, options, groups and repetitions get
// nonterminals of their own, and identical actions share one number.
#include "tools/grammar/grammar_model.h"

namespace grammargen {

ExpandedGrammar ExpandGrammar(const GrammarSource& source);

}  // namespace grammargen
