#pragma once
// Records of the host's statement parser as the module reads them: parsed
// statements with their option bits and slots, grammar actions, token nodes
// and the step's procedure context.
#include <cstddef>
#include <cstdint>

namespace nuv {

// The value word of a slot holding a list: its length and room.
struct OptionSlotList {
  std::int32_t count;     // +8
  std::int32_t capacity;  // +12
};

struct OptionSlot {
  std::uint8_t present;  // +0
  std::uint8_t reserved1[7];
  union {  // +8
    double number;
    void* data_set;
    OptionSlotList list;
  };
  void* items;  // +16
};
static_assert(sizeof(OptionSlot) == 24);
static_assert(offsetof(OptionSlot, number) == 8);
static_assert(offsetof(OptionSlot, items) == 16);

// One parsed statement. Bytes 72 to 79 are the parser's own.
struct ParsedStatement {
  ParsedStatement* next;         // +0
  char name[32];                 // +8
  std::uint8_t option_bits[32];  // +40
  std::int32_t source_line;      // +72: the program line the statement starts on (0 unknown)
  std::uint8_t reserved76[4];    // +76
  OptionSlot* slots;             // +80
};
static_assert(offsetof(ParsedStatement, name) == 8);
static_assert(offsetof(ParsedStatement, option_bits) == 40);
static_assert(offsetof(ParsedStatement, source_line) == 72);
static_assert(offsetof(ParsedStatement, slots) == 80);

inline bool OptionBit(const ParsedStatement& statement, int n) {
  return (statement.option_bits[n / 8] & (0x80 >> (n % 8))) != 0;
}

struct GrammarAction {
  std::uint16_t kind;       // +0
  std::uint16_t arg_count;  // +2
  std::uint16_t args[8];    // +4: operation, value, further arguments
};
static_assert(offsetof(GrammarAction, args) == 4);

struct TokenNode {
  TokenNode* next;  // +0
  std::uint8_t reserved8[34];
  std::uint16_t length;  // +42
  std::uint8_t reserved44[4];
  const char* text;  // +48
};
static_assert(offsetof(TokenNode, length) == 42);
static_assert(offsetof(TokenNode, text) == 48);

struct ProcedureContext {
  ParsedStatement* statements;  // +0
  std::uint8_t reserved8[8];    // +8: the parser's record (ParseRecordOf)
  // The chain's last record (the statement being built), kept by the host as
  // it appends, so that finding it costs nothing however long the step is.
  ParsedStatement* last_statement;  // +16
  std::uint16_t error_code;         // +24
  std::uint8_t reserved26[118];
  void* action_hook;  // +144
  std::uint8_t reserved152[8];
  void* effect_list;  // +160
  std::uint8_t reserved168[72];
  void* step_record_a;    // +240
  void* step_record_b;    // +248
  void* listing_state;    // +256
  void* step_record_c;    // +264
  void* restriction_set;  // +272
  void* parse_options;    // +280
  void* plot_request;     // +288
  void* run_state;        // +296
  std::uint8_t reserved304[8];
  std::uint8_t syntax_trace;    // +312
  std::uint8_t semantic_trace;  // +313
  std::uint8_t reserved314[14];
};
static_assert(sizeof(ProcedureContext) == 328);
static_assert(offsetof(ProcedureContext, last_statement) == 16);
static_assert(offsetof(ProcedureContext, error_code) == 24);
static_assert(offsetof(ProcedureContext, action_hook) == 144);
static_assert(offsetof(ProcedureContext, effect_list) == 160);
static_assert(offsetof(ProcedureContext, step_record_a) == 240);
static_assert(offsetof(ProcedureContext, step_record_b) == 248);
static_assert(offsetof(ProcedureContext, listing_state) == 256);
static_assert(offsetof(ProcedureContext, step_record_c) == 264);
static_assert(offsetof(ProcedureContext, restriction_set) == 272);
static_assert(offsetof(ProcedureContext, parse_options) == 280);
static_assert(offsetof(ProcedureContext, plot_request) == 288);
static_assert(offsetof(ProcedureContext, run_state) == 296);
static_assert(offsetof(ProcedureContext, syntax_trace) == 312);
static_assert(offsetof(ProcedureContext, semantic_trace) == 313);

}  // namespace nuv
