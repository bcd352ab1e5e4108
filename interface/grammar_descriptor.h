#pragma once
// The grammar descriptor the module hands the host's statement parser: a
// 328-byte header and the fifteen tables that drive the parser.
//
// Symbol numbers: keywords 1 to keyword_count (1 to 19 are the token
// classes, keyword_count is the end marker "$$$"); a number above the
// keyword count is nonterminal (number - keyword_count - 1), nonterminal 0
// the start symbol; -a is action a (actions count from 1).
//
// Tables:
//   T1  i16  rule bodies: length n, then the n symbols in reverse order
//   T2  u16  per rule: index in T1 of its length word
//   T3  u16  per rule: left-side nonterminal
//   T4  i16  parse rows: per nonterminal, the rule taken when the next
//            terminal is not listed (-1: none), the count c of listed
//            terminals, then c pairs (terminal, rule) in ascending order
//   T5  i16  per nonterminal: index of its row in T4
//   T6  u16  per action: kind
//   T7  i16  per action: index in T8 of its argument list, -1 for none
//   T8  i16  argument lists: a count, then the arguments
//   T9  u8   keyword list: a length byte, then the spelling
//   T10 u16  per keyword: offset of its entry in T9
//   T11 u16  per keyword: its number
//   T12 u8   per keyword: weight (10; 50 for NAMEX to MISSING; 127 end)
//   T13 u8   per keyword (127 for the end marker, else 0), then per
//            nonterminal (127 for the start symbol, 1 when it can derive
//            nothing, else 0)
//   T14 u16  per nonterminal: index in T15 of its entry
//   T15 u16  per nonterminal: a length and a shortest keyword sequence it
//            derives
#include <cstddef>
#include <cstdint>

namespace nuv {

inline constexpr int kGrammarTableCount = 15;
inline constexpr int kTokenClassCount = 19;

// Token classes: keyword numbers 1 to 19.
namespace token_class {
inline constexpr int kEndOfStatement = 1;  // ENDJB
inline constexpr int kName = 2;            // NAMEX
inline constexpr int kQuotedString = 3;    // QS
inline constexpr int kInteger = 4;         // INT
inline constexpr int kNumber = 5;          // NBR
inline constexpr int kCompoundName = 6;    // COMPOUND
inline constexpr int kFormat = 7;          // FMT
inline constexpr int kDate = 8;
inline constexpr int kTime = 9;
inline constexpr int kDateTime = 10;
inline constexpr int kMissing = 11;
inline constexpr int kNameLiteral = 12;  // VLITERAL
inline constexpr int kCatalogName = 13;
inline constexpr int kHostDataSet = 14;
}  // namespace token_class

struct GrammarDescriptor {
  std::uint16_t one;                       // +0: 1
  std::uint16_t first_nonterminal;         // +2: keyword count + 1
  std::uint16_t keyword_count;             // +4
  std::uint16_t t4_count;                  // +6
  const void* tables[kGrammarTableCount];  // +8: T1 .. T15
  std::uint16_t value_127;                 // +128
  std::uint16_t value_63;                  // +130
  std::uint16_t t15_count;                 // +132
  std::uint16_t zero134;                   // +134
  void* parser_routine_b;                  // +136: host-callable handle
  void* parser_routine_a;                  // +144
  std::uint8_t zero152[40];
  std::int32_t token_class_count;  // +192: 19
  std::uint8_t zero196[52];
  void* parse_context;  // +248
  std::uint8_t zero256[72];
};
static_assert(sizeof(GrammarDescriptor) == 328);
static_assert(offsetof(GrammarDescriptor, t4_count) == 6);
static_assert(offsetof(GrammarDescriptor, tables) == 8);
static_assert(offsetof(GrammarDescriptor, value_127) == 128);
static_assert(offsetof(GrammarDescriptor, t15_count) == 132);
static_assert(offsetof(GrammarDescriptor, parser_routine_b) == 136);
static_assert(offsetof(GrammarDescriptor, parser_routine_a) == 144);
static_assert(offsetof(GrammarDescriptor, token_class_count) == 192);
static_assert(offsetof(GrammarDescriptor, parse_context) == 248);

}  // namespace nuv
