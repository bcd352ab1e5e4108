#pragma once
// One step's parse: the step's statements as token nodes, the records the
// module reads while they are parsed (the current statement's node list,
// its label and text), and the arena that holds everything the parser hands
// the module. Made from the step's source on first use; dropped at the end
// of the step.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/program_statement.h"
#include "host/parser/parse_arena.h"
#include "host/parser/source_tokens.h"
#include "host/parser/token_nodes.h"
#include "interface/parser_slots.h"

namespace nuvhost {

struct ParsedSourceStatement {
  std::vector<SourceToken> tokens;      // the last is the end of the statement
  std::unique_ptr<char[]> token_chars;  // the texts the tokens view
  HostTokenNode* nodes = nullptr;       // one per token, chained
  std::string text;                     // as written, without the ';'
  int line = 0;
  int column = 0;
  std::string_view label;  // "label:" before the statement keyword (in token_chars)
};

class ParseSession {
 public:
  explicit ParseSession(const std::vector<ProgramStatement>& statements);
  ParseSession(const ParseSession&) = delete;
  ParseSession& operator=(const ParseSession&) = delete;

  std::vector<ParsedSourceStatement>& statements() { return statements_; }
  ParseArena& arena() { return arena_; }

  // The statement the parser is at (the first before parsing starts).
  int current() const { return current_; }
  void SetCurrent(int index);
  HostTokenNode* FirstNode();
  nuv::ParseRecord* parse_record() { return &parse_record_; }

  // Whether the parser ran already in this step (it runs once per step).
  bool parsed = false;

 private:
  std::vector<ParsedSourceStatement> statements_;
  ParseArena arena_;
  int current_ = 0;
  nuv::ParseRecord parse_record_{};
  nuv::StatementInfoRecord info_{};
};

// The parse session of the running step: made from the step's source the
// first time it is asked for, dropped at the end of the step.
ParseSession* CurrentParseSession();
// The parse session of the running step when one exists; never makes one.
ParseSession* ExistingParseSession();
// The statement's keyword ("MODEL"; PROC statements "PROC KESTREL"), empty
// when it does not begin with a word.
std::string StatementKeyword(const ParsedSourceStatement& statement);
// "Line 3, MODEL statement": where the statement begins, and its keyword.
std::string StatementPlace(const ParsedSourceStatement& statement);
// Installs a session made from these statements (the step source API).
// For a name read as a variable that is a word the program reader begins
// or ends a step at (RUN, QUIT, PROC, OPTIONS, LIBNAME): what most likely
// happened ("RUN is a statement keyword, read here as a variable: a
// semicolon may be missing before RUN."); empty for any other name.
std::string StepWordReadAsVariableNote(std::string_view name);

void InstallParseSession(std::unique_ptr<ParseSession> session);
void DropParseSession();

}  // namespace nuvhost
