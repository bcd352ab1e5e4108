/*
 * Turns parsed rule templates into flat rules by working through a queue of template instances,
 * beginning with the start rule. Expanding one instance walks its alternatives, and a reference to
 * another template yields a nonterminal number at once, while the body behind it waits in the
 * queue. Nested constructs are expanded immediately, by AppendElement and Auxiliary calling each
 * other. Parameter bindings are passed down through these calls, so the finished rules hold plain
 * numbers. The instance maps and the growing grammar are shared by all steps, and errors leave as
 * GrammarError.
 */
#include "tools/grammar/grammar_expander.h"

#include <deque>

#include "tools/grammar/grammar_reader.h"

namespace grammargen {

namespace {

// A bound template parameter: its number and the option name it carries.
struct Bound {
  int value = 0;
  // Empty when the literal was written without a name.
  std::string name;
};
using Bindings = std::map<std::string, Bound>;

// Good for a single Run(), which moves the grammar out while the instance maps keep their entries.
// The source is held by reference and must outlive the object.
class Expander {
 public:
  explicit Expander(const GrammarSource& source) : source_(source) {}

  ExpandedGrammar Run() {
    // The source must hold at least one rule, since front() on an empty vector is undefined.
    const RuleTemplate& start = source_.rules.front();
    if (!start.parameters.empty()) Fail(start.line, "the start rule takes no parameters");
    Instance(start.name, {}, start.line);
    // The loop ends even for recursive templates: arguments are literals or values passed down,
    // never computed, so a source can yield finitely many distinct instances.
    while (!pending_.empty()) {
      // Copied, because pop_front() destroys the queued element before it is expanded.
      Pending next = pending_.front();
      pending_.pop_front();
      ExpandTemplate(next);
    }
    return std::move(grammar_);
  }

 private:
  struct Pending {
    std::size_t rule;
    std::vector<Bound> arguments;
    int nonterminal;
  };

  // Being noreturn, it lets callers use a lookup's iterator right after the failure check.
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw GrammarError(source_.file + ":" + std::to_string(line) + ": " + what);
  }

  int NewNonterminal(const std::string& name) {
    grammar_.nonterminal_names.push_back(name);
    // A nonterminal's number is its position in nonterminal_names, so names must never be removed
    // or reordered.
    return static_cast<int>(grammar_.nonterminal_names.size()) - 1;
  }

  int Instance(const std::string& name, const std::vector<Bound>& arguments, int line) {
    auto found = source_.index.find(name);
    if (found == source_.index.end()) Fail(line, "no rule named '" + name + "'");
    const RuleTemplate& rule = source_.rules[found->second];
    if (rule.parameters.size() != arguments.size()) {
      Fail(line, "rule '" + name + "' takes " + std::to_string(rule.parameters.size()) + " arguments");
    }
    // The key doubles as the nonterminal's name: rule "list" with values 3 and 7 becomes
    // "list(3,7)", and without arguments it stays "list".
    std::string key = name;
    if (!arguments.empty()) {
      key += "(";
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        key += (i ? "," : "") + std::to_string(arguments[i].value);
      }
      key += ")";
    }
    // Instances are told apart by their numbers; the names must agree.
    std::vector<std::string> names;
    for (const Bound& argument : arguments) names.push_back(argument.name);
    auto known = instances_.find(key);
    if (known != instances_.end()) {
      // The first use's names are bound into the one shared expansion, so a second use with other
      // names would silently get the wrong ones.
      if (instance_names_[key] != names) Fail(line, key + " is used with different option names");
      return known->second;
    }
    int nonterminal = NewNonterminal(key);
    // Registered before its body is expanded, so a rule that refers to itself finds this number
    // instead of being queued again.
    instances_[key] = nonterminal;
    instance_names_[key] = names;
    pending_.push_back(Pending{found->second, arguments, nonterminal});
    return nonterminal;
  }

  void ExpandTemplate(const Pending& pending) {
    const RuleTemplate& rule = source_.rules[pending.rule];
    Bindings bindings;
    for (std::size_t i = 0; i < rule.parameters.size(); ++i) {
      // Indexing is in range because Instance() has already compared the two counts.
      bindings[rule.parameters[i]] = pending.arguments[i];
    }
    for (const Sequence& alternative : rule.alternatives) {
      AddRule(pending.nonterminal, alternative, bindings, rule.line);
    }
  }

  void AddRule(int left, const Sequence& sequence, const Bindings& bindings, int line) {
    Rule rule;
    rule.left = left;
    // An empty alternative has no element to take a line from, so the caller's line stands in.
    rule.line = sequence.empty() ? line : sequence.front().line;
    for (const Element& element : sequence) AppendElement(rule.body, element, bindings);
    // Pushed after its body is complete, so rules of helper nonterminals created for that body
    // come earlier in the list.
    grammar_.rules.push_back(std::move(rule));
  }

  Bound Bind(const ActionArgument& argument, const Bindings& bindings, int line) const {
    if (!argument.is_parameter) return Bound{argument.value, argument.name};
    auto it = bindings.find(argument.parameter);
    if (it == bindings.end()) Fail(line, "unknown parameter %" + argument.parameter);
    return it->second;
  }

  int ActionNumber(const ActionKey& key) {
    auto it = action_numbers_.find(key);
    if (it != action_numbers_.end()) return it->second;
    // Numbers count from 0 and equal the position in grammar_.actions.
    int number = static_cast<int>(grammar_.actions.size());
    grammar_.actions.push_back(key);
    action_numbers_[key] = number;
    return number;
  }

  // A group, option or repetition becomes a nonterminal of its own.
  int Auxiliary(const Element& element, const Bindings& bindings) {
    int nonterminal = NewNonterminal("_" + std::to_string(grammar_.nonterminal_names.size()) + "@" +
                                     std::to_string(element.line));
    switch (element.kind) {
      case Element::Kind::Group:
        for (const Sequence& alternative : element.alternatives) {
          AddRule(nonterminal, alternative, bindings, element.line);
        }
        break;
      case Element::Kind::Optional:
        for (const Sequence& alternative : element.alternatives) {
          AddRule(nonterminal, alternative, bindings, element.line);
        }
        // The empty rule is what makes the element optional: [a | b] gives three rules.
        AddRule(nonterminal, {}, bindings, element.line);
        break;
      case Element::Kind::Repeat: {
        // X* : X X* | empty
        Element group;
        // Wrapping the alternatives in a group keeps the recursion to one rule. As nonterminal 5,
        // a repeated "a | b" gives _6: a, _6: b, _5: _6 _5 and _5: empty; a single alternative is
        // spliced in without _6.
        group.kind = Element::Kind::Group;
        group.alternatives = element.alternatives;
        group.line = element.line;
        Rule rule;
        rule.left = nonterminal;
        rule.line = element.line;
        AppendElement(rule.body, group, bindings);
        rule.body.push_back(Symbol{Symbol::Kind::Nonterminal, {}, nonterminal});
        grammar_.rules.push_back(std::move(rule));
        AddRule(nonterminal, {}, bindings, element.line);
        break;
      }
      case Element::Kind::RepeatOnce: {
        // X+ : X X*
        Element repeat = element;
        // X is expanded twice, once in place and once inside the repeat's own helper. For X = a as
        // nonterminal 5: _5: a _6, with _6: a _6 or empty.
        repeat.kind = Element::Kind::Repeat;
        Element group;
        group.kind = Element::Kind::Group;
        group.alternatives = element.alternatives;
        group.line = element.line;
        Rule rule;
        rule.left = nonterminal;
        rule.line = element.line;
        AppendElement(rule.body, group, bindings);
        AppendElement(rule.body, repeat, bindings);
        grammar_.rules.push_back(std::move(rule));
        break;
      }
      default:
        Fail(element.line, "internal: not an auxiliary element");
    }
    return nonterminal;
  }

  void AppendElement(std::vector<Symbol>& body, const Element& element, const Bindings& bindings) {
    switch (element.kind) {
      case Element::Kind::Keyword:
        body.push_back(Symbol{Symbol::Kind::Terminal, element.text, 0});
        break;
      case Element::Kind::TokenClass:
        // The prefix keeps a token class apart from a keyword with the same text.
        body.push_back(Symbol{Symbol::Kind::Terminal, kTokenClassPrefix + element.text, 0});
        break;
      case Element::Kind::Action: {
        ActionKey key;
        key.kind = element.action_kind;
        std::vector<std::string> names;
        for (const ActionArgument& argument : element.arguments) {
          const Bound bound = Bind(argument, bindings, element.line);
          // Both bounds are allowed: 65535 passes and 65536 fails. A template argument is not
          // checked when passed on, but when an action uses it.
          if (bound.value < -32768 || bound.value > 65535) Fail(element.line, "action argument out of range");
          key.arguments.push_back(bound.value);
          names.push_back(bound.name);
        }
        // The defaults stay out of the action's key: they are not part of
        // the parser tables, only of the option names the code reads.
        body.push_back(Symbol{
            Symbol::Kind::Action, {}, ActionNumber(key), std::move(names), element.line, element.defaults});
        break;
      }
      case Element::Kind::Nonterminal: {
        std::vector<Bound> arguments;
        for (const ActionArgument& argument : element.arguments) {
          // Bound in the caller's scope: inside an instance where n is 3, passing %n on hands over
          // 3.
          arguments.push_back(Bind(argument, bindings, element.line));
        }
        body.push_back(
            Symbol{Symbol::Kind::Nonterminal, {}, Instance(element.text, arguments, element.line)});
        break;
      }
      case Element::Kind::Group:
        // A group of one alternative is spliced in place.
        if (element.alternatives.size() == 1) {
          // Nested single groups flatten the same way, and an empty alternative adds nothing.
          for (const Element& inner : element.alternatives.front()) {
            AppendElement(body, inner, bindings);
          }
          break;
        }
        [[fallthrough]];
      case Element::Kind::Optional:
      case Element::Kind::Repeat:
      case Element::Kind::RepeatOnce:
        body.push_back(Symbol{Symbol::Kind::Nonterminal, {}, Auxiliary(element, bindings)});
        break;
    }
  }

  const GrammarSource& source_;
  ExpandedGrammar grammar_;
  std::map<std::string, int> instances_;
  // Has the same keys as instances_, and both are filled together in Instance().
  std::map<std::string, std::vector<std::string>> instance_names_;
  std::map<ActionKey, int> action_numbers_;
  // Instances that already have a number but no rules yet.
  std::deque<Pending> pending_;
};

}  // namespace

// The expander is a temporary, so its reference to source never outlasts this call.
ExpandedGrammar ExpandGrammar(const GrammarSource& source) {
  ExpandedGrammar grammar = Expander(source).Run();
  // The start rule must be rule 0; Instance() made the start symbol first and
  // its alternatives are the first rules expanded.
  if (grammar.rules.empty() || grammar.rules.front().left != 0) {
    throw GrammarError(source.file + ": the start rule has no body");
  }
  return grammar;
}

}  // namespace grammargen
