#pragma once
// The grammar as the generator holds it: the parsed source (rule templates
// with EBNF bodies) and the plain BNF it is expanded into.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace grammargen {

// An action argument is either a literal or a reference to a parameter of
// the rule template it appears in. A literal may carry a name (NAME=number):
// the name of the option bit or option slot the number stands for, which the
// generator turns into an enumerator.
struct ActionArgument {
  bool is_parameter = false;
  int value = 0;
  std::string parameter;
  std::string name;
};

// A default value written in the grammar for the option a <slot> action
// fills: `default=0.001` (context empty), or `default(ENGINE)=1e-5` for a
// context of the code where the option has another default. The value is
// kept as written (a decimal number), so that the generated constant has the
// very bits the grammar's text gives. On a <set SLOT=n NAME=v default>
// action the value is empty: the named value the action writes is the
// default.
struct OptionDefault {
  std::string context;
  std::string value;
  bool operator==(const OptionDefault&) const = default;
};

// One element of an EBNF body.
struct Element {
  enum class Kind { Keyword, TokenClass, Nonterminal, Action, Group, Optional, Repeat, RepeatOnce };
  Kind kind = Kind::Keyword;
  std::string text;                                // keyword spelling, token class or rule name
  std::vector<ActionArgument> arguments;           // nonterminal template arguments or action args
  int action_kind = 0;                             // Action only
  std::vector<std::vector<Element>> alternatives;  // Group, Optional, Repeat, RepeatOnce
  int line = 0;
  // Action only: the defaults written on a <slot> action (default=v, and
  // default(CONTEXT)=v where a context of the code uses another value).
  std::vector<OptionDefault> defaults;
};

using Sequence = std::vector<Element>;

struct RuleTemplate {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<Sequence> alternatives;
  int line = 0;
};

struct GrammarSource {
  std::string file;
  std::vector<RuleTemplate> rules;  // the first is the start rule
  std::map<std::string, std::size_t> index;
};

// Token-class terminals are named by this prefix and the class name, which
// no keyword spelling can start with.
inline const std::string kTokenClassPrefix = "\t";

// A BNF symbol after expansion. Terminals are named by their keyword
// spelling or, for token classes, by kTokenClassPrefix and the class name.
struct Symbol {
  enum class Kind { Terminal, Nonterminal, Action };
  Kind kind = Kind::Terminal;
  std::string terminal;  // Terminal
  int index = 0;         // Nonterminal number or action number (from 0)
  // Action only: the names its arguments carry ("" where none) and the
  // source line, for the option names.
  std::vector<std::string> argument_names = {};
  int line = 0;
  std::vector<OptionDefault> defaults = {};  // Action only: as on its Element
};

struct ActionKey {
  int kind = 0;
  std::vector<int> arguments;
  bool operator<(const ActionKey& other) const {
    if (kind != other.kind) return kind < other.kind;
    return arguments < other.arguments;
  }
};

struct Rule {
  int left = 0;
  std::vector<Symbol> body;
  int line = 0;
};

struct ExpandedGrammar {
  std::vector<std::string> nonterminal_names;  // nonterminal 0 is the start symbol
  std::vector<Rule> rules;                     // rule 0 is the start rule
  std::vector<ActionKey> actions;              // action a is numbered a + 1 in the tables
};

}  // namespace grammargen
