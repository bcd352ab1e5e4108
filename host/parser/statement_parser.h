#pragma once
// The host's statement parser: drives a grammar's LL(1) tables over the
// statements of the step. Before each statement it calls the procedure's
// statement hook; it performs the actions of kinds below 39 through the
// StatementBuilder and hands the others to the procedure's action hook. A
// word is read as a keyword only where the grammar can take that keyword
// next; elsewhere it is a name. A syntax error is logged with its line,
// column, the token found and what was expected; the parser then skips to
// the next statement, so that every error of the step is reported.
#include <cstdint>
#include <string>
#include <vector>

#include "host/parser/grammar_view.h"
#include "host/parser/parse_session.h"
#include "host/parser/statement_builder.h"
#include "interface/parser_slots.h"

namespace nuvhost {

class StatementParser {
 public:
  StatementParser(const nuv::GrammarDescriptor& descriptor, nuv::ProcedureContext* context, int trace_mask,
                  nuv::ParseWorkArea* work_area, ParseSession& session);

  // Parses every statement of the session; returns the number of errors.
  int Run();

 private:
  int Classify(const HostTokenNode& node) const;
  bool Feed(int terminal, HostTokenNode* node);
  bool PerformAction(int action);
  void SyntaxError(int terminal, const HostTokenNode* node, const std::vector<std::int16_t>& stack);
  void Recover();
  void Report(const SourceToken* at, const std::string& message);
  // The statement whose tokens include `at`; null when none does.
  const ParsedSourceStatement* StatementHolding(const SourceToken* at) const;
  void Trace(const std::string& text) const;
  std::string DescribeExpected(const std::vector<int>& expected) const;
  std::string DescribeFound(int terminal, const HostTokenNode* node) const;

  GrammarView grammar_;
  nuv::ProcedureContext* context_;
  int trace_mask_;
  nuv::ParseWorkArea* work_area_;
  ParseSession& session_;
  StatementBuilder builder_;
  nuv::ParserStateRecord state_{};
  std::vector<std::int16_t> stack_;
  int statement_list_symbol_ = 0;
  int statement_ = 0;
  HostTokenNode* last_matched_ = nullptr;
  bool chain_started_ = false;
  // The statement's first token, how it was read, and the stack before it:
  // an unknown statement keyword reads as a label and fails on the next
  // token, where the message is better given about the first.
  std::vector<std::int16_t> statement_stack_;
  HostTokenNode* statement_first_ = nullptr;
  int statement_first_terminal_ = 0;
  int tokens_in_statement_ = 0;
  int errors_ = 0;
};

}  // namespace nuvhost
