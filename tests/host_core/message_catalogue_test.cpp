// The optimiser's messages still travel as numbers (its table labels and
// titles of group 549, numbers kept in its records); this scan checks them
// against the host's catalogue: each call of a message service (or of a
// routine that hands its number on to one) in optimizer/ is found, its group
// and number are read from literals, named constants and conditional
// expressions, and a call whose number only the running code knows must be
// listed below with the numbers it can take, so that a new message call
// cannot escape the check. Every other folder of the module names its
// messages by their generated identifiers (module/host/catalogue_messages.h),
// whose group, number and arguments the compiler checks; there the scan only
// makes sure that no message service is called by number except where a
// routine hands on an identifier or a message record it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/core/catalogue.h"

namespace {

namespace fs = std::filesystem;

const char* const kModuleFolders[] = {"module",     "procedure", "kernels",       "design",
                                      "estimation", "tables",    "distributions", "diagnostics",
                                      "optimizer",  "variance",  "outputs"};

// A routine whose arguments name a catalogue message: the position of the
// group (-1: the group is fixed), the fixed group, the position of the
// number, and whether the message's own arguments follow the number.
struct MessageRoutine {
  const char* name;
  int group_at;
  int fixed_group;
  int number_at;
  bool arguments_follow;
};

const MessageRoutine kServiceCalls[] = {
    {"HostMessage", 0, 0, 1, true},
    {"HostMessageSecondary", 0, 0, 1, true},
    {"HostMessageToBuffer", 2, 0, 3, true},
    {"HostOutputTextFromMessageArgs", 0, 0, 1, true},
    {"HostOutputTextFromMessage", 0, 0, 1, false},
    {"HostMessageText", 0, 0, 1, false},
    {"FetchMessageText", 0, 0, 1, false},
    {"zmsgtxa", 0, 0, 1, false},
    {"zmsgsav", 0, 0, 1, false},
    {"KernelMessageText", 0, 0, 1, false},
    // A routine below the procedure layer reports a message to its sink
    // with the arguments the host's service would take.
    {"ReportMessage", 1, 0, 2, true},
};

// Routines of the module that take a message number and hand it on; their
// callers (in the files whose path begins with `scope`) are checked as
// message calls (their own inner call is a pass-on site, listed below).
// `offsets`: the routine issues number + each offset.
struct Forwarder {
  MessageRoutine routine;
  std::vector<int> offsets;
  const char* scope;
  bool zero_is_none = false;  // number 0: no message
};

const std::vector<Forwarder>& Forwarders() {
  static const std::vector<Forwarder> forwarders = {
      // The optimiser's table output: labels from group 549, which its
      // tables name by generated identifier (the output interface takes no
      // number); only the host side turns them into numbers.
      {{"Message", -1, 549, 0, false}, {0}, "optimizer/framework/host_table_output.cpp"},
  };
  return forwarders;
}

// A number (or group) expression that only the running code knows, in one
// file: the numbers it can take, as literals or as names of constants of
// that file; or none, for the inner call of a routine that only passes on
// the number its caller gives (the callers are checked instead).
struct DynamicSite {
  const char* file;
  const char* expression;
  std::vector<std::string> values;
};

const std::vector<DynamicSite>& DynamicSites() {
  static const std::vector<DynamicSite> sites = {
      // Pass-on sites outside the optimiser: the kernel's text fetchers (the
      // optimiser's calls of them are checked), a message record handed to
      // the log, and the typed services that hand on their identifier (the
      // compiler checks their callers).
      {"kernels/message_texts.cpp", "message", {}},
      {"kernels/message_texts.cpp", "group", {}},
      {"kernels/message_texts.h", "int message", {}},
      {"kernels/message_texts.h", "group", {}},
      {"kernels/message_texts.h", "int size", {}},
      {"procedure/messages/reported_messages.cpp", "message.group", {}},
      {"procedure/messages/reported_messages.cpp", "message.number", {}},
      {"design/design_messages.h", "message", {}},
      {"design/design_messages.h", "arguments...", {}},
      {"diagnostics/series_test_messages.h", "message", {}},
      {"diagnostics/series_test_messages.h", "arguments...", {}},
      {"variance/hetero_estimation.cpp", "message", {}},
      {"variance/hetero_estimation.cpp", "arguments...", {}},
      // The kernel's text pool is made, emptied and destroyed through the
      // same routine with negative "groups"; no message is issued then.
      {"kernels/message_texts.cpp", "kMessagePoolCreate", {}},
      // The optimiser's pass-on sites and the numbers its records hold.
      {"optimizer/framework/host_table_output.cpp", "number", {}},
      {"optimizer/framework/host_table_output.cpp", "text.number", {}},
      {"optimizer/framework/host_table_output.cpp", "matrix.labelMessage", {}},
      {"optimizer/framework/result_tables.cpp",
       "kFiniteDiffTitleBase + ctx.fdIntervalOption",
       {"234", "235", "236"}},
      {"optimizer/framework/iteration_history.cpp",
       "label",
       {"kActiveConstraints", "kActiveConstraintsReleased"}},
  };
  return sites;
}

struct Call {
  std::string file;
  int line = 0;
  std::string routine;
  std::vector<std::string> arguments;
};

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string out = text.substr(first, last - first + 1);
  // Line breaks inside an argument read as one blank.
  out = std::regex_replace(out, std::regex("\\s*\\n\\s*"), " ");
  return out;
}

// The text with its comments blanked out (line breaks kept, so that line
// numbers stay right); string literals are left alone.
std::string WithoutComments(std::string text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string) {
      if (text[i] == '\\')
        ++i;
      else if (text[i] == '"')
        in_string = false;
      continue;
    }
    if (text[i] == '"' && (i == 0 || text[i - 1] != '\'')) {
      in_string = true;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') text[i++] = ' ';
    } else if (text.compare(i, 2, "/*") == 0) {
      while (i < text.size() && text.compare(i, 2, "*/") != 0) {
        if (text[i] != '\n') text[i] = ' ';
        ++i;
      }
      if (i < text.size()) text[i] = text[i + 1] = ' ';
    }
  }
  return text;
}

// The top-level arguments of the call whose '(' is at `open`.
std::vector<std::string> Arguments(const std::string& text, std::size_t open) {
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    if (c == ')' || c == ']' || c == '}' || (c == '>' && depth > 0 && text[i - 1] != '-')) {
      if (depth == 0) {
        if (!Trim(current).empty()) arguments.push_back(Trim(current));
        return arguments;
      }
      --depth;
    }
    if (c == ',' && depth == 0) {
      arguments.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return arguments;
}

class SourceScan {
 public:
  SourceScan() {
    const fs::path root(KESTREL_SOURCE_DIR);
    for (const char* folder : kModuleFolders) {
      if (!fs::exists(root / folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".h") continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        // The typed message services pass on the identifier's own numbers.
        if (relative == "module/host/catalogue_message.h") continue;
        texts_[relative] = WithoutComments(ReadText(entry.path()));
      }
    }
    // Named constants: "constexpr int kA = 1, kB = 2;" and the like.
    static const std::regex declaration(R"(constexpr\s+(?:int|std::int32_t|std::int16_t)\s+([^;]*);)");
    static const std::regex item(R"(\s*(k\w+)\s*=\s*(-?\d+)\s*)");
    for (const auto& [file, text] : texts_) {
      for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
        std::stringstream items((*it)[1].str());
        std::string one;
        std::smatch m;
        while (std::getline(items, one, ',')) {
          if (!std::regex_match(one, m, item)) continue;
          const int value = std::stoi(m[2].str());
          file_constants_[file][m[1].str()].insert(value);
          all_constants_[m[1].str()].insert(value);
        }
      }
    }
  }

  const std::map<std::string, std::string>& texts() const { return texts_; }

  // Calls of `routine` in every scanned file, without its declarations and
  // definitions (whose arguments are parameter declarations).
  std::vector<Call> CallsOf(const std::string& routine, const std::string& scope = {}) const {
    std::vector<Call> calls;
    for (const auto& [file, text] : texts_) {
      if (file.compare(0, scope.size(), scope) != 0) continue;
      for (std::size_t at = text.find(routine); at != std::string::npos; at = text.find(routine, at + 1)) {
        const auto word = [&text](std::size_t i) {
          return std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_';
        };
        // Member calls (".", "->") count; qualified names ("ns::Name") are
        // definitions or other routines of the same name.
        if (at > 0 && (word(at - 1) || text[at - 1] == ':')) continue;
        std::size_t open = at + routine.size();
        if (open < text.size() && word(open)) continue;
        while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open]))) ++open;
        if (open >= text.size() || text[open] != '(') continue;
        Call call{
            file,
            static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
                1,
            routine, Arguments(text, open)};
        if (IsDeclaration(call) || IsTyped(call)) continue;
        calls.push_back(call);
      }
    }
    return calls;
  }

  // A site that hands on a number (or an identifier) its caller gave.
  static bool IsPassOn(const std::string& file, const std::string& expression) {
    const std::string e = Trim(expression);
    for (const DynamicSite& site : DynamicSites()) {
      if (file == site.file && e == site.expression && site.values.empty()) return true;
    }
    return false;
  }

  // The values of an expression: a literal, a constant (of the file, or of
  // the module when the name has one value everywhere), a conditional of
  // two such, or a listed dynamic site. Null when it cannot be read.
  std::optional<std::set<int>> Values(const std::string& file, const std::string& expression) const {
    static const std::regex literal(R"(-?\d+)");
    static const std::regex name(R"((?:\w+::)*(k\w+))");
    static const std::regex cast(R"(static_cast<int>\((.+)\))");
    static const std::regex conditional(R"(([^?]+)\?([^:]+):(.+))");
    std::smatch m;
    const std::string e = Trim(expression);
    for (const DynamicSite& site : DynamicSites()) {
      if (file == site.file && e == site.expression) {
        std::set<int> values;
        for (const std::string& value : site.values) {
          const auto read = Values(file, value);
          if (!read) return std::nullopt;
          values.insert(read->begin(), read->end());
        }
        return values;
      }
    }
    if (std::regex_match(e, literal)) return std::set<int>{std::stoi(e)};
    if (std::regex_match(e, m, name)) {
      const std::string constant = m[1].str();
      if (auto f = file_constants_.find(file); f != file_constants_.end()) {
        if (auto c = f->second.find(constant); c != f->second.end()) return c->second;
      }
      if (auto c = all_constants_.find(constant); c != all_constants_.end() && c->second.size() == 1)
        return c->second;
      return std::nullopt;
    }
    if (std::regex_match(e, m, cast)) {
      if (auto inner = Values(file, m[1].str())) return inner;
      return std::nullopt;
    }
    if (std::regex_match(e, m, conditional)) {
      auto a = Values(file, m[2].str());
      auto b = Values(file, m[3].str());
      if (!a || !b) return std::nullopt;
      a->insert(b->begin(), b->end());
      return a;
    }
    return std::nullopt;
  }

 private:
  // A call that names its message by a generated identifier: the compiler
  // has checked that the catalogue holds it and that the arguments match.
  static bool IsTyped(const Call& call) {
    for (const std::string& argument : call.arguments) {
      if (argument.find("messages::k") != std::string::npos) return true;
    }
    return false;
  }

  // A declaration or definition: its arguments declare parameters.
  static bool IsDeclaration(const Call& call) {
    static const std::regex builtin(
        R"(^(const\s+)?(int|char|void|bool|double|std::int\w+|std::string_view|Args\.\.\.)[\s\*&].*)");
    static const std::regex record(R"(^(const\s+)?[A-Z]\w*(&|\*)\s+\w+$)");
    for (const std::string& argument : call.arguments) {
      if (std::regex_match(argument, builtin) || std::regex_match(argument, record)) return true;
      if (argument.rfind("CatalogueMessage<", 0) == 0) return true;
    }
    return false;
  }

  std::map<std::string, std::string> texts_;
  std::map<std::string, std::map<std::string, std::set<int>>> file_constants_;
  std::map<std::string, std::set<int>> all_constants_;
};

// Arguments a catalogue text reads: %s a text as (length, pointer), '*'
// widths and precisions an int each, %n and %t none, every other
// conversion one.
int ArgumentsRead(const std::string& text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    ++i;
    if (i < text.size() && text[i] == '%') continue;
    int stars = 0;
    bool precision_star = false;
    while (i < text.size() && std::string_view("-+ #0123456789.*$").find(text[i]) != std::string_view::npos) {
      if (text[i] == '*') {
        ++stars;
        if (i > 0 && text[i - 1] == '.') precision_star = true;
      }
      ++i;
    }
    while (i < text.size() && std::string_view("lhzL").find(text[i]) != std::string_view::npos) ++i;
    if (i >= text.size()) break;
    const char conversion = text[i];
    if (conversion == 'n' || conversion == 't') continue;
    if (conversion == 's') {
      // "%*s" is itself the (length, pointer) pair.
      count += (stars == 1 && !precision_star) ? 2 : 2 + stars;
      continue;
    }
    count += 1 + stars;
  }
  return count;
}

struct Message {
  int group = 0;
  int number = 0;
  bool operator<(const Message& other) const {
    return group != other.group ? group < other.group : number < other.number;
  }
};

struct Finding {
  std::string where;
  std::string what;
};

class MessageScan {
 public:
  MessageScan() {
    for (const MessageRoutine& routine : kServiceCalls) Check(routine, {0}, "", false);
    for (const Forwarder& forwarder : Forwarders()) {
      Check(forwarder.routine, forwarder.offsets, forwarder.scope, forwarder.zero_is_none);
    }
  }

  std::vector<Finding> unreadable, without_text, wrong_arguments, by_number_outside_optimizer;
  std::set<Message> issued;

 private:
  void Check(const MessageRoutine& routine, const std::vector<int>& offsets, const std::string& scope,
             bool zero_is_none) {
    for (const Call& call : scan_.CallsOf(routine.name, scope)) {
      const std::string where = call.file + ":" + std::to_string(call.line) + " " + call.routine;
      if (call.file.rfind("optimizer/", 0) != 0) {
        const auto argument = [&call](int at) {
          return at >= 0 && static_cast<std::size_t>(at) < call.arguments.size()
                     ? call.arguments[static_cast<std::size_t>(at)]
                     : std::string();
        };
        if (!SourceScan::IsPassOn(call.file, argument(routine.group_at)) &&
            !SourceScan::IsPassOn(call.file, argument(routine.number_at))) {
          by_number_outside_optimizer.push_back({where, argument(routine.number_at)});
        }
        continue;
      }
      const auto needed = static_cast<std::size_t>(std::max(routine.group_at, routine.number_at) + 1);
      if (call.arguments.size() < needed) {
        unreadable.push_back({where, "too few arguments to read the message"});
        continue;
      }
      std::optional<std::set<int>> groups =
          routine.group_at < 0
              ? std::set<int>{routine.fixed_group}
              : scan_.Values(call.file, call.arguments[static_cast<std::size_t>(routine.group_at)]);
      const std::string number_expression = call.arguments[static_cast<std::size_t>(routine.number_at)];
      std::optional<std::set<int>> numbers = scan_.Values(call.file, number_expression);
      if (!groups || !numbers) {
        unreadable.push_back({where, "group or number not readable: '" + number_expression + "'"});
        continue;
      }
      const bool direct = routine.arguments_follow &&
                          (call.arguments.empty() || call.arguments.back().find("...") == std::string::npos);
      const int passed = static_cast<int>(call.arguments.size()) - routine.number_at - 1;
      for (int group : *groups) {
        for (int number : *numbers) {
          if (zero_is_none && number == 0) continue;
          for (int offset : offsets) {
            const Message message{group, number + offset};
            issued.insert(message);
            const nuvhost::CatalogueEntry* entry = nuvhost::FindMessage(message.group, message.number);
            const std::string id = std::to_string(message.group) + "/" + std::to_string(message.number);
            if (entry == nullptr) {
              without_text.push_back({where, id});
              continue;
            }
            if (direct && ArgumentsRead(entry->text) != passed) {
              wrong_arguments.push_back({where, id + " reads " + std::to_string(ArgumentsRead(entry->text)) +
                                                    " arguments, the call passes " + std::to_string(passed)});
            }
          }
        }
      }
    }
  }

  SourceScan scan_;
};

// The sources are scanned once for all the tests below.
const MessageScan& Scan() {
  static const MessageScan scan;
  return scan;
}

std::string List(const std::vector<Finding>& findings) {
  std::ostringstream out;
  for (const Finding& f : findings) out << "\n  " << f.where << ": " << f.what;
  return out.str();
}

TEST(MessageCatalogue, NoMessageIsSentByNumberOutsideTheOptimizer) {
  const MessageScan& scan = Scan();
  EXPECT_TRUE(scan.by_number_outside_optimizer.empty())
      << "name these messages by their generated identifiers (messages::k...):"
      << List(scan.by_number_outside_optimizer);
}

TEST(MessageCatalogue, EveryMessageCallIsReadable) {
  const MessageScan& scan = Scan();
  EXPECT_TRUE(scan.unreadable.empty())
      << "list these calls with their numbers in this test:" << List(scan.unreadable);
}

TEST(MessageCatalogue, EveryMessageTheModuleIssuesHasItsText) {
  const MessageScan& scan = Scan();
  EXPECT_TRUE(scan.without_text.empty()) << List(scan.without_text);
}

TEST(MessageCatalogue, EveryDirectCallPassesTheArgumentsItsTextReads) {
  const MessageScan& scan = Scan();
  EXPECT_TRUE(scan.wrong_arguments.empty()) << List(scan.wrong_arguments);
}

struct CountCase {
  const char* name;
  const char* text;
  int arguments;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const CountCase& test_case, std::ostream* out) { *out << test_case.name; }

class DirectiveCount : public ::testing::TestWithParam<CountCase> {};

// The oracle of the argument check, on texts whose argument lists are
// counted by hand from the host's formatting rules.
TEST_P(DirectiveCount, CountsTheArgumentsATextReads) {
  EXPECT_EQ(ArgumentsRead(GetParam().text), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Texts, DirectiveCount,
                         ::testing::Values(CountCase{"PlainText", "No model can be fitted.", 0},
                                           CountCase{"LiteralPercent", "100%% of %d rows", 1},
                                           CountCase{"TextIsLengthAndPointer", "Variable %s is unknown.", 2},
                                           CountCase{"StarTextIsThePair", "Variable %*s is unknown.", 2},
                                           CountCase{"DoubleAndInt", "%g bytes for %d rows", 2},
                                           CountCase{"StarPrecisionDouble", "%*.*f", 3},
                                           CountCase{"LineBreakAndTab", "a%nb%tc", 0}),
                         [](const ::testing::TestParamInfo<CountCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
