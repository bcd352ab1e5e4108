/*
 * Runs a table-driven, predictive parse of a step, with a stack of grammar symbols that lasts from
 * one statement to the next. Run classifies each token against that stack and hands it to Feed,
 * which expands nonterminals and performs the actions it uncovers until the token matches. Actions
 * go either to the builder or to the procedure's hook, so both see them in grammar order, mixed
 * with the matched tokens. After a failure Recover cuts the stack back to the statement list, and
 * the next statement starts afresh. Report counts each error and marks the context as failed.
 */
#include "host/parser/statement_parser.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

#include "host/core/catalogue.h"
#include "host/core/session.h"
#include "host/core/shown_text.h"

namespace nuvhost {

namespace {

// Both kinds are compared with the kind in the action's table entry, not with the action's own
// number.
constexpr int kStartChainKind = 1;
constexpr int kFirstModuleKind = 39;
constexpr std::size_t kMostExpectedShown = 16;

std::string UpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

const char* TokenClassDescription(int terminal) {
  switch (terminal) {
    case nuv::token_class::kEndOfStatement:
      return "\";\"";
    case nuv::token_class::kName:
      return "a name";
    case nuv::token_class::kQuotedString:
      return "a quoted string";
    case nuv::token_class::kInteger:
      return "an integer";
    case nuv::token_class::kNumber:
      return "a number";
    case nuv::token_class::kCompoundName:
      return "a two-level name";
    case nuv::token_class::kFormat:
      return "a format";
    case nuv::token_class::kDate:
      return "a date literal";
    case nuv::token_class::kTime:
      return "a time literal";
    case nuv::token_class::kDateTime:
      return "a datetime literal";
    case nuv::token_class::kMissing:
      return "a missing value";
    case nuv::token_class::kNameLiteral:
      return "a name literal";
    default:
      return "a token";
  }
}

}  // namespace

// The builder gets a callback bound to this object, so its errors pass through Report and are
// counted and placed like the parser's own.
StatementParser::StatementParser(const nuv::GrammarDescriptor& descriptor, nuv::ProcedureContext* context,
                                 int trace_mask, nuv::ParseWorkArea* work_area, ParseSession& session)
    : grammar_(descriptor),
      context_(context),
      trace_mask_(trace_mask),
      work_area_(work_area),
      session_(session),
      builder_(context, session,
               [this](const SourceToken* at, const std::string& message) { Report(at, message); }) {
  // Rule 0: start -> statement list, end marker; its body in push order is
  // (end marker, statement list).
  std::span<const std::int16_t> start = grammar_.ReversedBody(0);
  // Recover looks for this symbol on the stack and pushes it back when it is gone.
  statement_list_symbol_ = start.size() == 2 ? start[1] : 0;
}

void StatementParser::Trace(const std::string& text) const {
  if (Session::HasCurrent()) Session::Current().Log(LogLevel::Note, text);
}

// Finds the statement by address: tokens of one statement lie next to each other in a vector, so a
// token belongs to it when it lies between the first and the last. The token vectors must not be
// reallocated while such pointers are in use.
const ParsedSourceStatement* StatementParser::StatementHolding(const SourceToken* at) const {
  if (at == nullptr) return nullptr;
  for (const ParsedSourceStatement& statement : session_.statements()) {
    if (statement.tokens.empty()) continue;
    // std::less_equal orders pointers into different arrays as well.
    const std::less_equal<const SourceToken*> before;
    if (before(&statement.tokens.front(), at) && before(at, &statement.tokens.back())) return &statement;
  }
  return nullptr;
}

// Logs an error with the best place known: the token's line and column, else the statement's line,
// else the bare message. The error is counted even when there is no current session to log it.
void StatementParser::Report(const SourceToken* at, const std::string& message) {
  std::ostringstream text;
  const bool in_statement = statement_ >= 0 && statement_ < static_cast<int>(session_.statements().size());
  // An error found once every statement is read (the BY order of the data,
  // say) names the statement that holds its token.
  const ParsedSourceStatement* statement = in_statement
                                               ? &session_.statements()[static_cast<std::size_t>(statement_)]
                                               : StatementHolding(at);
  const std::string keyword = statement != nullptr ? StatementKeyword(*statement) : std::string();
  // "Line 1, column 28, CLASS statement: ..." names the place and the statement.
  const std::string of_statement = keyword.empty() ? std::string() : ", " + keyword + " statement";
  if (at != nullptr) {
    text << "Line " << at->line << ", column " << at->column << of_statement << ": " << message;
  } else if (statement != nullptr) {
    text << "Line " << statement->line << of_statement << ": " << message;
  } else {
    text << message;
  }
  if (Session::HasCurrent()) Session::Current().Log(LogLevel::Error, text.str());
  // A code that is already set is kept, so the first cause of failure is the one the caller sees.
  if (context_->error_code == 0) context_->error_code = nuv::kParserErrorCode;
  ++errors_;
}

// Turns a token into a terminal number of the grammar, where 0 means the grammar has no such
// token. The answer for a word depends on the stack, so it must be asked just before the token is
// fed and not for several tokens ahead.
int StatementParser::Classify(const HostTokenNode& node) const {
  const SourceToken& token = *node.token;
  const std::string_view text(node.text, node.length);
  switch (token.kind) {
    case SourceTokenKind::EndOfStatement:
      return nuv::token_class::kEndOfStatement;
    case SourceTokenKind::Word: {
      const int keyword = grammar_.FindKeyword(text);
      // A word that is a keyword elsewhere, say an option name used as a variable, falls through
      // to a plain name when the stack cannot take the keyword here.
      if (keyword != 0 && grammar_.Accepts(stack_, keyword)) return keyword;
      return nuv::token_class::kName;
    }
    case SourceTokenKind::Integer:
      return nuv::token_class::kInteger;
    case SourceTokenKind::Real:
      return nuv::token_class::kNumber;
    case SourceTokenKind::QuotedString:
      return nuv::token_class::kQuotedString;
    case SourceTokenKind::NameLiteral:
      return nuv::token_class::kNameLiteral;
    case SourceTokenKind::Date:
      return nuv::token_class::kDate;
    case SourceTokenKind::Time:
      return nuv::token_class::kTime;
    case SourceTokenKind::DateTime:
      return nuv::token_class::kDateTime;
    case SourceTokenKind::Missing:
      return nuv::token_class::kMissing;
    case SourceTokenKind::Compound:
      return nuv::token_class::kCompoundName;
    case SourceTokenKind::Format:
      return nuv::token_class::kFormat;
    case SourceTokenKind::Punct:
      return grammar_.FindKeyword(text);
    case SourceTokenKind::Invalid:
      return 0;
  }
  return 0;
}

// Returns false only for a start-chain action outside the first statement, which has been reported
// by then; Feed passes the failure on without a second message.
bool StatementParser::PerformAction(int action) {
  const ActionView view = grammar_.Action(action);
  if ((trace_mask_ & nuv::kSemanticTrace) != 0) {
    std::ostringstream text;
    text << "SEM: action " << action << ": kind " << view.kind;
    for (int a : view.arguments) text << " " << a;
    Trace(text.str());
  }
  if (view.kind == kStartChainKind) {
    if (statement_ != 0) {
      Report(last_matched_ != nullptr ? last_matched_->token : nullptr,
             "The procedure is named only in the PROC statement, the first statement of the step.");
      return false;
    }
    chain_started_ = true;
  }
  if (view.kind < kFirstModuleKind) {
    builder_.Perform(view.kind, view.arguments, last_matched_);
    return true;
  }
  // The builder must hear of the action before the hook runs, because a list that is still empty
  // changes owner at this point.
  builder_.ModuleActionPerformed();
  nuv::GrammarAction record{};
  record.kind = static_cast<std::uint16_t>(view.kind);
  // The record has a fixed number of argument places; arguments beyond them are dropped rather
  // than written past its end.
  const std::size_t count = std::min<std::size_t>(view.arguments.size(), std::size(record.args));
  record.arg_count = static_cast<std::uint16_t>(count);
  for (std::size_t i = 0; i < count; ++i) record.args[i] = static_cast<std::uint16_t>(view.arguments[i]);
  auto hook = reinterpret_cast<nuv::GrammarActionHook>(context_->action_hook);
  if (hook != nullptr) {
    // An action can come before any token of the statement has matched. The hook then gets the
    // session's first node instead of null.
    HostTokenNode* node = last_matched_ != nullptr ? last_matched_ : session_.FirstNode();
    hook(&state_, AsModuleNode(node), &record);
  }
  return true;
}

std::string StatementParser::DescribeFound(int terminal, const HostTokenNode* node) const {
  if (node == nullptr) return "the end of the step";
  const SourceToken& token = *node->token;
  if (token.kind == SourceTokenKind::EndOfStatement) return "the end of the statement";
  std::string found = "\"" + Excerpt(node->written) + "\"";
  if (token.kind == SourceTokenKind::Invalid)
    found += std::string(" (") + token.problem + ")";
  else if (terminal == 0)
    found += " (not part of the language)";
  return found;
}

// Words the list of expected terminals for a message. Hidden spellings are used only when there is
// nothing else to show, so the message does not end up empty.
std::string StatementParser::DescribeExpected(const std::vector<int>& expected) const {
  std::vector<std::string> visible;
  std::vector<std::string> hidden;
  const bool number = std::find(expected.begin(), expected.end(), nuv::token_class::kNumber) !=
                      expected.end();
  for (int t : expected) {
    if (t <= nuv::kTokenClassCount) {
      // "a number" stands for both classes when both are possible, so the integer is not listed
      // beside it.
      if (t == nuv::token_class::kInteger && number) continue;
      visible.emplace_back(TokenClassDescription(t));
    } else if (t == grammar_.end_marker()) {
      visible.emplace_back("the end of the step");
    } else {
      std::string_view spelling = grammar_.Spelling(t);
      // A spelling that ends in "$" is hidden, except a lone "$" and three-character spellings
      // that also start with "$".
      const bool is_hidden = spelling.size() > 1 && spelling.back() == '$' &&
                             !(spelling.size() == 3 && spelling.front() == '$');
      (is_hidden ? hidden : visible).push_back("\"" + grammar_.Visible(t) + "\"");
    }
  }
  if (visible.empty()) visible = hidden;
  std::ostringstream text;
  const std::size_t shown = std::min(visible.size(), kMostExpectedShown);
  for (std::size_t i = 0; i < shown; ++i) {
    // Two entries read "A or B". With 20 entries the "or" is not reached here, since only 16 are
    // shown; the line after the loop then adds "or one of 4 more".
    if (i > 0) text << (i + 1 == visible.size() ? " or " : ", ");
    text << visible[i];
  }
  if (shown < visible.size()) text << " or one of " << visible.size() - shown << " more";
  return text.str();
}

// Takes the stack as it was before the failing token, because Feed has already expanded part of
// the live one and the expected tokens would be too few.
void StatementParser::SyntaxError(int terminal, const HostTokenNode* node,
                                  const std::vector<std::int16_t>& stack) {
  // The count is raised after Feed returns, so 1 means that the second token failed right after a
  // first token read as a name.
  if (tokens_in_statement_ == 1 && statement_first_ != nullptr &&
      statement_first_terminal_ == nuv::token_class::kName) {
    // The first word was no statement keyword (it could only be a label).
    std::vector<int> statements;
    // Token classes and the end marker are left out, so that the message offers only words and
    // punctuation that can begin a statement.
    for (int t : grammar_.Expected(statement_stack_)) {
      if (t > nuv::kTokenClassCount && t != grammar_.end_marker()) statements.push_back(t);
    }
    Report(statement_first_->token,
           "Statement \"" +
               Excerpt(UpperText(std::string_view(statement_first_->text, statement_first_->length))) +
               "\" is not known here: expected a statement " + DescribeExpected(statements) + ".");
    return;
  }
  const std::vector<int> expected = grammar_.Expected(stack);
  std::string message = "Syntax error at " + DescribeFound(terminal, node) + ": expected ";
  message += expected.empty() ? "nothing more" : DescribeExpected(expected);
  message += ".";
  Report(node != nullptr ? node->token : nullptr, message);
}

// Works on the top of the stack until the token is matched: a negative entry is an action, a
// terminal must equal the token, and a nonterminal is replaced by the rule predicted for the
// token. It returns at the match, so actions left on top wait for the next token, which may belong
// to the next statement.
bool StatementParser::Feed(int terminal, HostTokenNode* node) {
  const std::vector<std::int16_t> before = stack_;
  if ((trace_mask_ & nuv::kSyntaxTrace) != 0 && node != nullptr) {
    std::ostringstream text;
    text << "SYN: line " << node->token->line << ", column " << node->token->column << ": \""
         << std::string_view(node->text, node->length) << "\" read as "
         << (terminal == 0 ? std::string("nothing known") : std::string(grammar_.Spelling(terminal)));
    Trace(text.str());
  }
  while (!stack_.empty()) {
    const int top = stack_.back();
    // Entry -3 performs action 3. It is popped first, so an action that fails is not met again
    // when parsing resumes.
    if (top < 0) {
      stack_.pop_back();
      if (!PerformAction(-top)) return false;
      continue;
    }
    if (grammar_.IsTerminal(top)) {
      // Terminal 0 matches nothing, so an unknown token ends in the syntax error below.
      if (top != terminal || terminal == 0) break;
      stack_.pop_back();
      if (node != nullptr) {
        // Actions that follow the token in the rule see it as the last matched one; those before
        // it have already run with the token before.
        last_matched_ = node;
        builder_.TokenMatched(node, terminal > nuv::kTokenClassCount);
      }
      return true;
    }
    const int nonterminal = grammar_.NonterminalOf(top);
    const int rule = terminal == 0 ? -1 : grammar_.Predict(nonterminal, terminal);
    if (rule < 0) break;
    if ((trace_mask_ & nuv::kSyntaxTrace) != 0) {
      Trace("SYN:   nonterminal " + std::to_string(nonterminal) + " takes rule " + std::to_string(rule));
    }
    stack_.pop_back();
    // Bodies are stored last symbol first. A rule A -> x y is held as (y, x), and pushing in that
    // order leaves x on top.
    for (std::int16_t symbol : grammar_.ReversedBody(rule)) stack_.push_back(symbol);
  }
  SyntaxError(terminal, node, before);
  return false;
}

// Drops the rest of the broken statement from the stack; actions among the dropped symbols are not
// performed. If the statement list itself is gone, it is put back above the end marker, so the
// next statement can be parsed as usual.
void StatementParser::Recover() {
  while (!stack_.empty() && stack_.back() != statement_list_symbol_ &&
         stack_.back() != grammar_.end_marker()) {
    stack_.pop_back();
  }
  if (stack_.empty() || stack_.back() == grammar_.end_marker()) {
    if (stack_.empty()) stack_.push_back(static_cast<std::int16_t>(grammar_.end_marker()));
    stack_.push_back(static_cast<std::int16_t>(statement_list_symbol_));
  }
}

// The order of calls around a statement matters: the current statement and message place are set
// first, then the statement hook runs, then the builder begins its record, and only then are
// tokens fed.
int StatementParser::Run() {
  session_.parsed = true;
  nuv::ParseRecordOf(context_) = session_.parse_record();
  stack_.assign(1, static_cast<std::int16_t>(grammar_.SymbolOfNonterminal(0)));
  auto& statements = session_.statements();
  for (std::size_t s = 0; s < statements.size(); ++s) {
    statement_ = static_cast<int>(s);
    session_.SetCurrent(statement_);
    // Catalogue messages the module issues while this statement is parsed
    // name it and its line.
    SetMessagePlace(StatementPlace(statements[s]));
    // Without this reset, an action before the statement's first match would be given a token of
    // the statement before.
    last_matched_ = nullptr;
    if (work_area_ != nullptr && work_area_->statement_hook != nullptr) work_area_->statement_hook();
    builder_.BeginStatement(statement_);
    ParsedSourceStatement& st = statements[s];
    std::size_t first = 0;
    // The word PROC is checked here and skipped, so the grammar starts at the procedure's name. If
    // it is absent the statement is not fed at all, the stack stays as it was, and the following
    // statements are still parsed.
    if (s == 0) {
      if (!st.tokens.empty() && st.tokens[0].kind == SourceTokenKind::Word &&
          UpperText(st.tokens[0].text) == "PROC") {
        first = 1;
      } else {
        Report(st.tokens.empty() ? nullptr : &st.tokens[0], "The step must begin with a PROC statement.");
        builder_.EndStatement();
        continue;
      }
    }
    bool ok = true;
    // Kept for SyntaxError, which may need to say what could have stood in place of the first
    // word.
    statement_stack_ = stack_;
    statement_first_ = first < st.tokens.size() ? &st.nodes[first] : nullptr;
    tokens_in_statement_ = 0;
    // The first token that fails ends the loop, so a statement gives at most one syntax error.
    for (std::size_t i = first; i < st.tokens.size() && ok; ++i) {
      HostTokenNode* node = &st.nodes[i];
      const int terminal = Classify(*node);
      if (i == first) statement_first_terminal_ = terminal;
      ok = Feed(terminal, node);
      ++tokens_in_statement_;
    }
    if (!ok) Recover();
    builder_.EndStatement();
    // Asked only when the statement parsed without error; otherwise its own message would be
    // followed by a second one about the same statement.
    if (s == 0 && ok && !chain_started_) {
      Report(st.tokens.size() > 1 ? &st.tokens[1] : nullptr,
             "The first statement must name the procedure: PROC name.");
    }
  }
  SetMessagePlace({});
  // An index past the last statement tells Report to find the statement from the token, since
  // messages from here on may concern any of them.
  statement_ = static_cast<int>(statements.size());
  session_.SetCurrent(statement_);
  last_matched_ = nullptr;
  // The end marker also brings out actions still waiting on the stack after the last token. The
  // builder settles its defaults after that, and the end hook runs last so that it finds them
  // settled.
  if (!Feed(grammar_.end_marker(), nullptr)) Recover();
  builder_.FinishStep();
  if (work_area_ != nullptr && work_area_->end_hook != nullptr) work_area_->end_hook();
  return errors_;
}

}  // namespace nuvhost
