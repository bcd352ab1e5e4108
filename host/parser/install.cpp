// The statement-parser services of table 31.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/core/service_families.h"
#include "host/core/session.h"
#include "host/parser/parse_session.h"
#include "host/parser/statement_parser.h"
#include "host/parser/variable_lists.h"
#include "interface/missing_values.h"
#include "interface/parser_slots.h"

namespace nuvhost {

namespace {

constexpr int kDataSetMode = 3;
constexpr int kDeclaredNamesMode = 7;
// One above kMostDecimals, so it cannot be mistaken for a real number of decimals.
constexpr int kNoDecimalsFit = 33;
constexpr int kMostDecimals = 32;

// The count, capacity and items of a growable list (an option slot's list).
struct GrowableView {
  // The view is laid over the caller's own memory by a cast, so the order and size of these fields
  // must stay as they are.
  std::int32_t count;
  std::int32_t capacity;
  void* items;
};

// The cast is unchecked: the pointer must be null or one that ParseContext returned.
ParseSession* SessionOf(void* parse_context) { return static_cast<ParseSession*>(parse_context); }

// A result of 0 says that the parser ran, not that the statements were correct; -1 means that it
// did not run.
int RunStatementParser(nuv::GrammarDescriptor* descriptor, nuv::ProcedureContext* context, int trace_mask,
                       void* work_area, int /*zero*/, int /*zero_again*/) {
  if (descriptor == nullptr || context == nullptr) return -1;
  ParseSession* session = CurrentParseSession();
  if (session->parsed) {
    if (Session::HasCurrent()) {
      Session::Current().Log(LogLevel::Error, "The statements of this step were parsed already.");
    }
    // An error code set earlier stays, so the first cause is not overwritten.
    if (context->error_code == 0) context->error_code = nuv::kParserErrorCode;
    return -1;
  }
  if (descriptor->parse_context == nullptr) descriptor->parse_context = session;
  StatementParser parser(*descriptor, context, trace_mask, static_cast<nuv::ParseWorkArea*>(work_area),
                         *session);
  parser.Run();
  return 0;
}

void* ParseContext() { return CurrentParseSession(); }

nuv::TokenNode* ParseFirstNode(void* parse_context) {
  ParseSession* session = SessionOf(parse_context);
  return session == nullptr ? nullptr : AsModuleNode(session->FirstNode());
}

// A null node gives null, so a loop can pass each result straight back in until the chain ends.
nuv::TokenNode* ParseNextToken(void* /*parse_context*/, nuv::TokenNode* node, void* /*descriptor*/) {
  return node == nullptr ? nullptr : node->next;
}

// Every token of a statement stays available to the parser, so a token
// read ahead needs no handing back.
int ParsePushBack(void* /*parse_context*/, nuv::TokenNode* /*node*/) { return 0; }

// Returns 0 with the number stored, or 1 with *out untouched.
int ParseNodeNumber(nuv::TokenNode* node, double* out, int /*instruction*/) {
  if (node == nullptr || out == nullptr) return 1;
  const SourceToken* token = AsHostNode(node)->token;
  switch (token->kind) {
    case SourceTokenKind::Integer:
    case SourceTokenKind::Real:
    case SourceTokenKind::Date:
    case SourceTokenKind::Time:
    case SourceTokenKind::DateTime:
    // A missing value counts as a number here, so callers that need an ordinary one must test what
    // they get.
    case SourceTokenKind::Missing:
      *out = token->number;
      return 0;
    default:
      return 1;
  }
}

// The size counts the terminator: a size of 9 takes 8 characters. A longer name is cut, still
// terminated, and answered with -1, so the buffer is filled even then.
int ParseNodeName(nuv::TokenNode* node, char* buffer, int size, int /*mode*/) {
  if (node == nullptr || buffer == nullptr || size <= 0) return -1;
  HostTokenNode* host = AsHostNode(node);
  std::string name = host->token->kind == SourceTokenKind::NameLiteral
                         ? PlainName(host->written)
                         : std::string(host->text, host->length);
  const std::size_t room = static_cast<std::size_t>(size - 1);
  const std::size_t copied = std::min(name.size(), room);
  std::memcpy(buffer, name.data(), copied);
  buffer[copied] = '\0';
  return name.size() > room ? -1 : static_cast<int>(name.size());
}

std::string Text(const char* text, int length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<std::size_t>(length));
}

VariableListResult Resolve(nuv::Handle data_set, int mode, const char* first, int first_length,
                           const char* last, int last_length, int kind) {
  VariableListResult result;
  if (mode == kDeclaredNamesMode) {
    // Names of a numbered range, without a data set: their positions.
    std::vector<std::string> names = NumberedRangeNames(Text(first, first_length), Text(last, last_length),
                                                        &result.error);
    // Positions count from 1: three names give 1, 2, 3.
    for (std::size_t i = 0; i < names.size(); ++i) result.numbers.push_back(static_cast<std::int32_t>(i + 1));
    return result;
  }
  return ResolveVariableItem(data_set, kind, Text(first, first_length), Text(last, last_length));
}

int CountVariableList(nuv::Handle data_set, void* /*out_list*/, int mode, int /*zero*/, const char* first,
                      int first_length, const char* last, int last_length, int kind) {
  VariableListResult result = Resolve(data_set, mode, first, first_length, last, last_length, kind);
  // The result 0 stands for a failed list as well as an empty one; only the log tells them apart.
  if (!result.ok()) {
    if (Session::HasCurrent()) Session::Current().Log(LogLevel::Error, result.error);
    return 0;
  }
  return static_cast<int>(result.numbers.size());
}

int FillVariableList(void* /*state*/, nuv::Handle data_set, int /*zero*/, const char* first, int first_length,
                     const char* last, int last_length, void* list, int /*zero_again*/, int kind, int count) {
  if (list == nullptr) return 1;
  auto* target = static_cast<GrowableView*>(list);
  VariableListResult result = Resolve(data_set, kDataSetMode, first, first_length, last, last_length, kind);
  // The list must come with storage for count numbers, since nothing is allocated here. On failure
  // it is left as it was and, unlike in CountVariableList, the error is not logged.
  if (!result.ok() || target->items == nullptr) return 1;
  // With a count of 5 and 3 variables found, 3 are copied and the list's count becomes 3.
  const int n = std::min<int>(count, static_cast<int>(result.numbers.size()));
  std::memcpy(target->items, result.numbers.data(), sizeof(std::int32_t) * static_cast<std::size_t>(n));
  target->count = n;
  return 0;
}

// Returns the index of the new slot, whose contents are left to the caller, or -1 when none can be
// added. Calls for one list must agree on the element size, because growth copies count times that
// many bytes.
int ListAddItem(void* list, int element_size) {
  auto* target = static_cast<GrowableView*>(list);
  if (target == nullptr || element_size <= 0 || target->count < 0) return -1;
  if (target->count >= target->capacity) {
    if (target->count >= kLargestParsedList) return -1;
    // The floor of 8 gets a list of capacity 0 started; after that it doubles to 16, 32 and so on.
    const std::int32_t capacity = std::max<std::int32_t>(8, 2 * target->capacity);
    void* items = CurrentParseSession()->arena().Allocate(static_cast<std::size_t>(capacity) *
                                                          static_cast<std::size_t>(element_size));
    if (target->count > 0 && target->items != nullptr) {
      std::memcpy(items, target->items,
                  static_cast<std::size_t>(target->count) * static_cast<std::size_t>(element_size));
    }
    // Pointers taken into the old block do not follow the list to its new one, so callers should
    // keep indexes instead.
    target->items = items;
    target->capacity = capacity;
  }
  return target->count++;
}

int BestDecimals(double largest, int width) {
  // Settled first because the digit count below needs an ordinary number.
  if (!std::isfinite(largest) || nuv::IsMissing(largest)) return 0;
  const double magnitude = std::fabs(largest);
  // Below 1 a single zero stands before the point; the test also keeps 0 away from log10.
  const int integer_digits = magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  if (integer_digits > width) return kNoDecimalsFit;
  // 123.45 in width 8 has 3 integer digits, which leaves 4 decimals. 12345 in width 5 gives -1,
  // clamped to 0; in width 4 it has already returned kNoDecimalsFit.
  const int room = width - integer_digits - 1;  // the decimal point takes one place
  return std::clamp(room, 0, kMostDecimals);
}

int ParserRoutineA() { return 0; }
int ParserRoutineB() { return 0; }

}  // namespace

// The functions above are local to this file, so callers reach them through the addresses
// registered here. The template argument picks the service, and a new service needs its own line.
void InstallParserServices(ServiceRegistry& registry) {
  registry.Install<nuv::parser_svc::RunStatementParser>(&RunStatementParser);
  registry.Install<nuv::parser_svc::ParseContext>(&ParseContext);
  registry.Install<nuv::parser_svc::ParseFirstNode>(&ParseFirstNode);
  registry.Install<nuv::parser_svc::ParseNextToken>(&ParseNextToken);
  registry.Install<nuv::parser_svc::ParsePushBack>(&ParsePushBack);
  registry.Install<nuv::parser_svc::ParseNodeNumber>(&ParseNodeNumber);
  registry.Install<nuv::parser_svc::ParseNodeName>(&ParseNodeName);
  registry.Install<nuv::parser_svc::CountVariableList>(&CountVariableList);
  registry.Install<nuv::parser_svc::FillVariableList>(&FillVariableList);
  registry.Install<nuv::parser_svc::ListAddItem>(&ListAddItem);
  registry.Install<nuv::parser_svc::BestDecimals>(&BestDecimals);
  registry.Install<nuv::parser_svc::ParserRoutineA>(&ParserRoutineA);
  registry.Install<nuv::parser_svc::ParserRoutineB>(&ParserRoutineB);
}

}  // namespace nuvhost
