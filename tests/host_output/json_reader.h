/*
 * Turns JSON text into a tree of values that tests walk by key or index. ParseJson runs a
 * JsonParser over the text once: it descends recursively, with a single cursor that moves only
 * forward, and builds each JsonValue from its first character. Bad input that it detects ends in
 * an exception rather than a partial tree, and looking up an absent key or index throws too, so a
 * wrong expectation shows up as a failed test.
 */
#pragma once
// A small JSON reader for the tests: parses the host's JSON back so that the
// tests compare fields, not text.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozr_test {

// Needed because values and members contain each other. JsonValue can hold a vector of the still
// incomplete JsonMember, but the functions that loop over members must be defined after it is
// complete.
struct JsonMember;

// The type says which field counts; the others keep their defaults. The number is kept both
// converted and as written, so a test can tell 12 from 12.0.
struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string number_text;  // the number as written
  std::string string;
  std::vector<JsonValue> array;
  std::vector<JsonMember> object;  // in the order written

  bool is_null() const { return type == Type::Null; }
  const JsonValue& operator[](std::string_view key) const;
  bool has(std::string_view key) const;
  // Throws past the end, and also for a value that is no array, because its vector is empty.
  const JsonValue& operator[](std::size_t index) const { return array.at(index); }
  std::size_t size() const;
};

// One member of an object: its key and value (read as a pair).
struct JsonMember {
  std::string first;
  JsonValue second;
};

// Searches in written order, so the first of two equal keys wins. It throws on an absent key; ask
// has() first where a key is optional.
inline const JsonValue& JsonValue::operator[](std::string_view key) const {
  for (const auto& [name, value] : object) {
    if (name == key) return value;
  }
  throw std::out_of_range("no key " + std::string(key));
}

// Gives 0 for null, numbers, strings and booleans, whose object vector stays empty.
inline std::size_t JsonValue::size() const { return type == Type::Array ? array.size() : object.size(); }

inline bool JsonValue::has(std::string_view key) const {
  for (const auto& [name, value] : object) {
    if (name == key) return true;
  }
  return false;
}

// Holds only a view, so the text must outlive the parser; the values it returns own their strings.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  JsonValue ParseDocument() {
    JsonValue value = Parse();
    SkipBlanks();
    // Only blanks may follow the value: for "1 2" the cursor stops at 2 of 3 characters, and the
    // parse fails.
    if (pos_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  // Being noreturn, it lets callers use it as the end of a branch without returning a value.
  [[noreturn]] void Fail(const char* why) {
    throw std::runtime_error(std::string("JSON: ") + why + " at " + std::to_string(pos_));
  }
  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // Skips blanks even when it then returns false; only a match consumes the character itself.
  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail("unexpected character");
  }
  bool TakeWord(std::string_view word) {
    // Near the end of the text substr gives a shorter piece, which simply doesn't match.
    if (text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  std::string ParseString() {
    Expect('"');
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // The cast matters where char is signed: bytes of 0x80 and up would be negative and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) Fail("raw control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // The checked at() throws when the text ends right after a backslash.
      const char e = text_.at(pos_++);
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const unsigned code = static_cast<unsigned>(
              std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16));
          pos_ += 4;
          if (code >= 0x80) Fail("only ASCII escapes are expected");
          out.push_back(static_cast<char>(code));
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  JsonValue Parse() {
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("end of text");
    JsonValue value;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      value.type = JsonValue::Type::Object;
      // The empty object is settled first, so the loop can demand a member after each comma.
      // Arrays work alike: "[1,]" fails with "not a value".
      if (Take('}')) return value;
      do {
        SkipBlanks();
        std::string key = ParseString();
        Expect(':');
        value.object.push_back(JsonMember{std::move(key), Parse()});
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      value.type = JsonValue::Type::Array;
      if (Take(']')) return value;
      do {
        value.array.push_back(Parse());
      } while (Take(','));
      Expect(']');
    } else if (c == '"') {
      value.type = JsonValue::Type::String;
      // The opening quote is still unread here, since ParseString expects it itself.
      value.string = ParseString();
    } else if (TakeWord("null")) {
      value.type = JsonValue::Type::Null;
    } else if (TakeWord("true")) {
      value.type = JsonValue::Type::Bool;
      value.boolean = true;
    } else if (TakeWord("false")) {
      value.type = JsonValue::Type::Bool;
    } else {
      const std::size_t start = pos_;
      while (pos_ < text_.size() &&
             std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
        ++pos_;
      }
      if (start == pos_) Fail("not a value");
      value.type = JsonValue::Type::Number;
      value.number_text = std::string(text_.substr(start, pos_ - start));
      char* end = nullptr;
      // strtod needs a terminated string, which a view doesn't promise, so it reads the copy. If
      // end hasn't moved, as for a lone "-", nothing was converted.
      value.number = std::strtod(value.number_text.c_str(), &end);
      if (end == value.number_text.c_str()) Fail("bad number");
    }
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

inline JsonValue ParseJson(std::string_view text) { return JsonParser(text).ParseDocument(); }

}  // namespace ozr_test
