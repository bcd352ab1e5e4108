#pragma once
// Read access to a grammar descriptor's tables, and the questions the
// parser asks of them: which rule a nonterminal takes for a terminal, which
// keyword a word is, and which terminals may come next.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/grammar_descriptor.h"

namespace nuvhost {

struct ActionView {
  int kind = 0;
  std::vector<int> arguments;  // signed 16-bit values
};

class GrammarView {
 public:
  explicit GrammarView(const nuv::GrammarDescriptor& descriptor);

  int keyword_count() const { return keyword_count_; }
  int end_marker() const { return keyword_count_; }
  bool IsTerminal(int symbol) const { return symbol >= 1 && symbol <= keyword_count_; }
  bool IsNonterminal(int symbol) const { return symbol > keyword_count_; }
  int NonterminalOf(int symbol) const { return symbol - keyword_count_ - 1; }
  int SymbolOfNonterminal(int nonterminal) const { return keyword_count_ + 1 + nonterminal; }

  // The rule the nonterminal takes when the next terminal is `terminal`;
  // -1 when none (a syntax error).
  int Predict(int nonterminal, int terminal) const;
  // Whether `terminal` begins one of the nonterminal's rules.
  bool Begins(int nonterminal, int terminal) const;
  // The terminals that begin the nonterminal's rules.
  std::vector<int> Beginnings(int nonterminal) const;
  bool Nullable(int nonterminal) const;
  // The rule body in push order (last symbol first).
  std::span<const std::int16_t> ReversedBody(int rule) const;
  int RuleLeft(int rule) const;
  ActionView Action(int action) const;  // action numbers from 1

  // The keyword as listed (with a hidden keyword's "$").
  std::string_view Spelling(int keyword) const;
  // The spelling a user writes: upper case, no trailing "$".
  std::string Visible(int keyword) const;
  // The keyword a word or character reads as, 0 when none; the token
  // classes are never found this way.
  int FindKeyword(std::string_view text) const;

  // Terminals that may come next with this parse stack (top last).
  std::vector<int> Expected(std::span<const std::int16_t> stack) const;
  // Whether the terminal may come next with this parse stack.
  bool Accepts(std::span<const std::int16_t> stack, int terminal) const;

 private:
  const std::int16_t* T1() const { return static_cast<const std::int16_t*>(d_.tables[0]); }
  const std::uint16_t* T2() const { return static_cast<const std::uint16_t*>(d_.tables[1]); }
  const std::uint16_t* T3() const { return static_cast<const std::uint16_t*>(d_.tables[2]); }
  const std::int16_t* T4() const { return static_cast<const std::int16_t*>(d_.tables[3]); }
  const std::int16_t* T5() const { return static_cast<const std::int16_t*>(d_.tables[4]); }
  const std::uint16_t* T6() const { return static_cast<const std::uint16_t*>(d_.tables[5]); }
  const std::int16_t* T7() const { return static_cast<const std::int16_t*>(d_.tables[6]); }
  const std::int16_t* T8() const { return static_cast<const std::int16_t*>(d_.tables[7]); }
  const std::uint8_t* T9() const { return static_cast<const std::uint8_t*>(d_.tables[8]); }
  const std::uint16_t* T10() const { return static_cast<const std::uint16_t*>(d_.tables[9]); }
  const std::uint8_t* T13() const { return static_cast<const std::uint8_t*>(d_.tables[12]); }

  const nuv::GrammarDescriptor& d_;
  int keyword_count_;
  std::map<std::string, int, std::less<>> by_spelling_;
};

// The upper-case spelling without a trailing "$"; "${$" and "$}$" give the
// brace.
std::string VisibleSpelling(std::string_view keyword);

}  // namespace nuvhost
