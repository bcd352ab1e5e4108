/*
 * Turns a grammar source file into a GrammarSource, a list of rule templates plus an index from
 * rule name to position. ReadGrammar loads the text, passes it through SpliceVarianceProcesses and
 * hands the result to a Lexer, from which a recursive-descent Reader pulls one token at a time.
 * The Reader holds a single token of look-ahead, so each read method starts on the first token of
 * its construct and leaves the token after it in place. Malformed input is reported by throwing
 * GrammarError, and nothing is returned in that case. The two name tables at the top are shared
 * with the code that builds the parse tables.
 */
#include "tools/grammar/grammar_reader.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "tools/grammar/process_alternatives.h"

namespace grammargen {

// A name's position decides its keyword number, position plus one, so ENDJB is 1, NAMEX 2 and
// MISSING 11. Reordering or inserting names shifts every later number, including the value-class
// bounds that the table builder keeps as constants.
const std::vector<std::string>& TokenClassNames() {
  static const std::vector<std::string> names = {
      "ENDJB",     "NAMEX",     "QS",        "INT",       "NBR",      "COMPOUND", "FMT",
      "DATE",      "TIME",      "DATETIME",  "MISSING",   "VLITERAL", "CATNAME",  "NUVDS",
      "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};
  return names;
}

// Returns -1 for a name that is not listed, which callers must test for. Kinds without a name here
// can still be written in a grammar as a plain number.
int ActionKindByName(const std::string& name) {
  static const std::map<std::string, int> kinds = {{"start_chain", 1},
                                                   {"continue_proc", 2},
                                                   {"statement", 3},
                                                   {"end", 4},
                                                   {"bit", 5},
                                                   {"slot", 6},
                                                   {"append", 7},
                                                   {"list", 8},
                                                   {"item", 9},
                                                   {"form", 10},
                                                   {"dataset", 15},
                                                   {"name", 16},
                                                   {"open", 17},
                                                   {"default_dataset", 18},
                                                   {"number_item", 19},
                                                   {"range", 20},
                                                   {"whole", 21},
                                                   {"code", 22},
                                                   {"label", 23},
                                                   {"append_const", 24},
                                                   {"name_end", 25},
                                                   {"name_begin", 26},
                                                   {"by", 29},
                                                   {"mode", 30},
                                                   {"pdl", 31},
                                                   {"set", 33},
                                                   {"dataset_paren", 36},
                                                   {"effect", 39},
                                                   {"plots", 62}};
  auto it = kinds.find(name);
  if (it == kinds.end()) return -1;
  return it->second;
}

namespace {

// A default-constructed token has kind End and empty text, which is what the lexer returns once
// the input is used up. Numbers stay as text here; conversion is left to the Reader.
struct Token {
  enum class Kind { Identifier, Keyword, Parameter, Action, Punct, Number, End };
  Kind kind = Kind::End;
  std::string text;
  std::string name;  // Number only: NAME of NAME=number
  int line = 0;
  bool spaced = false;  // blanks or a comment before it
};

// Cuts the text into tokens on demand and keeps the current line for messages. It has no way to
// step back, so the Reader must keep whatever token it has not yet dealt with.
class Lexer {
 public:
  Lexer(std::string text, std::string file) : text_(std::move(text)), file_(std::move(file)) {}

  // The first character alone picks the token kind. The line is taken after blanks and comments
  // are skipped, so it is the line the token starts on, not the one where the previous token
  // ended.
  Token Next() {
    std::size_t before = pos_;
    SkipSpace();
    Token token;
    token.line = line_;
    token.spaced = pos_ != before;
    if (pos_ >= text_.size()) return token;
    char c = text_[pos_];
    if (c == '"') {
      std::size_t end = text_.find('"', pos_ + 1);
      // The closing quote directly after the opening one would give an empty spelling, so it is
      // refused together with a missing quote.
      if (end == std::string::npos || end == pos_ + 1) Fail("unterminated or empty keyword");
      token.kind = Token::Kind::Keyword;
      token.text = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return token;
    }
    if (c == '<') {
      // The first > closes the action, whatever stands before it, so an action's text cannot
      // contain that character. The words inside are taken apart later, by ReadAction.
      std::size_t end = text_.find('>', pos_ + 1);
      if (end == std::string::npos) Fail("unterminated action");
      token.kind = Token::Kind::Action;
      token.text = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return token;
    }
    if (c == '%') {
      ++pos_;
      token.kind = Token::Kind::Parameter;
      token.text = ReadWord();
      if (token.text.empty()) Fail("parameter name expected after %");
      return token;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      token.kind = Token::Kind::Identifier;
      token.text = ReadWord();
      // NAME=number: a named template argument.
      if (pos_ < text_.size() && text_[pos_] == '=') {
        // The = must touch the name: WIDTH=-3 becomes one Number token with name WIDTH and text
        // -3, while in WIDTH =3 the name ends as an Identifier and the lone = is then refused as
        // an unexpected character.
        ++pos_;
        token.kind = Token::Kind::Number;
        token.name = token.text;
        token.text = ReadNumber();
      }
      return token;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      token.kind = Token::Kind::Number;
      token.text = ReadNumber();
      return token;
    }
    if (std::string(":;|()[]*+,").find(c) != std::string::npos) {
      token.kind = Token::Kind::Punct;
      token.text = std::string(1, c);
      ++pos_;
      return token;
    }
    Fail(std::string("unexpected character '") + c + "'");
  }

  // Reports the line the lexer has reached. When the Reader calls this, that is the line of its
  // look-ahead token, since line_ moves only while blanks are skipped ahead of a token.
  [[noreturn]] void Fail(const std::string& what) const {
    throw GrammarError(file_ + ":" + std::to_string(line_) + ": " + what);
  }

 private:
  // A # comment is skipped up to its newline but not past it, so that the next turn of the loop
  // sees the newline and counts the line.
  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  // Accepts an optional minus sign and digits, and fails when no digit follows. It does not check
  // the range, because the text is returned unconverted.
  std::string ReadNumber() {
    std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    std::string number = text_.substr(start, pos_ - start);
    if (number.empty() || number == "-") Fail("number expected");
    return number;
  }
  // May return an empty string, and lets a word begin with a digit; callers that care must check,
  // as the % case does for empty names.
  std::string ReadWord() {
    std::size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  std::string text_;
  std::string file_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// Option names are written in capitals, digits and underscores.
bool IsOptionName(const std::string& name) {
  // The first character must be a capital letter, so A1_B passes while _A, 1A and the empty string
  // do not.
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
        c != '_') {
      return false;
    }
  }
  return true;
}

bool IsTokenClass(const std::string& name) {
  for (const auto& c : TokenClassNames()) {
    if (c == name) return true;
  }
  return false;
}

// Recursive-descent parser over the lexer's tokens. It keeps references to the lexer and the
// result, so both must outlive it, and the constructor already reads the first token into
// current_.
class Reader {
 public:
  Reader(Lexer& lexer, GrammarSource& source) : lexer_(lexer), source_(source) { Advance(); }

  void ReadAll() {
    while (current_.kind != Token::Kind::End) ReadRule();
    if (source_.rules.empty()) lexer_.Fail("the grammar has no rules");
  }

 private:
  void Advance() { current_ = lexer_.Next(); }
  bool IsPunct(const char* p) const { return current_.kind == Token::Kind::Punct && current_.text == p; }
  // Checks the look-ahead token and steps over it. Use it only for punctuation that is mandatory
  // at that point; optional punctuation is tested with IsPunct first.
  void Expect(const char* p) {
    if (!IsPunct(p)) lexer_.Fail(std::string("'") + p + "' expected, found '" + current_.text + "'");
    Advance();
  }

  // Reads name, optional (%a, %b) parameter list, colon, alternatives and semicolon. The rule is
  // stored only once it has been read completely.
  void ReadRule() {
    // A token class name cannot name a rule: ReadPrimary takes such a name as a TokenClass
    // wherever it is used, so the rule could never be referred to.
    if (current_.kind != Token::Kind::Identifier || IsTokenClass(current_.text)) {
      lexer_.Fail("rule name expected, found '" + current_.text + "'");
    }
    RuleTemplate rule;
    rule.name = current_.text;
    rule.line = current_.line;
    Advance();
    if (IsPunct("(")) {
      Advance();
      while (true) {
        // A parenthesis after the rule name must hold at least one parameter; an empty pair fails
        // here.
        if (current_.kind != Token::Kind::Parameter) lexer_.Fail("parameter expected");
        rule.parameters.push_back(current_.text);
        Advance();
        if (IsPunct(")")) break;
        Expect(",");
      }
      Advance();
    }
    Expect(":");
    rule.alternatives = ReadAlternatives();
    Expect(";");
    if (source_.index.count(rule.name) != 0) lexer_.Fail("rule '" + rule.name + "' defined twice");
    // The size before the push is the position the rule is about to get, so the first rule has
    // index 0. This line also has to come before the move, which gives up the rule's name.
    source_.index[rule.name] = source_.rules.size();
    source_.rules.push_back(std::move(rule));
  }

  // Returns at least one sequence, possibly an empty one. It stops at the first token that is not
  // a bar and leaves the check of the closing token to the caller.
  std::vector<Sequence> ReadAlternatives() {
    std::vector<Sequence> alternatives;
    alternatives.push_back(ReadSequence());
    while (IsPunct("|")) {
      Advance();
      alternatives.push_back(ReadSequence());
    }
    return alternatives;
  }

  // Stops in front of a bar, semicolon, closing bracket or the end of input without consuming it.
  // An empty sequence is legal and stands for an alternative that derives nothing, so "a | ;"
  // yields two alternatives, the second empty.
  Sequence ReadSequence() {
    Sequence sequence;
    while (true) {
      if (current_.kind == Token::Kind::End) break;
      if (IsPunct("|") || IsPunct(";") || IsPunct(")") || IsPunct("]")) break;
      Element element = ReadPrimary();
      // A * or + wraps just the element before it, as the single alternative of a new repeat
      // element. Only one such sign is taken: in a** the second star reaches ReadPrimary, which
      // refuses it.
      if (IsPunct("*") || IsPunct("+")) {
        Element repeat;
        repeat.kind = IsPunct("*") ? Element::Kind::Repeat : Element::Kind::RepeatOnce;
        repeat.line = current_.line;
        repeat.alternatives.push_back(Sequence{std::move(element)});
        element = std::move(repeat);
        Advance();
      }
      sequence.push_back(std::move(element));
    }
    return sequence;
  }

  // Reads one argument of a template call, either a number, optionally named, or a parameter of
  // the enclosing rule. Whether that parameter is declared is not checked here.
  ActionArgument ReadArgument() {
    ActionArgument argument;
    if (current_.kind == Token::Kind::Parameter) {
      argument.is_parameter = true;
      argument.parameter = current_.text;
    } else if (current_.kind == Token::Kind::Number) {
      argument.value = std::stoi(current_.text);
      argument.name = current_.name;
      if (!argument.name.empty() && !IsOptionName(argument.name)) {
        lexer_.Fail("bad option name '" + argument.name + "'");
      }
    } else {
      lexer_.Fail("number or parameter expected, found '" + current_.text + "'");
    }
    Advance();
    return argument;
  }

  // Splits the text between the angle brackets at blanks. The first word gives the kind, by name
  // or number, and the rest are defaults or arguments in any mixture; defaults go to their own
  // list and do not take up an argument position.
  Element ReadAction() {
    Element element;
    element.kind = Element::Kind::Action;
    element.line = current_.line;
    std::istringstream words(current_.text);
    std::string word;
    words >> word;
    if (word.empty()) lexer_.Fail("empty action");
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
      element.action_kind = std::stoi(word);
    } else {
      element.action_kind = ActionKindByName(word);
      if (element.action_kind < 0) lexer_.Fail("unknown action '" + word + "'");
    }
    // Kinds run from 1 to 255. Names have already been resolved, so this mainly catches numbers
    // written directly, such as 0 or 300.
    if (element.action_kind <= 0 || element.action_kind > 255) lexer_.Fail("bad action kind");
    while (words >> word) {
      if (word == "default") {
        // <set SLOT=n NAME=v default>: the value this action writes is the
        // option's default.
        if (element.action_kind != ActionKindByName("set")) {
          lexer_.Fail("a bare default belongs on a <set> action (write default=value on a <slot>)");
        }
        // Empty context and value mark the bare form; ReadDefault cannot produce an empty value,
        // so the two forms stay distinguishable.
        element.defaults.push_back(OptionDefault{"", ""});
        continue;
      }
      // The bare word has to be tested before this prefix test, which would match it too and send
      // it to ReadDefault, where it would be refused.
      if (word.rfind("default", 0) == 0) {
        element.defaults.push_back(ReadDefault(word, element.action_kind));
        continue;
      }
      ActionArgument argument;
      if (word[0] == '%') {
        argument.is_parameter = true;
        argument.parameter = word.substr(1);
      } else {
        // NAME=number names the bit or slot the number stands for.
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos) {
          // SLOT=4 is split into name SLOT and value 4. A word that starts with % never gets here,
          // and NAME=%p fails in the conversion below, so a parameter cannot carry a name.
          argument.name = word.substr(0, equals);
          if (!IsOptionName(argument.name)) lexer_.Fail("bad option name '" + argument.name + "'");
          word = word.substr(equals + 1);
        }
        try {
          std::size_t used = 0;
          argument.value = std::stoi(word, &used);
          // stoi stops quietly at the first character it cannot use, so 12x would pass as 12;
          // comparing the used length, 2, with the word's length, 3, turns it into an error. The
          // catch also covers an empty value and one out of range for int.
          if (used != word.size()) throw std::invalid_argument(word);
        } catch (const std::exception&) {
          lexer_.Fail("bad action argument '" + word + "'");
        }
      }
      element.arguments.push_back(argument);
    }
    if (element.arguments.size() > 8) lexer_.Fail("an action takes at most 8 arguments");
    Advance();
    return element;
  }

  // default=v or default(CONTEXT)=v on a <slot> action; v a decimal number
  // (digits, an optional point and exponent), kept as written.
  OptionDefault ReadDefault(const std::string& word, int action_kind) {
    if (action_kind != ActionKindByName("slot"))
      lexer_.Fail("a default belongs on a <slot> action: '" + word + "'");
    OptionDefault result;
    // For default(CTX)=2.5 the position starts at 7, the parenthesis; the context is CTX, the
    // position moves to 12, the = sign, and the value is 2.5. ReadAction splits at blanks, so the
    // whole form must be written without any.
    std::size_t at = std::string("default").size();
    if (at < word.size() && word[at] == '(') {
      const std::size_t close = word.find(')', at);
      if (close == std::string::npos) lexer_.Fail("bad default '" + word + "'");
      result.context = word.substr(at + 1, close - at - 1);
      if (!IsOptionName(result.context)) lexer_.Fail("bad default context '" + result.context + "'");
      at = close + 1;
    }
    if (at >= word.size() || word[at] != '=') lexer_.Fail("bad default '" + word + "' (write default=value)");
    result.value = word.substr(at + 1);
    // Accepts 5, -0.5 and 1e-3 but not .5, 1. or +1. An empty value after the = also fails to
    // match.
    static const std::regex kDecimal(R"(-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    if (!std::regex_match(result.value, kDecimal)) lexer_.Fail("bad default value '" + result.value + "'");
    return result;
  }

  // Reads one element without any repeat sign after it, which ReadSequence handles. Brackets
  // recurse into ReadAlternatives, so groups and optional parts may be nested.
  Element ReadPrimary() {
    Element element;
    element.line = current_.line;
    switch (current_.kind) {
      case Token::Kind::Keyword:
        element.kind = Element::Kind::Keyword;
        element.text = current_.text;
        Advance();
        return element;
      case Token::Kind::Action:
        return ReadAction();
      case Token::Kind::Identifier:
        if (IsTokenClass(current_.text)) {
          element.kind = Element::Kind::TokenClass;
          element.text = current_.text;
          Advance();
          return element;
        }
        // A name that is no token class is taken as a reference to a rule. It may be defined later
        // in the file or not at all, since nothing is looked up here.
        element.kind = Element::Kind::Nonterminal;
        element.text = current_.text;
        Advance();
        // Template arguments follow the name without a blank: name(1, 2).
        if (IsPunct("(") && !current_.spaced) {
          Advance();
          while (true) {
            // With a blank before it, the parenthesis is left alone and the next call reads it as
            // a group: "x (a b)" is two elements, while "x(1)" is one. An empty argument list is
            // an error.
            element.arguments.push_back(ReadArgument());
            if (IsPunct(")")) break;
            Expect(",");
          }
          Advance();
        }
        return element;
      case Token::Kind::Punct:
        if (IsPunct("(") || IsPunct("[")) {
          bool optional = IsPunct("[");
          Advance();
          element.kind = optional ? Element::Kind::Optional : Element::Kind::Group;
          element.alternatives = ReadAlternatives();
          // The closing sign must match the opening one, so "[ a )" fails here.
          Expect(optional ? "]" : ")");
          return element;
        }
        break;
      default:
        break;
    }
    lexer_.Fail("unexpected '" + current_.text + "'");
  }

  Lexer& lexer_;
  GrammarSource& source_;
  Token current_;
};

}  // namespace

// Throws GrammarError when the file cannot be opened, breaks the syntax or holds no rule.
GrammarSource ReadGrammar(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw GrammarError("cannot read " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  GrammarSource source;
  source.file = path;
  // The lexer counts lines in the text that the splice step returns, so reported line numbers
  // refer to that text. The lexer must exist before the Reader, whose constructor already draws a
  // token from it.
  Lexer lexer(SpliceVarianceProcesses(buffer.str(), path), path);
  Reader reader(lexer, source);
  reader.ReadAll();
  return source;
}

}  // namespace grammargen
