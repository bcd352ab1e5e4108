/*
 * Wraps the parser services in typed inline calls that add no checks: arguments go to CallHost as
 * given and its result comes back unchanged. No state is kept here, so a caller walking the tokens
 * passes the parse context and the current node itself. What the wrappers do add is fixed or
 * default arguments.
 */
#pragma once
// The host's statement parser (table 31): running it over the step's
// statements, and the token and variable-list services around it.
#include "interface/parser_slots.h"
#include "module/host/call_layer.h"

namespace kestrel {

inline int HostRunStatementParser(nuv::GrammarDescriptor* descriptor, nuv::ProcedureContext* context,
                                  int trace_mask, void* work_area) {
  // The last two arguments are always 0 and callers cannot set them.
  return CallHost<nuv::parser_svc::RunStatementParser>(descriptor, context, trace_mask, work_area, 0, 0);
}
inline void* HostParseContext() { return CallHost<nuv::parser_svc::ParseContext>(); }
inline nuv::TokenNode* HostParseFirstNode(void* parse_context) {
  return CallHost<nuv::parser_svc::ParseFirstNode>(parse_context);
}
inline nuv::TokenNode* HostParseNextToken(void* parse_context, nuv::TokenNode* node, void* descriptor) {
  return CallHost<nuv::parser_svc::ParseNextToken>(parse_context, node, descriptor);
}
inline int HostParsePushBack(void* parse_context, nuv::TokenNode* node) {
  return CallHost<nuv::parser_svc::ParsePushBack>(parse_context, node);
}
// The int returned is the service's own result; the number itself goes through `out`.
inline int HostParseNodeNumber(nuv::TokenNode* node, double* out, int instruction = 0) {
  return CallHost<nuv::parser_svc::ParseNodeNumber>(node, out, instruction);
}
inline constexpr int kParseNameBufferSize = 33;
// The service is told the constant size whatever the caller allocated, so `buffer` must have room
// for kParseNameBufferSize (33) bytes.
inline int HostParseNodeName(nuv::TokenNode* node, char* buffer, int mode = 100) {
  return CallHost<nuv::parser_svc::ParseNodeName>(node, buffer, kParseNameBufferSize, mode);
}
inline int HostListAddItem(void* list, int element_size) {
  return CallHost<nuv::parser_svc::ListAddItem>(list, element_size);
}
inline int HostBestDecimals(double largest, int width) {
  return CallHost<nuv::parser_svc::BestDecimals>(largest, width);
}
// Not called: their addresses are wrapped as thunks for the descriptor.
int HostParserRoutineA();
int HostParserRoutineB();

}  // namespace kestrel
