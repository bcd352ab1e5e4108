/*
 * Turns a step's source statements into tokens and linked nodes, and keeps the one session that
 * owns them. The constructor tokenizes the statements, chains their nodes in the arena and makes
 * the first statement current; SetCurrent then refreshes the single info record that the parse
 * record points to. The session sits in a static slot, made on demand or installed, and is dropped
 * by a callback at the end of the step. The remaining functions search the session's tokens to say
 * in a message where a statement or a misplaced keyword stands.
 */
#include "host/parser/parse_session.h"

#include <cctype>
#include <cstring>

#include "host/core/heap_pages.h"
#include "host/core/message_subjects.h"
#include "host/core/session.h"
#include "host/core/shown_text.h"
#include "host/core/step_source.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

constexpr std::size_t kLabelField = 8;
// With 16, the check in the constructor runs at statements 0, 16, 32 and so on.
constexpr std::size_t kStatementsPerHeapCheck = 16;

std::unique_ptr<ParseSession>& Slot() {
  static std::unique_ptr<ParseSession> session;
  return session;
}

std::string TrimmedRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

ParseSession::ParseSession(const std::vector<ProgramStatement>& statements) {
  statements_.reserve(statements.size());
  for (std::size_t s = 0; s < statements.size(); ++s) {
    ParsedSourceStatement parsed;
    parsed.text = TrimmedRight(statements[s].text);
    parsed.line = statements[s].line;
    parsed.column = statements[s].column;
    StatementTokens tokens = TokenizeStatement(parsed.text, parsed.line, parsed.column);
    parsed.tokens = std::move(tokens.tokens);
    // Moving the pointer leaves the characters where they are, so the views held by the tokens
    // stay valid.
    parsed.token_chars = std::move(tokens.chars);
    // Three tokens are the least a label can have, since the end of the statement counts as one:
    // "a:" alone gives the word, the colon and the end.
    if (parsed.tokens.size() >= 3 && parsed.tokens[1].kind == SourceTokenKind::Punct &&
        parsed.tokens[1].text == ":" && (parsed.tokens[0].kind == SourceTokenKind::Word)) {
      parsed.label = parsed.tokens[0].text;
    }
    statements_.push_back(std::move(parsed));
    // The tokens of a step's statements are held to its end.
    if (s % kStatementsPerHeapCheck == 0) FaultInNewHeapPages();
  }
  // Nodes last: the token vectors no longer move.
  for (std::size_t s = 0; s < statements_.size(); ++s) {
    ParsedSourceStatement& st = statements_[s];
    st.nodes = arena_.Make<HostTokenNode>(st.tokens.size());
    for (std::size_t i = 0; i < st.tokens.size(); ++i) {
      HostTokenNode& node = st.nodes[i];
      const SourceToken& token = st.tokens[i];
      // The node of the end-of-statement token closes the chain with a null next.
      node.next = i + 1 < st.tokens.size() ? &st.nodes[i + 1] : nullptr;
      node.written = token.text.data();
      const bool quoted = token.kind == SourceTokenKind::QuotedString;
      // A plain quoted string is handed over without its quotes and with doubled quotes made one;
      // other kinds, name and date literals included, keep their written form. The written field
      // has the source spelling in either case.
      node.text = quoted ? token.value.data() : token.text.data();
      node.length = static_cast<std::uint16_t>(quoted ? token.value.size() : token.text.size());
      node.token = &token;
    }
  }
  // The record points into this same object, so a copied session would refer to the original's
  // info; copying is deleted in the class.
  parse_record_.statement = &info_;
  SetCurrent(0);
}

// Rewrites info_ in place, so the pointer in the parse record stays good. An index outside the
// statements is still stored, but leaves a blank record, and FirstNode then returns null.
void ParseSession::SetCurrent(int index) {
  current_ = index;
  info_ = nuv::StatementInfoRecord{};
  std::memset(info_.label, ' ', sizeof info_.label);
  if (index < 0 || index >= static_cast<int>(statements_.size())) return;
  ParsedSourceStatement& st = statements_[static_cast<std::size_t>(index)];
  info_.source_line = st.line;
  if (!st.label.empty()) {
    info_.kind = nuv::kLabelledStatement;
    // The field is padded with blanks and has no terminator of its own; a label of ten characters
    // keeps its first eight.
    std::memcpy(info_.label, st.label.data(), std::min(st.label.size(), kLabelField));
  }
  // Each call takes a new arena block, so texts given out for earlier statements live as long as
  // the session. The length is 16 bits wide, hence the cap at 65535; the byte after the copied
  // text is already zero from the arena.
  auto* text = static_cast<nuv::CountedText*>(arena_.Allocate(sizeof(std::uint16_t) + st.text.size() + 1));
  text->length = static_cast<std::uint16_t>(std::min<std::size_t>(st.text.size(), 65535));
  std::memcpy(text->text, st.text.data(), text->length);
  info_.text = text;
}

HostTokenNode* ParseSession::FirstNode() {
  if (current_ < 0 || current_ >= static_cast<int>(statements_.size())) return nullptr;
  return statements_[static_cast<std::size_t>(current_)].nodes;
}

ParseSession* CurrentParseSession() {
  std::unique_ptr<ParseSession>& session = Slot();
  if (session == nullptr) {
    session = std::make_unique<ParseSession>(CurrentStepSource().statements);
    // Registered whenever a session is made, so that its nodes and arena do not outlive the step.
    if (Session::HasCurrent()) Session::Current().AtStepEnd([] { DropParseSession(); });
  }
  return session.get();
}

ParseSession* ExistingParseSession() { return Slot().get(); }

std::string StatementKeyword(const ParsedSourceStatement& statement) {
  // A label takes two tokens, its word and the colon: in "a: model y = x" the keyword is token 2.
  const std::size_t first = statement.label.empty() ? 0 : 2;
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  if (first >= statement.tokens.size() || statement.tokens[first].kind != SourceTokenKind::Word) return {};
  std::string keyword = upper(std::string(statement.tokens[first].text));
  // The procedure's name is added only when a word follows: "proc kestrel" gives "PROC KESTREL", a
  // bare "proc" gives "PROC".
  if (keyword == "PROC" && first + 1 < statement.tokens.size() &&
      statement.tokens[first + 1].kind == SourceTokenKind::Word) {
    keyword += " " + upper(std::string(statement.tokens[first + 1].text));
  }
  // A word of any length is read as a keyword; the log quotes it to a bound.
  return Excerpt(keyword);
}

std::string StatementPlace(const ParsedSourceStatement& statement) {
  const std::string keyword = StatementKeyword(statement);
  std::string place = "Line " + std::to_string(statement.line);
  if (!keyword.empty()) place += ", " + keyword + " statement";
  return place;
}

void InstallParseSession(std::unique_ptr<ParseSession> session) {
  // Replacing a session destroys the old one, and with it the nodes, records and arena blocks that
  // callers may still point to.
  Slot() = std::move(session);
  if (Session::HasCurrent()) Session::Current().AtStepEnd([] { DropParseSession(); });
}

// Resetting an empty slot does nothing, so more than one registered callback per step does no
// harm.
void DropParseSession() { Slot().reset(); }

// Returns the place of the first matching statement in source order, or an empty string when there
// is no session or no match. It never makes a session.
std::string PlaceOfStatementNaming(std::string_view keyword, std::string_view variable) {
  ParseSession* session = ExistingParseSession();
  if (session == nullptr) return {};
  for (const ParsedSourceStatement& statement : session->statements()) {
    const std::size_t first = statement.label.empty() ? 0 : 2;
    if (first >= statement.tokens.size() || !SameName(statement.tokens[first].text, keyword)) continue;
    for (std::size_t t = first + 1; t < statement.tokens.size(); ++t) {
      // Only plain words count, so the same name inside a quoted string or a name literal is
      // passed over.
      if (statement.tokens[t].kind == SourceTokenKind::Word && SameName(statement.tokens[t].text, variable)) {
        return StatementPlace(statement);
      }
    }
  }
  return {};
}

namespace {

// The words the program reader ends or begins a step at: written without
// the semicolon before them, they become part of the statement above.
constexpr std::string_view kStepWords[] = {"RUN", "QUIT", "PROC", "OPTIONS", "OPTION", "LIBNAME"};

bool IsStepWord(std::string_view word) {
  for (std::string_view step_word : kStepWords) {
    if (SameName(word, step_word)) return true;
  }
  return false;
}

std::string UpperWord(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

std::string StepWordReadAsVariableNote(std::string_view name) {
  if (!IsStepWord(name)) return {};
  const std::string word = UpperWord(name);
  return word + " is a statement keyword, read here as a variable: a semicolon may be missing before " +
         word + ".";
}

std::optional<StatementWordReadAsVariable> StepWordReadAsVariable(std::string_view keyword,
                                                                  std::string_view variable) {
  ParseSession* session = ExistingParseSession();
  if (session == nullptr || !IsStepWord(variable)) return std::nullopt;
  for (const ParsedSourceStatement& statement : session->statements()) {
    const std::size_t first = statement.label.empty() ? 0 : 2;
    if (first >= statement.tokens.size() || !SameName(statement.tokens[first].text, keyword)) continue;
    for (std::size_t t = first + 1; t < statement.tokens.size(); ++t) {
      const SourceToken& token = statement.tokens[t];
      if (token.kind != SourceTokenKind::Word || !SameName(token.text, variable)) continue;
      const std::string word = UpperWord(variable);
      StatementWordReadAsVariable misread;
      misread.place = "Line " + std::to_string(token.line);
      misread.explanation = word + " is a statement keyword, read here as a variable of the " +
                            StatementKeyword(statement) + " statement on line " +
                            std::to_string(statement.line) + ": a semicolon may be missing before " + word +
                            ".";
      return misread;
    }
  }
  return std::nullopt;
}

}  // namespace nuvhost
