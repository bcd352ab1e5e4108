/*
 * Splits the text of one statement into typed tokens with their values and source positions. A
 * Tokenizer walks the text once, choosing a reader by the first character and building draft
 * tokens that own their strings. TokenizeStatement then packs those strings into one character
 * block that the final tokens view, so the tokens are usable only while that block lives.
 * Malformed input does not stop the reading: it becomes an Invalid token with a problem text, and
 * the walk goes on to the closing end-of-statement token.
 */
#include "host/parser/source_tokens.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "host/datasets/value_text.h"
#include "interface/missing_values.h"

namespace nuvhost {

namespace {

// A token while its statement is read: its texts are built up a character
// at a time (a quoted string's doubled quotes made one), then packed.
struct DraftToken {
  SourceTokenKind kind = SourceTokenKind::Invalid;
  std::string text;
  std::string value;
  // Holds a numeric token's value, days since 1960 for a date, seconds for a time, and seconds
  // since the start of 1960 for a datetime.
  double number = 0;
  int line = 0;
  int column = 0;
  std::string problem;
};

// The cast matters: the character functions are undefined for negative char values, which bytes
// from 0x80 up can be.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Days from 1960-01-01 to y-m-d (proleptic Gregorian calendar).
long DaysFrom1960(long y, long m, long d) {
  auto days_from_civil = [](long yy, long mm, long dd) {
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before.
    yy -= mm <= 2 ? 1 : 0;
    // Subtracting 399 makes the division round down for a negative year: January of year 0 becomes
    // year -1, which lies in era -1 and not 0.
    const long era = (yy >= 0 ? yy : yy - 399) / 400;
    const long yoe = yy - era * 400;
    // Numbers the months from March as 0 to February as 11. For 1 January this gives (153 * 10 +
    // 2) / 5 + 0 = 306 days since 1 March.
    const long doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  // The inner count starts at 1970-01-01, where 1960-01-01 is -3653; subtracting it makes that day
  // 0 and the next day 1.
  return days_from_civil(y, m, d) - days_from_civil(1960, 1, 1);
}

bool ParseDate(std::string_view s, double* days) {
  // ddMONyy or ddMONyyyy
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // One or two day digits must be followed by at least five characters, three for the month and
  // two for the year.
  if (i == 0 || i > 2 || s.size() < i + 5) return false;
  const long day = std::strtol(std::string(s.substr(0, i)).c_str(), nullptr, 10);
  std::string month(s.substr(i, 3));
  for (char& c : month) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  long m = 0;
  for (std::size_t k = 0; k < kMonths.size(); ++k) {
    if (month == kMonths[k]) m = static_cast<long>(k) + 1;
  }
  std::string_view year_text = s.substr(i + 3);
  // An unknown month leaves m at 0 and is refused here, before m - 1 is used as an index.
  if (m == 0 || (year_text.size() != 2 && year_text.size() != 4)) return false;
  for (char c : year_text) {
    if (!IsDigit(c)) return false;
  }
  long year = std::strtol(std::string(year_text).c_str(), nullptr, 10);
  // Two-digit years cover 1920 to 2019: 19 is read as 2019 and 20 as 1920.
  if (year_text.size() == 2) year += year < 20 ? 2000 : 1900;
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day < 1 || day > kDays[static_cast<std::size_t>(m - 1)]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, so common years are sorted out here: 29 February passes
  // for 2000 but not for 1900.
  if (m == 2 && day == 29 && !leap) return false;
  *days = static_cast<double>(DaysFrom1960(year, m, day));
  return true;
}

// Writes the result only on success. "12:30:15.5" gives 43200 + 1800 + 15.5 = 45015.5 seconds.
// Hours are limited by their two characters and not by 24, so "30:00" is accepted.
bool ParseTime(std::string_view s, double* seconds) {
  // hh:mm or hh:mm:ss[.fff]
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  std::string text(s);
  char* end = nullptr;
  const long h = std::strtol(text.c_str(), &end, 10);
  // The hour must end exactly at the colon, which refuses text such as "1x:30".
  if (end != text.c_str() + colon) return false;
  std::size_t second_colon = s.find(':', colon + 1);
  std::string_view minute_text = s.substr(
      colon + 1, second_colon == std::string_view::npos ? std::string_view::npos : second_colon - colon - 1);
  if (minute_text.empty() || minute_text.size() > 2) return false;
  for (char c : minute_text) {
    if (!IsDigit(c)) return false;
  }
  const long m = std::strtol(std::string(minute_text).c_str(), nullptr, 10);
  double sec = 0;
  if (second_colon != std::string_view::npos) {
    std::string sec_text(s.substr(second_colon + 1));
    if (sec_text.empty()) return false;
    char* sec_end = nullptr;
    sec = std::strtod(sec_text.c_str(), &sec_end);
    // The whole remainder has to be a number, and 60 itself is already out of range.
    if (*sec_end != '\0' || sec < 0 || sec >= 60) return false;
  }
  if (h < 0 || m < 0 || m > 59) return false;
  *seconds = static_cast<double>(h) * 3600.0 + static_cast<double>(m) * 60.0 + sec;
  return true;
}

class Tokenizer {
 public:
  Tokenizer(std::string_view text, int line, int column) : text_(text), line_(line), column_(column) {}

  // Each reader consumes at least one character, so the loop ends. The closing token is added even
  // for empty text, so the result always has a last token to stop at.
  std::vector<DraftToken> Run() {
    std::vector<DraftToken> tokens;
    while (true) {
      SkipBlanks();
      if (pos_ >= text_.size()) break;
      tokens.push_back(Next());
    }
    DraftToken end;
    end.kind = SourceTokenKind::EndOfStatement;
    end.text = ";";
    end.line = line_;
    end.column = column_;
    tokens.push_back(std::move(end));
    return tokens;
  }

 private:
  // Reading past the end gives a NUL, which lets the readers look one or two characters ahead
  // without checking the length.
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  // The one place where pos_ moves, which keeps line and column in step with it. A newline starts
  // the next line at column 1, also inside a quoted string.
  void Advance(std::size_t n) {
    for (std::size_t k = 0; k < n && pos_ < text_.size(); ++k) {
      if (text_[pos_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
      ++pos_;
    }
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) Advance(1);
  }

  DraftToken Start() const {
    DraftToken t;
    t.line = line_;
    t.column = column_;
    return t;
  }
  void Finish(DraftToken& t, std::size_t start) { t.text = std::string(text_.substr(start, pos_ - start)); }

  // The order decides about a leading dot: ".5" is a number, while a dot without a digit after it
  // is a missing value.
  DraftToken Next() {
    const char c = text_[pos_];
    if (c == '\'' || c == '"') return Quoted();
    if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) return Number();
    if (c == '.') return MissingValue();
    if (IsNameStart(c)) return Word();
    return Punctuation();
  }

  DraftToken Quoted() {
    DraftToken t = Start();
    const std::size_t start = pos_;
    const char quote = text_[pos_];
    Advance(1);
    bool closed = false;
    while (pos_ < text_.size()) {
      if (text_[pos_] == quote) {
        // A doubled quote stands for one quote character: 'it''s' gives the value it's and does
        // not end there.
        if (At(pos_ + 1) == quote) {
          t.value += quote;
          Advance(2);
          continue;
        }
        Advance(1);
        closed = true;
        break;
      }
      t.value += text_[pos_];
      Advance(1);
    }
    if (!closed) {
      // Without a closing quote, the token has swallowed the rest of the statement.
      Finish(t, start);
      t.kind = SourceTokenKind::Invalid;
      t.problem = "the quoted text is not closed";
      return t;
    }
    t.kind = SourceTokenKind::QuotedString;
    // A suffix right after the closing quote makes a literal.
    std::size_t suffix_end = pos_;
    while (suffix_end < text_.size() && IsNameChar(text_[suffix_end])) ++suffix_end;
    // The suffix is the whole run of name characters, so 'abc'dx is refused as a unit and not read
    // as a date followed by a word.
    std::string suffix(text_.substr(pos_, suffix_end - pos_));
    for (char& ch : suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!suffix.empty()) {
      Advance(suffix_end - pos_);
      if (suffix == "N") {
        t.kind = SourceTokenKind::NameLiteral;
      } else if (suffix == "D" && ParseDate(t.value, &t.number)) {
        t.kind = SourceTokenKind::Date;
      } else if (suffix == "T" && ParseTime(t.value, &t.number)) {
        t.kind = SourceTokenKind::Time;
      } else if (suffix == "DT") {
        double days = 0;
        double seconds = 0;
        // The first colon separates date and time, the later ones belong to the time:
        // '02JAN1960:00:01:00'dt gives 1 * 86400 + 60 = 86460.
        const std::size_t colon = t.value.find(':');
        if (colon != std::string::npos && ParseDate(std::string_view(t.value).substr(0, colon), &days) &&
            ParseTime(std::string_view(t.value).substr(colon + 1), &seconds)) {
          t.kind = SourceTokenKind::DateTime;
          t.number = days * 86400.0 + seconds;
        } else {
          t.kind = SourceTokenKind::Invalid;
          t.problem = "the datetime literal is not valid";
        }
      } else {
        t.kind = SourceTokenKind::Invalid;
        // A D or T suffix whose text failed to parse ends up here too, and gets its own message.
        t.problem = suffix == "D" || suffix == "T" ? "the date or time literal is not valid"
                                                   : "a quoted text cannot be followed by " + suffix;
      }
    }
    Finish(t, start);
    return t;
  }

  DraftToken Number() {
    DraftToken t = Start();
    const std::size_t start = pos_;
    bool real = false;
    std::size_t end = pos_;
    while (IsDigit(At(end))) ++end;
    // The dot is left alone when a name could start after it; "1.5" and "1." are both taken whole
    // as reals.
    if (At(end) == '.' && !IsNameStart(At(end + 1))) {
      real = true;
      ++end;
      while (IsDigit(At(end))) ++end;
    }
    // An exponent counts only if a digit follows, after an optional sign. In "3e" the number is
    // the integer 3 and the e is read next as a word.
    if ((At(end) == 'E' || At(end) == 'e') &&
        (IsDigit(At(end + 1)) || ((At(end + 1) == '+' || At(end + 1) == '-') && IsDigit(At(end + 2))))) {
      real = true;
      end += 2;
      while (IsDigit(At(end))) ++end;
    }
    Advance(end - pos_);
    Finish(t, start);
    t.kind = real ? SourceTokenKind::Real : SourceTokenKind::Integer;
    t.number = std::strtod(t.text.c_str(), nullptr);
    // A literal beyond the range of double, such as 1E999, comes back from strtod as infinity.
    if (!std::isfinite(t.number)) {
      t.kind = SourceTokenKind::Invalid;
      t.problem = "the number is too large";
    }
    return t;
  }

  DraftToken MissingValue() {
    DraftToken t = Start();
    const std::size_t start = pos_;
    std::size_t end = pos_ + 1;
    const char next = At(end);
    int tag = 0;
    // A single letter or underscore after the dot is a tag, as in ".a"; in ".ab" the dot stands
    // alone as an ordinary missing value and "ab" becomes a word.
    if ((std::isalpha(static_cast<unsigned char>(next)) || next == '_') && !IsNameChar(At(end + 1))) {
      tag = next;
      ++end;
    }
    Advance(end - pos_);
    Finish(t, start);
    t.kind = SourceTokenKind::Missing;
    t.number = nuv::MissingValue(tag == 0 ? nuv::kOrdinaryMissingCode : static_cast<char>(std::toupper(tag)));
    return t;
  }

  DraftToken Word() {
    DraftToken t = Start();
    const std::size_t start = pos_;
    std::size_t end = pos_;
    while (IsNameChar(At(end))) ++end;
    // A trailing "$" stays in the word's text; OptionAsWritten removes it again for messages.
    if (At(end) == '$') {
      ++end;
      Advance(end - pos_);
      Finish(t, start);
      t.kind = SourceTokenKind::Word;
      return t;
    }
    if (At(end) == '.') {
      // What follows the dot tells the two forms apart: "lib.member" is a compound name, while
      // "date9." and "best12.3" are formats.
      if (IsNameStart(At(end + 1))) {
        // lib.member
        std::size_t second = end + 1;
        while (IsNameChar(At(second))) ++second;
        Advance(second - pos_);
        Finish(t, start);
        t.kind = SourceTokenKind::Compound;
        return t;
      }
      // A format: name. or name12. or name12.3
      std::size_t format_end = end + 1;
      while (IsDigit(At(format_end))) ++format_end;
      Advance(format_end - pos_);
      Finish(t, start);
      t.kind = SourceTokenKind::Format;
      return t;
    }
    Advance(end - pos_);
    Finish(t, start);
    t.kind = SourceTokenKind::Word;
    return t;
  }

  DraftToken Punctuation() {
    DraftToken t = Start();
    const std::size_t start = pos_;
    const char c = text_[pos_];
    const char next = At(pos_ + 1);
    std::size_t length = 1;
    // Only <=, >=, ^= and ~= are joined; another pair such as "<>" arrives as two tokens.
    if ((c == '<' || c == '>' || c == '^' || c == '~') && next == '=') length = 2;
    Advance(length);
    Finish(t, start);
    t.kind = SourceTokenKind::Punct;
    // Works byte by byte, so a multibyte character that reaches this point gives one Invalid token
    // per byte.
    if (static_cast<unsigned char>(c) >= 0x80 || std::iscntrl(static_cast<unsigned char>(c))) {
      t.kind = SourceTokenKind::Invalid;
      t.problem = "the character is not part of the language";
    }
    return t;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_;
  int column_;
};

}  // namespace

StatementTokens TokenizeStatement(std::string_view text, int line, int column) {
  const std::vector<DraftToken> drafts = Tokenizer(text, line, column).Run();
  // All texts of the statement in one block, each NUL-terminated; an empty
  // value (all but quoted strings and literals) is the NUL after the text.
  std::size_t size = 0;
  for (const DraftToken& draft : drafts) {
    size += draft.text.size() + 1;
    // This count must match the copies made below, terminators included, or the block would be too
    // small for them.
    if (!draft.value.empty()) size += draft.value.size() + 1;
    if (!draft.problem.empty()) size += draft.problem.size() + 1;
  }
  StatementTokens packed;
  packed.chars = std::make_unique<char[]>(size);
  packed.tokens.reserve(drafts.size());
  char* free = packed.chars.get();
  auto copy = [&free](const std::string& from) {
    const std::string_view view(std::char_traits<char>::copy(free, from.data(), from.size()), from.size());
    free[from.size()] = '\0';
    free += from.size() + 1;
    return view;
  };
  for (const DraftToken& draft : drafts) {
    SourceToken& token = packed.tokens.emplace_back();
    token.kind = draft.kind;
    token.line = draft.line;
    token.column = draft.column;
    token.number = draft.number;
    token.text = copy(draft.text);
    // The empty view still points at a terminator within the block, so its data can be read as an
    // empty C string.
    token.value = draft.value.empty() ? std::string_view(token.text.data() + token.text.size(), 0)
                                      : copy(draft.value);
    if (!draft.problem.empty()) token.problem = copy(draft.problem).data();
  }
  return packed;
}

const char* SourceTokenKindName(SourceTokenKind kind) {
  switch (kind) {
    case SourceTokenKind::Word:
      return "word";
    case SourceTokenKind::Integer:
      return "integer";
    case SourceTokenKind::Real:
      return "number";
    case SourceTokenKind::QuotedString:
      return "quoted string";
    case SourceTokenKind::NameLiteral:
      return "name literal";
    case SourceTokenKind::Date:
      return "date";
    case SourceTokenKind::Time:
      return "time";
    case SourceTokenKind::DateTime:
      return "datetime";
    case SourceTokenKind::Missing:
      return "missing value";
    case SourceTokenKind::Compound:
      return "compound name";
    case SourceTokenKind::Format:
      return "format";
    case SourceTokenKind::Punct:
      return "punctuation";
    case SourceTokenKind::EndOfStatement:
      return "end of statement";
    case SourceTokenKind::Invalid:
      return "invalid";
  }
  // Reached for a value outside the enumerators, which a switch without a default lets through.
  return "invalid";
}

}  // namespace nuvhost
