/*
 * Cuts a program text into statements in one pass over its characters, tracking the current line
 * as it goes. Comments are handled before anything else, then blanks between statements, then
 * quoted texts, so a semicolon ends a statement only when none of these has consumed it. Problems
 * are appended to the caller's error list, and the statements completed before one are still
 * returned.
 */
#include "host/core/program_statement.h"

#include <cctype>

#include "host/core/session.h"

namespace nuvhost {

namespace {

// The cast matters because isspace is undefined for negative char values other than EOF.
bool IsStatementBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string TrimStatementText(const std::string& s) {
  std::size_t a = 0;
  while (a < s.size() && IsStatementBlank(s[a])) ++a;
  std::size_t b = s.size();
  while (b > a && IsStatementBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

std::string FirstWord(const std::string& statement) {
  std::size_t i = 0;
  while (i < statement.size() && IsStatementBlank(statement[i])) ++i;
  std::size_t j = i;
  // Stops at an equals sign, parenthesis or quote as well as a blank, so title"abc" gives TITLE. A
  // blank statement gives an empty word.
  while (j < statement.size() && !IsStatementBlank(statement[j]) && statement[j] != '=' &&
         statement[j] != '(' && statement[j] != '\'' && statement[j] != '"') {
    ++j;
  }
  return ToUpper(statement.substr(i, j - i));
}

std::vector<ProgramStatement> SplitStatements(const std::string& text, std::vector<ProgramError>& errors) {
  std::vector<ProgramStatement> statements;
  ProgramStatement current;
  bool started = false;
  int line = 1;
  int column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++column;
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const int start_line = line;
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) {
        errors.push_back({start_line, "A comment that starts here is never closed."});
        return statements;
      }
      // The comment becomes blanks, keeping its line breaks so that the
      // parser's line numbers stay those of the program.
      current.text += ' ';
      for (std::size_t k = i; k < end + 2; ++k) {
        if (text[k] == '\n') {
          ++line;
          column = 0;
          // Breaks before a statement starts are already counted in its line, so only those inside
          // one are kept in its text.
          if (started) current.text += '\n';
        }
      }
      i = end + 1;
      continue;
    }
    if (!started && IsStatementBlank(c)) {
      if (c == '\n') {
        ++line;
        column = 0;
      }
      continue;
    }
    if (!started) {
      started = true;
      current = ProgramStatement{};
      current.line = line;
      current.column = column;
      // A statement that begins with '*' is a comment up to its ';'.
      if (c == '*') {
        const std::size_t end = text.find(';', i);
        if (end == std::string::npos) {
          errors.push_back({line, "A comment statement that starts here has no ';'."});
          return statements;
        }
        for (std::size_t k = i; k < end; ++k) {
          if (text[k] == '\n') {
            ++line;
            column = 0;
          }
        }
        // Skips the semicolon too, so a comment statement yields no entry in the result.
        i = end;
        started = false;
        continue;
      }
    }
    if (c == '\'' || c == '"') {
      const int start_line = line;
      current.text += c;
      std::size_t k = i + 1;
      for (; k < text.size(); ++k) {
        // Copied unchanged, so semicolons and comment marks inside quotes have no effect, and a
        // doubled quote stays doubled in the text.
        current.text += text[k];
        if (text[k] == '\n') {
          ++line;
          column = 0;
        }
        if (text[k] == c) {
          // A doubled quote stands for one quote character.
          if (k + 1 < text.size() && text[k + 1] == c) {
            current.text += text[++k];
            continue;
          }
          break;
        }
      }
      if (k >= text.size()) {
        errors.push_back({start_line, "A quoted text that starts here is never closed."});
        return statements;
      }
      i = k;
      continue;
    }
    if (c == ';') {
      current.text = current.text;
      // A lone semicolon also gets here, so ;; adds two statements with empty text.
      statements.push_back(current);
      started = false;
      continue;
    }
    if (c == '\n') {
      ++line;
      column = 0;
    }
    current.text += c;
  }
  // Text left without a semicolon is reported at the line where it began and is not added to the
  // result.
  if (started && !TrimStatementText(current.text).empty()) {
    errors.push_back({current.line, "The last statement has no ';'."});
  }
  return statements;
}

}  // namespace nuvhost
