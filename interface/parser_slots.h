#pragma once
// The host's statement-parser services (table 31) and the records the
// parser shares with the module beyond those of statements.h.
#include <cstddef>
#include <cstdint>

#include "interface/grammar_descriptor.h"
#include "interface/service_slots.h"
#include "interface/statements.h"

namespace nuv {

// The parser's state record, first argument of the module's action hook.
// Byte 176 set: the module's action routines do nothing (the parser is
// only looking ahead).
struct ParserStateRecord {
  std::uint8_t reserved0[176];
  std::uint8_t actions_suppressed;  // +176
  std::uint8_t reserved177[15];
};
static_assert(sizeof(ParserStateRecord) == 192);
static_assert(offsetof(ParserStateRecord, actions_suppressed) == 176);

// A counted text: a 16-bit length and the characters (then a NUL).
struct CountedText {
  std::uint16_t length;
  char text[1];
};

// What the parser tells about the statement being parsed, reached from the
// ProcedureContext's second word (ParseRecordOf) and that record's +80.
struct StatementInfoRecord {
  std::int32_t source_line;  // +0: the program line the statement starts on (0 unknown)
  std::uint8_t reserved4[20];
  std::uint8_t kind;  // +24: 2 when the statement has a label
  std::uint8_t reserved25[7];
  char label[8];            // +32: the label, blank-padded, at most 8 characters
  const CountedText* text;  // +40: the statement's text without its ';'
};
static_assert(offsetof(StatementInfoRecord, source_line) == 0);
static_assert(offsetof(StatementInfoRecord, kind) == 24);
static_assert(offsetof(StatementInfoRecord, label) == 32);
static_assert(offsetof(StatementInfoRecord, text) == 40);
inline constexpr std::uint8_t kLabelledStatement = 2;

struct ParseRecord {
  std::uint8_t reserved0[80];
  StatementInfoRecord* statement;  // +80
};
static_assert(offsetof(ParseRecord, statement) == 80);

inline ParseRecord*& ParseRecordOf(ProcedureContext* context) {
  return *reinterpret_cast<ParseRecord**>(reinterpret_cast<std::uint8_t*>(context) + 8);
}

// A name list (option lists of form 9): a chain of blocks; item numbers
// run from 0 across the chain, each block holding its items from +24 as a
// length byte and the characters (read with CountedStringItem).
struct NameListBlock {
  std::uint8_t reserved0[8];
  NameListBlock* next;  // +8
  std::uint8_t reserved16[4];
  std::int32_t last_item;  // +20: number of the block's last item
  std::uint8_t items[1];   // +24
};
static_assert(offsetof(NameListBlock, next) == 8);
static_assert(offsetof(NameListBlock, last_item) == 20);
static_assert(offsetof(NameListBlock, items) == 24);
inline constexpr std::size_t kLongestListName = 255;

// The type byte of an option slot (the byte after its present byte).
inline constexpr std::size_t kSlotTypeOffset = 1;
namespace slot_type {
inline constexpr std::uint8_t kNumber = 1;
inline constexpr std::uint8_t kText = 2;  // a name or label: CountedText at items
inline constexpr std::uint8_t kDataSet = 3;
inline constexpr std::uint8_t kNumberList = 4;  // doubles
inline constexpr std::uint8_t kNameList = 9;    // NameListBlock chain at items
inline constexpr std::uint8_t kCodeList = 11;   // 32-bit codes or variable numbers
}  // namespace slot_type

// Completion code the parser leaves in the ProcedureContext after a syntax
// or range error.
inline constexpr std::uint16_t kParserErrorCode = 22;

// The KESTREL parse work area: hooks the parser calls.
struct ParseWorkArea {
  std::uint8_t reserved0[32];
  int (*end_hook)();        // +32: after the last statement
  int (*statement_hook)();  // +40: before each statement is parsed
  std::uint8_t reserved48[144];
};
static_assert(sizeof(ParseWorkArea) == 192);
static_assert(offsetof(ParseWorkArea, end_hook) == 32);
static_assert(offsetof(ParseWorkArea, statement_hook) == 40);

// The module's action hook (ProcedureContext +144).
using GrammarActionHook = int (*)(void* parser_state, TokenNode* node, GrammarAction* action);

// Trace mask bits of HostRunStatementParser.
inline constexpr int kSemanticTrace = 1;
inline constexpr int kSyntaxTrace = 2;

namespace parser_svc {
using RunStatementParser = ServiceSlot<31, 249,
                                       int(GrammarDescriptor* descriptor, ProcedureContext* context,
                                           int trace_mask, void* work_area, int zero, int zero_again)>;
using ParseContext = ServiceSlot<31, 137, void*()>;
using ParseFirstNode = ServiceSlot<31, 31, TokenNode*(void* parse_context)>;
using ParseNextToken =
    ServiceSlot<31, 36, TokenNode*(void* parse_context, TokenNode* node, void* descriptor)>;
using ParsePushBack = ServiceSlot<31, 162, int(void* parse_context, TokenNode* node)>;
// 0 and the value in *out when the node is a number (or a missing value).
using ParseNodeNumber = ServiceSlot<31, 8, int(TokenNode* node, double* out, int instruction)>;
// Copies the node's name (at most size - 1 characters, NUL-terminated) and
// returns its length, or -1 when the name is longer than size - 1.
using ParseNodeName = ServiceSlot<31, 7, int(TokenNode* node, char* buffer, int size, int mode)>;
using CountVariableList =
    ServiceSlot<31, 240,
                int(Handle data_set, void* out_list, int mode, int zero, const char* first, int first_length,
                    const char* last, int last_length, int kind)>;
using FillVariableList =
    ServiceSlot<31, 239,
                int(void* state, Handle data_set, int zero, const char* first, int first_length,
                    const char* last, int last_length, void* list, int zero_again, int kind, int count)>;
using ListAddItem = ServiceSlot<31, 241, int(void* list, int element_size)>;
using BestDecimals = ServiceSlot<31, 299, int(double largest, int width)>;
using ParserRoutineA = ServiceSlot<31, 236, int()>;
using ParserRoutineB = ServiceSlot<31, 121, int()>;
}  // namespace parser_svc

}  // namespace nuv
