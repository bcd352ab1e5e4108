#include "tools/grammar/grammar_options.h"

#include <cctype>
#include <set>
#include <sstream>
#include <vector>

#include "tools/grammar/grammar_reader.h"

namespace grammargen {

namespace {

// Which arguments of an action are option bits or option slots.
enum class Role { None, Bit, Slot };

std::vector<Role> ArgumentRoles(int kind) {
  if (kind == ActionKindByName("bit")) return {Role::Bit};
  if (kind == ActionKindByName("pdl")) return {Role::Slot, Role::Slot};
  for (const char* slot_kind :
       {"slot", "append", "list", "open", "default_dataset", "label", "append_const", "set"}) {
    if (kind == ActionKindByName(slot_kind)) return {Role::Slot};
  }
  return {};
}

// model_statement -> Model, nloptions_statement -> Nloptions.
std::string RecordName(const std::string& rule_name) {
  std::string base = rule_name;
  const std::string suffix = "_statement";
  if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  std::string out;
  bool upper = true;
  for (char c : base) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// MAXITER -> kMaxiter, BDS_M -> kBdsM.
std::string EnumeratorName(const std::string& option) {
  std::string out = "k";
  bool upper = true;
  for (char c : option) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = false;
  }
  return out;
}

// GARCH_TYPE -> GarchType.
std::string TypeName(const std::string& option) { return EnumeratorName(option).substr(1); }

class Collector {
 public:
  Collector(const ExpandedGrammar& grammar, std::string file) : g_(grammar), file_(std::move(file)) {
    rules_of_.resize(g_.nonterminal_names.size());
    for (std::size_t r = 0; r < g_.rules.size(); ++r)
      rules_of_[static_cast<std::size_t>(g_.rules[r].left)].push_back(r);
  }

  OptionNames Run() {
    const int statement = ActionKindByName("statement");
    const int continue_proc = ActionKindByName("continue_proc");
    const int start_chain = ActionKindByName("start_chain");
    std::string chain_record;
    for (const Rule& rule : g_.rules) {
      for (const Symbol& s : rule.body) {
        if (s.kind == Symbol::Kind::Action &&
            g_.actions[static_cast<std::size_t>(s.index)].kind == start_chain) {
          chain_record = RecordName(g_.nonterminal_names[static_cast<std::size_t>(rule.left)]);
        }
      }
    }
    for (const Rule& rule : g_.rules) {
      for (const Symbol& s : rule.body) {
        if (s.kind != Symbol::Kind::Action) continue;
        const int kind = g_.actions[static_cast<std::size_t>(s.index)].kind;
        if (kind == statement) {
          const std::string record = RecordName(g_.nonterminal_names[static_cast<std::size_t>(rule.left)]);
          Walk(rule, record);
          // The statement that starts the chain is the PROC statement: the
          // host reads PROC before the grammar takes over and names the
          // record by it.
          if (record == chain_record) {
            names_[record].keywords.insert("PROC");
          } else {
            AddOpeningKeywords(rule, s, names_[record].keywords);
          }
        } else if (kind == continue_proc) {
          if (chain_record.empty()) Fail(s.line, "<continue_proc> without a <start_chain> statement");
          Walk(rule, chain_record);
        }
      }
    }
    return std::move(names_);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw GrammarError(file_ + ":" + std::to_string(line) + ": " + what);
  }

  // The keyword read last before the <statement> action names the record
  // (the host names a statement record by it); where a nonterminal stands
  // there (lag_keyword), each of its alternatives' first keywords does. A
  // trailing $ marks a hidden spelling and is not part of the name.
  void AddOpeningKeywords(const Rule& rule, const Symbol& action, std::set<std::string>& keywords) const {
    const Symbol* before = nullptr;
    for (const Symbol& s : rule.body) {
      if (&s == &action) break;
      if (s.kind != Symbol::Kind::Action) before = &s;
    }
    auto add = [&keywords](std::string text) {
      if (text.rfind(kTokenClassPrefix, 0) == 0) return false;
      if (!text.empty() && text.back() == '$') text.pop_back();
      keywords.insert(text);
      return true;
    };
    if (before != nullptr && before->kind == Symbol::Kind::Terminal && add(before->terminal)) return;
    if (before != nullptr && before->kind == Symbol::Kind::Nonterminal) {
      for (std::size_t r : rules_of_[static_cast<std::size_t>(before->index)]) {
        for (const Symbol& s : g_.rules[r].body) {
          if (s.kind == Symbol::Kind::Action) continue;
          if (s.kind != Symbol::Kind::Terminal || !add(s.terminal))
            Fail(s.line, "a statement keyword is not a keyword");
          break;
        }
      }
      return;
    }
    Fail(action.line, "the <statement> action does not follow the statement's keyword");
  }

  // Every action reachable from the rule that opens the record belongs to it.
  void Walk(const Rule& root, const std::string& record) {
    StatementOptions& options = names_[record];
    std::set<int> seen;
    std::vector<const Rule*> todo = {&root};
    while (!todo.empty()) {
      const Rule* rule = todo.back();
      todo.pop_back();
      for (const Symbol& s : rule->body) {
        if (s.kind == Symbol::Kind::Nonterminal) {
          if (seen.insert(s.index).second) {
            for (std::size_t r : rules_of_[static_cast<std::size_t>(s.index)]) todo.push_back(&g_.rules[r]);
          }
        } else if (s.kind == Symbol::Kind::Action) {
          Record(s, record, options);
        }
      }
    }
  }

  void Record(const Symbol& s, const std::string& record, StatementOptions& options) {
    const ActionKey& action = g_.actions[static_cast<std::size_t>(s.index)];
    const std::vector<Role> roles = ArgumentRoles(action.kind);
    for (std::size_t i = 0; i < roles.size() && i < action.arguments.size(); ++i) {
      const std::string& name = i < s.argument_names.size() ? s.argument_names[i] : std::string();
      const char* what = roles[i] == Role::Bit ? "option bit" : "option slot";
      if (name.empty()) {
        Fail(s.line, std::string("the ") + what + " " + std::to_string(action.arguments[i]) + " of a " +
                         record +
                         " statement has no name (write NAME=" + std::to_string(action.arguments[i]) + ")");
      }
      std::map<std::string, int>& table = roles[i] == Role::Bit ? options.bits : options.slots;
      auto [it, added] = table.emplace(name, action.arguments[i]);
      if (!added && it->second != action.arguments[i]) {
        Fail(s.line, std::string(what) + " " + name + " of a " + record + " statement is both " +
                         std::to_string(it->second) + " and " + std::to_string(action.arguments[i]));
      }
    }
    // <slot NAME=n default=v>: the option's default, once per context.
    if (!s.defaults.empty() && !s.argument_names.empty() && !s.argument_names[0].empty()) {
      const std::string& slot = s.argument_names[0];
      for (const OptionDefault& d : s.defaults) {
        // A <set> action's default is the named value it writes.
        std::string value = d.value;
        if (value.empty()) {
          if (s.argument_names.size() < 2 || s.argument_names[1].empty()) {
            Fail(s.line,
                 "the default of option slot " + slot + " of a " + record + " statement has no value name");
          }
          value = s.argument_names[1];
        }
        auto [it, added] = options.defaults[slot].emplace(d.context, value);
        if (!added && it->second != value) {
          Fail(s.line, "the default" + (d.context.empty() ? std::string() : " (" + d.context + ")") +
                           " of option slot " + slot + " of a " + record + " statement is both " +
                           it->second + " and " + value);
        }
      }
    }
    // <set SLOT=n NAME=v>: a named value of the slot.
    if (action.kind == ActionKindByName("set") && action.arguments.size() >= 2 &&
        s.argument_names.size() >= 2 && !s.argument_names[1].empty()) {
      const std::string& slot = s.argument_names[0];
      const std::string& name = s.argument_names[1];
      auto [it, added] = options.values[slot].emplace(name, action.arguments[1]);
      if (!added && it->second != action.arguments[1]) {
        Fail(s.line, "value " + name + " of option slot " + slot + " of a " + record + " statement is both " +
                         std::to_string(it->second) + " and " + std::to_string(action.arguments[1]));
      }
    }
  }

  const ExpandedGrammar& g_;
  std::string file_;
  std::vector<std::vector<std::size_t>> rules_of_;
  OptionNames names_;
};

void WriteEnum(std::ostringstream& out, const std::string& type, const std::map<std::string, int>& values) {
  // In number order, aliases (two names of one number) next to each other.
  std::multimap<int, std::string> by_number;
  for (const auto& [name, number] : values) by_number.emplace(number, name);
  out << "enum class " << type << " : int {\n";
  for (const auto& [number, name] : by_number) {
    out << "  " << EnumeratorName(name) << " = " << number << ",  // " << name << "\n";
  }
  out << "};\n\n";
}

// Proc -> proc_default, ByGroup -> by_group_default.
std::string DefaultsNamespace(const std::string& record) {
  std::string out;
  for (char c : record) {
    if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) out += '_';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out + "_default";
}

bool IsIntegerText(const std::string& value) { return value.find_first_of(".eE") == std::string::npos; }

void WriteDefaults(std::ostringstream& out, const std::string& record, const StatementOptions& options) {
  // A default that names a value of the slot (<set ... default>): its number
  // in the table, its enumerator as the constant.
  auto named = [&options](const std::string& slot, const std::string& value) -> const int* {
    auto values = options.values.find(slot);
    if (values == options.values.end()) return nullptr;
    auto it = values->second.find(value);
    return it == values->second.end() ? nullptr : &it->second;
  };
  out << "// The defaults the grammar writes for the options of the " << record << " record.\n"
      << "namespace " << DefaultsNamespace(record) << " {\n";
  for (const auto& [slot, by_context] : options.defaults) {
    for (const auto& [context, value] : by_context) {
      const std::string name = EnumeratorName(slot) +
                               (context.empty() ? std::string() : EnumeratorName(context).substr(1));
      const std::string comment = "  // " + slot + "=" +
                                  (context.empty() ? std::string() : " (" + context + ")") + "\n";
      if (named(slot, value) != nullptr) {
        const std::string type = record + TypeName(slot);
        out << "inline constexpr " << type << " " << name << " = " << type << "::" << EnumeratorName(value)
            << ";" << comment;
      } else {
        out << "inline constexpr " << (IsIntegerText(value) ? "std::int32_t " : "double ") << name << " = "
            << value << ";" << comment;
      }
    }
  }
  out << "}  // namespace " << DefaultsNamespace(record) << "\n"
      << "inline constexpr GrammarDefault<" << record << "Slot> k" << record << "Defaults[] = {\n";
  for (const auto& [slot, by_context] : options.defaults) {
    for (const auto& [context, value] : by_context) {
      const int* number = named(slot, value);
      out << "    {" << record << "Slot::" << EnumeratorName(slot) << ", \"" << context << "\", "
          << (number != nullptr ? std::to_string(*number) : value) << "},\n";
    }
  }
  out << "};\n\n";
}

}  // namespace

OptionNames CollectOptionNames(const ExpandedGrammar& grammar, const std::string& file) {
  return Collector(grammar, file).Run();
}

std::string OptionNamesHeader(const OptionNames& names, const std::string& grammar_path,
                              const std::string& space) {
  std::ostringstream out;
  out << "#pragma once\n// Generated from " << grammar_path << " by kestrel_grammargen; do not edit.\n"
      << "// The option bits and option slots of each statement record, named as\n"
      << "// the grammar names them.\n"
      << "#include <cstdint>\n\n#include \"interface/option_names.h\"\n\nnamespace kestrel {\n\nnamespace "
      << space << " {\n\n";
  for (const auto& [record, options] : names) {
    if (!options.bits.empty()) WriteEnum(out, record + "Bit", options.bits);
    if (!options.slots.empty()) WriteEnum(out, record + "Slot", options.slots);
    for (const auto& [slot, values] : options.values) WriteEnum(out, record + TypeName(slot), values);
    if (!options.defaults.empty()) WriteDefaults(out, record, options);
  }
  out << "// The keyword of a statement record (its name, as the host writes it)\n"
      << "// -> the kind of statement.\n"
      << "inline constexpr StatementKeyword kStatementKeywords[] = {\n";
  for (const auto& [record, options] : names) {
    for (const std::string& keyword : options.keywords) {
      out << "    {\"" << keyword << "\", StatementKind::k" << record << "},\n";
    }
  }
  out << "};\n\n";
  out << "}  // namespace " << space << "\n\n";
  for (const auto& [record, options] : names) {
    if (!options.bits.empty()) {
      out << "template <>\ninline constexpr bool kIsOptionBitName<" << space << "::" << record
          << "Bit> = true;\n";
    }
    if (!options.slots.empty()) {
      out << "template <>\ninline constexpr bool kIsOptionSlotName<" << space << "::" << record
          << "Slot> = true;\n";
    }
    for (const auto& [slot, values] : options.values) {
      out << "template <>\ninline constexpr bool kIsOptionValueName<" << space << "::" << record
          << TypeName(slot) << "> = true;\n";
    }
  }
  out << "\n}  // namespace kestrel\n";
  return out.str();
}

}  // namespace grammargen
