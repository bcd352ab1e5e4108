/*
 * Answers the parser's questions from the descriptor's packed tables, which are read in place.
 * Rows are found through offset tables, and words through a map from visible spelling to keyword
 * number that the constructor fills. The stack queries walk from the top downwards and go past a
 * nonterminal only when it can be empty. Rule, action and nonterminal numbers index the tables
 * directly, so callers must pass ones the grammar has.
 */
#include "host/parser/grammar_view.h"

#include <algorithm>
#include <cctype>

namespace nuvhost {

std::string VisibleSpelling(std::string_view keyword) {
  std::string text(keyword);
  // This comes first because the next step would strip only the last "$" and leave "${".
  if (text.size() == 3 && text.front() == '$' && text.back() == '$') return text.substr(1, 1);
  if (text.size() > 1 && text.back() == '$') text.pop_back();
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Only a reference to the descriptor is kept, so it must outlive the view.
GrammarView::GrammarView(const nuv::GrammarDescriptor& descriptor)
    : d_(descriptor), keyword_count_(descriptor.keyword_count) {
  // The token classes and the end marker, numbered keyword_count_, stay out of the map, so no
  // typed word reads as one. For equal spellings emplace keeps the lowest number.
  for (int k = nuv::kTokenClassCount + 1; k < keyword_count_; ++k) {
    by_spelling_.emplace(VisibleSpelling(Spelling(k)), k);
  }
}

std::string_view GrammarView::Spelling(int keyword) const {
  if (keyword < 1 || keyword > keyword_count_) return {};
  const std::uint8_t* entry = T9() + T10()[keyword - 1];
  return std::string_view(reinterpret_cast<const char*>(entry + 1), entry[0]);
}

std::string GrammarView::Visible(int keyword) const { return VisibleSpelling(Spelling(keyword)); }

int GrammarView::FindKeyword(std::string_view text) const {
  auto it = by_spelling_.find(VisibleSpelling(text));
  return it == by_spelling_.end() ? 0 : it->second;
}

int GrammarView::Predict(int nonterminal, int terminal) const {
  // A row holds the default rule, the number of pairs, then (terminal, rule) pairs, which must
  // ascend by terminal for the binary search. In {-1, 2, 5, 12, 9, 14} terminal 9 gives rule 14
  // and terminal 7 gives -1.
  const std::int16_t* row = T4() + T5()[nonterminal];
  const int count = row[1];
  const std::int16_t* pairs = row + 2;
  int low = 0;
  int high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int t = pairs[2 * mid];
    if (t == terminal) return pairs[2 * mid + 1];
    if (t < terminal) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return row[0];
}

bool GrammarView::Begins(int nonterminal, int terminal) const {
  const std::int16_t* row = T4() + T5()[nonterminal];
  const std::int16_t* pairs = row + 2;
  for (int i = 0; i < row[1]; ++i) {
    if (pairs[2 * i] == terminal) return true;
  }
  return false;
}

std::vector<int> GrammarView::Beginnings(int nonterminal) const {
  const std::int16_t* row = T4() + T5()[nonterminal];
  std::vector<int> terminals;
  for (int i = 0; i < row[1]; ++i) terminals.push_back(row[2 + 2 * i]);
  return terminals;
}

bool GrammarView::Nullable(int nonterminal) const { return T13()[keyword_count_ + nonterminal] == 1; }

std::span<const std::int16_t> GrammarView::ReversedBody(int rule) const {
  const std::int16_t* entry = T1() + T2()[rule];
  return {entry + 1, static_cast<std::size_t>(entry[0])};
}

int GrammarView::RuleLeft(int rule) const { return T3()[rule]; }

ActionView GrammarView::Action(int action) const {
  ActionView view;
  view.kind = T6()[action - 1];
  const int list = T7()[action - 1];
  if (list >= 0) {
    const std::int16_t* args = T8() + list;
    for (int i = 0; i < args[0]; ++i) view.arguments.push_back(args[1 + i]);
  }
  return view;
}

std::vector<int> GrammarView::Expected(std::span<const std::int16_t> stack) const {
  std::vector<int> expected;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const int symbol = *it;
    if (symbol < 0) continue;
    if (IsTerminal(symbol)) {
      expected.push_back(symbol);
      break;
    }
    const int n = NonterminalOf(symbol);
    for (int t : Beginnings(n)) expected.push_back(t);
    // A nonterminal that can be empty lets the symbol beneath it come next, so the walk goes on.
    if (!Nullable(n)) break;
  }
  std::sort(expected.begin(), expected.end());
  // unique drops only equal neighbours, so the sort has to come before it.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  return expected;
}

bool GrammarView::Accepts(std::span<const std::int16_t> stack, int terminal) const {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const int symbol = *it;
    if (symbol < 0) continue;
    // A terminal on the stack must be matched before anything beneath it, so it settles the
    // answer.
    if (IsTerminal(symbol)) return symbol == terminal;
    const int n = NonterminalOf(symbol);
    if (Begins(n, terminal)) return true;
    if (!Nullable(n)) return false;
  }
  return false;
}

}  // namespace nuvhost
