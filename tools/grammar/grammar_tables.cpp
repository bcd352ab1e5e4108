/*
 * Turns an expanded grammar into the numeric tables of an LL(1) parser. TableBuilder first numbers
 * the terminals, then works out which nonterminals can derive nothing, which terminals can start
 * them and which can follow them. It uses these sets to reject conflicting rules, and then writes
 * rules, parse rows, actions, keywords and shortest texts as flat arrays with offsets. Every step
 * reads members filled by earlier ones, so the order in Run matters. Any problem ends the build
 * with a GrammarError, so tables are returned only after the final size check.
 */
#include "tools/grammar/grammar_tables.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "tools/grammar/grammar_reader.h"

namespace grammargen {

namespace {

// This spelling in a rule body is the end of input. It is kept out of the ordinary keywords so
// that it can be given the last number.
constexpr char kEndMarker[] = "$$$";
constexpr int kLargestTable = 65535;
constexpr std::uint8_t kWeightPlain = 10;
constexpr std::uint8_t kWeightValueClass = 50;
constexpr std::uint8_t kWeightEnd = 127;
// These two bounds are keyword numbers and depend on the order of TokenClassNames; they must move
// with it.
constexpr int kFirstValueClass = 2;  // NAMEX
constexpr int kLastValueClass = 11;  // MISSING

// The spelling a user writes: upper case, without the trailing "$" of a
// hidden keyword; "${$" and "$}$" stand for a brace.
std::string BaseSpelling(const std::string& keyword) {
  // ${$ gives a bare brace, and DATA$ gives DATA. The three-character case must come first,
  // because the rule below would turn ${$ into ${ instead. A lone $ is returned unchanged.
  if (keyword.size() == 3 && keyword.front() == '$' && keyword.back() == '$') {
    return keyword.substr(1, 1);
  }
  if (keyword.size() > 1 && keyword.back() == '$') return keyword.substr(0, keyword.size() - 1);
  return keyword;
}

// One-shot builder: the members are filled step by step and Run moves the result out, so a builder
// cannot be run twice. The grammar is held by reference and must stay alive until Run returns.
class TableBuilder {
 public:
  TableBuilder(const ExpandedGrammar& grammar, std::string file) : g_(grammar), file_(std::move(file)) {}

  GrammarTablesOut Run() {
    NumberKeywords();
    ComputeNullable();
    ComputeFirst();
    ComputeFollow();
    CheckStartRule();
    CheckConflicts();
    ComputeShortest();
    WriteRuleTables();
    WriteParseTable();
    WriteActionTables();
    WriteKeywordTables();
    WriteShortestTables();
    CheckSizes();
    return std::move(out_);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { throw GrammarError(file_ + ": " + what); }

  int NonterminalCount() const { return static_cast<int>(g_.nonterminal_names.size()); }
  // Puts all symbols into one signed number space: terminals from 1 to keyword_count, nonterminals
  // directly after them, actions below zero. With 40 keywords, nonterminal 0 becomes 41 and action
  // 0 becomes -1, so 0 is never a symbol. Needs NumberKeywords to have run, because nonterminal
  // numbers start from the final keyword count.
  int SymbolNumber(const Symbol& s) const {
    switch (s.kind) {
      case Symbol::Kind::Terminal:
        return terminal_number_.at(s.terminal);
      case Symbol::Kind::Nonterminal:
        return out_.keyword_count + 1 + s.index;
      case Symbol::Kind::Action:
        return -(s.index + 1);
    }
    return 0;
  }
  // For messages only: token classes, which hold the lowest numbers, appear bare, and keywords
  // appear in quotes as in the grammar source.
  std::string TerminalName(int t) const {
    const std::string& k = out_.keywords[static_cast<std::size_t>(t - 1)];
    if (t <= static_cast<int>(TokenClassNames().size())) return k;
    return "\"" + k + "\"";
  }

  // Assigns the token classes first, then the keywords in byte order, then the end marker. With 19
  // classes and the keywords BY, DATA and RUN, these get 20, 21 and 22 and the marker gets 23. The
  // numbers therefore depend on the set of keywords used, and adding one shifts those after it.
  void NumberKeywords() {
    std::set<std::string> spellings;
    for (const Rule& rule : g_.rules) {
      for (const Symbol& s : rule.body) {
        if (s.kind == Symbol::Kind::Terminal && s.terminal.rfind(kTokenClassPrefix, 0) != 0 &&
            s.terminal != kEndMarker) {
          spellings.insert(s.terminal);
        }
      }
    }
    for (const std::string& name : TokenClassNames()) {
      out_.keywords.push_back(name);
      // The prefix keeps a class apart from a keyword spelled the same, so class DATE and keyword
      // "DATE" have separate numbers.
      terminal_number_[kTokenClassPrefix + name] = static_cast<int>(out_.keywords.size());
    }
    std::map<std::string, std::string> bases;
    for (const std::string& k : spellings) {  // std::set orders bytewise
      for (char c : k) {
        if (std::islower(static_cast<unsigned char>(c))) Fail("keyword \"" + k + "\" is not upper case");
      }
      // Two keywords that a user would type the same way, such as DATA and DATA$, could not be
      // told apart in the input, so the second one is an error.
      auto [it, inserted] = bases.emplace(BaseSpelling(k), k);
      if (!inserted) Fail("keywords \"" + it->second + "\" and \"" + k + "\" read the same");
      out_.keywords.push_back(k);
      terminal_number_[k] = static_cast<int>(out_.keywords.size());
    }
    out_.keywords.push_back(kEndMarker);
    terminal_number_[kEndMarker] = static_cast<int>(out_.keywords.size());
    out_.keyword_count = static_cast<int>(out_.keywords.size());
  }

  // Repeats over all rules until a pass changes nothing, since a rule may depend on nonterminals
  // whose rules come later. Flags only ever go from false to true, so the loop ends.
  void ComputeNullable() {
    nullable_.assign(static_cast<std::size_t>(NonterminalCount()), false);
    bool changed = true;
    while (changed) {
      changed = false;
      for (const Rule& rule : g_.rules) {
        if (nullable_[static_cast<std::size_t>(rule.left)]) continue;
        if (SequenceNullable(rule.body, 0)) {
          nullable_[static_cast<std::size_t>(rule.left)] = true;
          changed = true;
        }
      }
    }
  }
  // Actions consume no input and are passed over. When from is at the end of the body the answer
  // is true, which ComputeFollow relies on for the last symbol of a rule.
  bool SequenceNullable(const std::vector<Symbol>& body, std::size_t from) const {
    for (std::size_t i = from; i < body.size(); ++i) {
      const Symbol& s = body[i];
      if (s.kind == Symbol::Kind::Terminal) return false;
      if (s.kind == Symbol::Kind::Nonterminal && !nullable_[static_cast<std::size_t>(s.index)]) {
        return false;
      }
    }
    return true;
  }

  // Collects the terminals that can begin the body from position from on, and moves past a
  // nonterminal only if it can derive nothing. The result does not show whether the whole rest can
  // be empty; callers ask SequenceNullable for that.
  std::set<int> SequenceFirst(const std::vector<Symbol>& body, std::size_t from) const {
    std::set<int> first;
    for (std::size_t i = from; i < body.size(); ++i) {
      const Symbol& s = body[i];
      if (s.kind == Symbol::Kind::Action) continue;
      if (s.kind == Symbol::Kind::Terminal) {
        first.insert(terminal_number_.at(s.terminal));
        return first;
      }
      const auto& f = first_[static_cast<std::size_t>(s.index)];
      first.insert(f.begin(), f.end());
      if (!nullable_[static_cast<std::size_t>(s.index)]) return first;
    }
    return first;
  }

  // Grows the sets until a full pass adds nothing. The nullable flags must be final by now, or the
  // scan of a body would stop too early and miss terminals.
  void ComputeFirst() {
    first_.assign(static_cast<std::size_t>(NonterminalCount()), {});
    bool changed = true;
    while (changed) {
      changed = false;
      for (const Rule& rule : g_.rules) {
        auto add = SequenceFirst(rule.body, 0);
        auto& f = first_[static_cast<std::size_t>(rule.left)];
        std::size_t before = f.size();
        f.insert(add.begin(), add.end());
        if (f.size() != before) changed = true;
      }
    }
  }

  // What follows a nonterminal is whatever can start the rest of the body, plus, if that rest can
  // vanish, whatever follows the rule's left side. No set needs a starting value, because the end
  // marker is written in the start rule and enters from there.
  void ComputeFollow() {
    follow_.assign(static_cast<std::size_t>(NonterminalCount()), {});
    bool changed = true;
    while (changed) {
      changed = false;
      for (const Rule& rule : g_.rules) {
        for (std::size_t i = 0; i < rule.body.size(); ++i) {
          const Symbol& s = rule.body[i];
          if (s.kind != Symbol::Kind::Nonterminal) continue;
          auto& f = follow_[static_cast<std::size_t>(s.index)];
          std::size_t before = f.size();
          auto rest = SequenceFirst(rule.body, i + 1);
          f.insert(rest.begin(), rest.end());
          if (SequenceNullable(rule.body, i + 1)) {
            const auto& lf = follow_[static_cast<std::size_t>(rule.left)];
            f.insert(lf.begin(), lf.end());
          }
          if (f.size() != before) changed = true;
        }
      }
    }
  }

  // Requires the first rule to be exactly one nonterminal and the end marker, and needs a grammar
  // with at least one rule. ComputeFollow gets its end marker from this form.
  void CheckStartRule() {
    const Rule& start = g_.rules.front();
    std::vector<Symbol> visible;
    for (const Symbol& s : start.body) {
      if (s.kind != Symbol::Kind::Action) visible.push_back(s);
    }
    // Comparing the filtered list with the full body is what refuses actions in the start rule.
    if (visible.size() != 2 || visible[0].kind != Symbol::Kind::Nonterminal ||
        visible[1].kind != Symbol::Kind::Terminal || visible[1].terminal != kEndMarker ||
        visible.size() != start.body.size()) {
      Fail("the start rule must read: start: <statement list> \"$$$\" ;");
    }
    int count = 0;
    // Nonterminal 0 is the start symbol, and it must be the left side of a single rule.
    for (const Rule& rule : g_.rules) count += rule.left == 0 ? 1 : 0;
    if (count != 1) Fail("the start rule must have one alternative");
  }

  // Checks that one token of look-ahead can choose between the rules of a nonterminal. Conflicts
  // are collected and thrown together, so one run shows many of them; a nonterminal without a rule
  // stops the check at once.
  void CheckConflicts() {
    std::vector<std::vector<std::size_t>> rules_of(static_cast<std::size_t>(NonterminalCount()));
    for (std::size_t r = 0; r < g_.rules.size(); ++r) {
      rules_of[static_cast<std::size_t>(g_.rules[r].left)].push_back(r);
    }
    std::ostringstream report;
    int conflicts = 0;
    for (int n = 0; n < NonterminalCount(); ++n) {
      const auto& rules = rules_of[static_cast<std::size_t>(n)];
      if (rules.empty())
        Fail("nonterminal " + g_.nonterminal_names[static_cast<std::size_t>(n)] + " has no rule");
      std::vector<std::set<int>> firsts;
      std::vector<std::size_t> nullable_rules;
      for (std::size_t r : rules) {
        firsts.push_back(SequenceFirst(g_.rules[r].body, 0));
        if (SequenceNullable(g_.rules[r].body, 0)) nullable_rules.push_back(r);
      }
      auto describe = [&](std::size_t r) { return "rule at line " + std::to_string(g_.rules[r].line); };
      const std::string& name = g_.nonterminal_names[static_cast<std::size_t>(n)];
      for (std::size_t a = 0; a < rules.size(); ++a) {
        for (std::size_t b = a + 1; b < rules.size(); ++b) {
          // Counted per shared terminal, so two rules that share three starting terminals add
          // three lines to the report.
          for (int t : firsts[a]) {
            if (firsts[b].count(t) != 0) {
              report << "\n  " << name << ": " << describe(rules[a]) << " and " << describe(rules[b])
                     << " both start with " << TerminalName(t);
              ++conflicts;
            }
          }
        }
      }
      // Each row of the parse table has room for only one default rule, so two rules that can both
      // be empty cannot be represented. Just the first two are named, and they count as one
      // conflict.
      if (nullable_rules.size() > 1) {
        report << "\n  " << name << ": " << describe(nullable_rules[0]) << " and "
               << describe(nullable_rules[1]) << " both derive nothing";
        ++conflicts;
      }
      if (!nullable_rules.empty()) {
        const auto& follow = follow_[static_cast<std::size_t>(n)];
        for (std::size_t a = 0; a < rules.size(); ++a) {
          if (rules[a] == nullable_rules[0]) continue;
          // If a sibling starts with a terminal that may also come after the nonterminal, seeing
          // it does not tell whether to take the sibling or to derive nothing.
          for (int t : firsts[a]) {
            if (follow.count(t) != 0) {
              report << "\n  " << name << ": " << describe(rules[a]) << " starts with " << TerminalName(t)
                     << ", which may also follow it (" << describe(nullable_rules[0]) << " derives nothing)";
              ++conflicts;
            }
          }
        }
      }
    }
    if (conflicts > 0)
      Fail("the grammar is not LL(1): " + std::to_string(conflicts) + " conflicts:" + report.str());
  }

  // Finds for each nonterminal the shortest run of terminals it can derive, first as a length with
  // the rule that reaches it, then as the terminal numbers themselves.
  void ComputeShortest() {
    // A quarter of the int range lets one unknown length be added to a running total without
    // overflow, as the sum stops as soon as it reaches this value.
    constexpr int kInfinite = std::numeric_limits<int>::max() / 4;
    std::vector<int> length(static_cast<std::size_t>(NonterminalCount()), kInfinite);
    std::vector<int> best_rule(static_cast<std::size_t>(NonterminalCount()), -1);
    bool changed = true;
    while (changed) {
      changed = false;
      for (std::size_t r = 0; r < g_.rules.size(); ++r) {
        const Rule& rule = g_.rules[r];
        int total = 0;
        for (const Symbol& s : rule.body) {
          if (s.kind == Symbol::Kind::Terminal) total += 1;
          if (s.kind == Symbol::Kind::Nonterminal) total += length[static_cast<std::size_t>(s.index)];
          if (total >= kInfinite) break;
        }
        // Strictly smaller, so a tie keeps the rule found first. This lets the loop end and keeps
        // the chosen rules from leading back to one another, which the recursion in expand depends
        // on.
        if (total < length[static_cast<std::size_t>(rule.left)]) {
          length[static_cast<std::size_t>(rule.left)] = total;
          best_rule[static_cast<std::size_t>(rule.left)] = static_cast<int>(r);
          changed = true;
        }
      }
    }
    shortest_.assign(static_cast<std::size_t>(NonterminalCount()), {});
    for (int n = 0; n < NonterminalCount(); ++n) {
      // No rule ever reached a finite length, so each one leads back to a nonterminal that never
      // ends, as in a rule whose only alternative contains itself.
      if (best_rule[static_cast<std::size_t>(n)] < 0) {
        Fail("nonterminal " + g_.nonterminal_names[static_cast<std::size_t>(n)] + " derives no text");
      }
    }
    // Expand in order of length so that every part is known when used.
    std::vector<int> order(static_cast<std::size_t>(NonterminalCount()));
    for (int n = 0; n < NonterminalCount(); ++n) order[static_cast<std::size_t>(n)] = n;
    std::vector<bool> done(static_cast<std::size_t>(NonterminalCount()), false);
    // Builds the parts of n by recursion before n itself, so the visiting order does not matter;
    // done keeps a shared part from being built again.
    std::function<void(int)> expand = [&](int n) {
      if (done[static_cast<std::size_t>(n)]) return;
      const Rule& rule = g_.rules[static_cast<std::size_t>(best_rule[static_cast<std::size_t>(n)])];
      std::vector<int> text;
      for (const Symbol& s : rule.body) {
        if (s.kind == Symbol::Kind::Terminal) text.push_back(terminal_number_.at(s.terminal));
        if (s.kind == Symbol::Kind::Nonterminal) {
          expand(s.index);
          const auto& part = shortest_[static_cast<std::size_t>(s.index)];
          text.insert(text.end(), part.begin(), part.end());
        }
      }
      shortest_[static_cast<std::size_t>(n)] = std::move(text);
      done[static_cast<std::size_t>(n)] = true;
    };
    for (int n : order) expand(n);
  }

  // For rule r, T2 holds the offset of its entry in T1 and T3 its left side. The entry is the body
  // length followed by the symbols from last to first, so a body A B is stored as 2, B, A; pushed
  // in that order onto a stack, A ends on top.
  void WriteRuleTables() {
    for (const Rule& rule : g_.rules) {
      out_.t2.push_back(static_cast<std::uint16_t>(out_.t1.size()));
      out_.t3.push_back(static_cast<std::uint16_t>(rule.left));
      out_.t1.push_back(static_cast<std::int16_t>(rule.body.size()));
      for (auto it = rule.body.rbegin(); it != rule.body.rend(); ++it) {
        out_.t1.push_back(static_cast<std::int16_t>(SymbolNumber(*it)));
      }
    }
  }

  // Row of nonterminal n at T5[n]: the rule taken when the next terminal is
  // none of the listed ones (-1: none, a syntax error), the number of listed
  // terminals, then (terminal, rule) pairs in ascending terminal order. The
  // listed terminals are exactly those that begin a rule of n.
  void WriteParseTable() {
    std::vector<std::vector<std::pair<int, int>>> rows(static_cast<std::size_t>(NonterminalCount()));
    std::vector<int> default_rule(static_cast<std::size_t>(NonterminalCount()), -1);
    for (std::size_t r = 0; r < g_.rules.size(); ++r) {
      const Rule& rule = g_.rules[r];
      // A rule adds one pair for each terminal it can start with, and if it can also be empty it
      // becomes the default as well. With rule 5 starting with terminal 20 and an empty rule 6,
      // the row reads 6, 1, 20, 5.
      for (int t : SequenceFirst(rule.body, 0)) {
        rows[static_cast<std::size_t>(rule.left)].emplace_back(t, static_cast<int>(r));
      }
      if (SequenceNullable(rule.body, 0))
        default_rule[static_cast<std::size_t>(rule.left)] = static_cast<int>(r);
    }
    for (int n = 0; n < NonterminalCount(); ++n) {
      auto& row = rows[static_cast<std::size_t>(n)];
      // Pairs sort by terminal first. CheckConflicts has already ruled out the same terminal under
      // two rules, so each terminal appears once in a row.
      std::sort(row.begin(), row.end());
      out_.t5.push_back(static_cast<std::int16_t>(out_.t4.size()));
      out_.t4.push_back(static_cast<std::int16_t>(default_rule[static_cast<std::size_t>(n)]));
      out_.t4.push_back(static_cast<std::int16_t>(row.size()));
      for (auto [t, r] : row) {
        out_.t4.push_back(static_cast<std::int16_t>(t));
        out_.t4.push_back(static_cast<std::int16_t>(r));
      }
      // T5 holds signed 16-bit offsets, so T4 is kept to 32767 entries, a tighter limit than the
      // general one in CheckSizes.
      if (out_.t4.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
        Fail("the parse table outgrows its 16-bit indexes");
      }
    }
  }

  // Entry i describes the action whose symbol number is -(i + 1): T6 has its kind and T7 the
  // offset in T8 of its argument count and arguments, or -1 when it has none.
  void WriteActionTables() {
    for (const ActionKey& action : g_.actions) {
      out_.t6.push_back(static_cast<std::uint16_t>(action.kind));
      if (action.arguments.empty()) {
        out_.t7.push_back(-1);
        continue;
      }
      out_.t7.push_back(static_cast<std::int16_t>(out_.t8.size()));
      out_.t8.push_back(static_cast<std::int16_t>(action.arguments.size()));
      for (int a : action.arguments)
        out_.t8.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(a)));
    }
  }

  // T10 gives each keyword's offset in T9, where a length byte comes before the characters, with
  // no terminator. T11 holds the keyword's number and T12 its weight.
  void WriteKeywordTables() {
    const int classes = static_cast<int>(TokenClassNames().size());
    for (int i = 0; i < out_.keyword_count; ++i) {
      const std::string& k = out_.keywords[static_cast<std::size_t>(i)];
      // The length has to fit in the single byte written in front of the characters.
      if (k.size() > 255) Fail("keyword too long: " + k);
      out_.t10.push_back(static_cast<std::uint16_t>(out_.t9.size()));
      out_.t9.push_back(static_cast<std::uint8_t>(k.size()));
      out_.t9.insert(out_.t9.end(), k.begin(), k.end());
      out_.t11.push_back(static_cast<std::uint16_t>(i + 1));
      const int number = i + 1;
      std::uint8_t weight = kWeightPlain;
      if (number >= kFirstValueClass && number <= kLastValueClass) weight = kWeightValueClass;
      // Tested last so that the end marker's weight wins over the one chosen before.
      if (number == out_.keyword_count) weight = kWeightEnd;
      out_.t12.push_back(weight);
      (void)classes;
    }
    // T13: for keywords 127 on the end marker, 0 elsewhere; for nonterminals
    // 127 on the start symbol, 1 when the nonterminal can derive nothing.
    for (int i = 0; i < out_.keyword_count; ++i) {
      out_.t13.push_back(i + 1 == out_.keyword_count ? kWeightEnd : 0);
    }
    // The nonterminals are appended to the keywords, so the entry for symbol number s is at s - 1:
    // with 40 keywords, nonterminal 2 has number 43 and sits at index 42.
    for (int n = 0; n < NonterminalCount(); ++n) {
      out_.t13.push_back(n == 0 ? kWeightEnd : (nullable_[static_cast<std::size_t>(n)] ? 1 : 0));
    }
  }

  // T14 gives each nonterminal's offset in T15, where a count comes before the terminal numbers. A
  // nonterminal that can be empty has a count of 0 and nothing after it.
  void WriteShortestTables() {
    for (int n = 0; n < NonterminalCount(); ++n) {
      const auto& text = shortest_[static_cast<std::size_t>(n)];
      out_.t14.push_back(static_cast<std::uint16_t>(out_.t15.size()));
      out_.t15.push_back(static_cast<std::uint16_t>(text.size()));
      for (int t : text) out_.t15.push_back(static_cast<std::uint16_t>(t));
    }
  }

  // Runs last because the table sizes are known only then. Offsets were narrowed to 16 bits as
  // they were written, so a table that has grown too large must end in an exception here and not
  // in a returned result.
  void CheckSizes() const {
    auto check = [&](std::size_t size, const char* what) {
      if (size > static_cast<std::size_t>(kLargestTable))
        Fail(std::string(what) + " has more than 65535 entries");
    };
    check(out_.t1.size(), "T1");
    check(out_.t4.size(), "T4");
    check(out_.t8.size(), "T8");
    check(out_.t9.size(), "T9");
    check(out_.t15.size(), "T15");
    check(g_.rules.size(), "the rule list");
    // Symbol numbers go into T1 as signed 16-bit values; the largest in use is keyword_count plus
    // the number of nonterminals, one below the sum tested here.
    if (out_.keyword_count + 1 + NonterminalCount() > std::numeric_limits<std::int16_t>::max()) {
      Fail("too many symbols for 16-bit symbol numbers");
    }
  }

  const ExpandedGrammar& g_;
  std::string file_;
  GrammarTablesOut out_;
  std::map<std::string, int> terminal_number_;
  std::vector<bool> nullable_;
  // Indexed by nonterminal number, with terminal numbers as members. The ordered sets also make
  // the conflict report come out in a fixed order.
  std::vector<std::set<int>> first_, follow_;
  std::vector<std::vector<int>> shortest_;
};

}  // namespace

// The file name is used only as a prefix for error messages. The grammar is read during the call
// and no reference to it is kept afterwards.
GrammarTablesOut BuildTables(const ExpandedGrammar& grammar, const std::string& file) {
  return TableBuilder(grammar, file).Run();
}

}  // namespace grammargen
