// The module names every message by a generated identifier
// (module/host/catalogue_messages.h), whose group, number and arguments the
// compiler checks against the catalogue. The host's message services and the
// kernel's text fetchers still take a group and a number; they are called
// only where a routine hands on an identifier or a message record it was
// given (the sites listed below). This test fails when a call of one of them
// appears anywhere else in the module, or when a listed site changes its
// number of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kModuleFolders[] = {"module",     "procedure", "kernels",       "design",
                                      "estimation", "tables",    "distributions", "diagnostics",
                                      "optimizer",  "variance",  "outputs"};

// Services that take a message by its group and number.
const char* const kByNumberServices[] = {
    "HostMessage",
    "HostMessageSecondary",
    "HostMessageToBuffer",
    "HostMessageText",
    "HostOutputTextFromMessage",
    "HostOutputTextFromMessageArgs",
    "FetchMessageText",
    "zmsgtxa",
    "zmsgsav",
};

// A file that calls a by-number service to hand on what its caller named,
// and how many such calls it makes.
struct HandOnSite {
  const char* file;
  const char* service;
  int calls;
};

const HandOnSite kHandOnSites[] = {
    // The typed services themselves pass on the identifier's numbers.
    {"module/host/catalogue_message.h", "HostOutputTextFromMessage", 1},
    {"module/host/catalogue_message.h", "HostOutputTextFromMessageArgs", 1},
    {"module/host/catalogue_message.h", "HostMessageText", 1},
    // The kernel's text fetchers read the text of the message they are given
    // (the pool is made through zmsgsav with a negative "group": no message),
    // and their typed forms hand on the numbers of the identifier they take.
    {"kernels/message_texts.cpp", "HostMessageText", 2},
    {"kernels/message_texts.cpp", "FetchMessageText", 2},
    {"kernels/message_texts.cpp", "zmsgtxa", 1},
    {"kernels/message_texts.cpp", "zmsgsav", 1},
    // A message record a routine below the procedure layer reported.
    {"procedure/messages/reported_messages.cpp", "HostMessage", 1},
};

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The text with its comments and string literals blanked out (line breaks
// kept, so that line numbers stay right).
std::string CodeOnly(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'' && i + 2 < text.size()) {
      // A character literal ('"', '\'' and the like).
      const std::size_t end = text.find('\'', i + (text[i + 1] == '\\' ? 3 : 2));
      if (end != std::string::npos && end - i <= 4) i = end;
    } else if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') text[i++] = ' ';
        if (i < text.size() && text[i] != '\n') text[i] = ' ';
      }
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') text[i++] = ' ';
    } else if (text.compare(i, 2, "/*") == 0) {
      while (i < text.size() && text.compare(i, 2, "*/") != 0) {
        if (text[i] != '\n') text[i] = ' ';
        ++i;
      }
      if (i + 1 < text.size()) text[i] = text[i + 1] = ' ';
    }
  }
  return text;
}

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The lines (from 1) where `code` calls `service`: the name as a whole word
// (qualified or not), followed by '('. A name that follows a type (a word,
// '*', '&' or a template's '>') declares or defines the routine instead.
std::vector<int> CallLines(const std::string& code, const std::string& service) {
  std::vector<int> lines;
  for (std::size_t at = code.find(service); at != std::string::npos; at = code.find(service, at + 1)) {
    const std::size_t after = at + service.size();
    if ((at > 0 && IsWordCharacter(code[at - 1])) || (after < code.size() && IsWordCharacter(code[after]))) {
      continue;
    }
    std::size_t open = after;
    while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
    if (open >= code.size() || code[open] != '(') continue;
    // Step back over a qualifier ("kestrel::") and blanks to what comes before.
    std::size_t before = at;
    while (before >= 2 && code.compare(before - 2, 2, "::") == 0) {
      before -= 2;
      while (before > 0 && IsWordCharacter(code[before - 1])) --before;
    }
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
    std::size_t word = before;
    while (word > 0 && IsWordCharacter(code[word - 1])) --word;
    const std::string previous_word = code.substr(word, before - word);
    const char previous = before > 0 ? code[before - 1] : ';';
    const bool member_call = previous == '>' && before >= 2 && code[before - 2] == '-';
    const bool follows_type = !member_call && (previous == '*' || previous == '&' || previous == '>' ||
                                               (!previous_word.empty() && previous_word != "return"));
    if (follows_type) continue;
    lines.push_back(
        static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1);
  }
  return lines;
}

// Every call of a by-number service in the module, by (file, service).
std::map<std::pair<std::string, std::string>, std::vector<int>> ByNumberCalls() {
  std::map<std::pair<std::string, std::string>, std::vector<int>> calls;
  const fs::path root(KESTREL_SOURCE_DIR);
  for (const char* folder : kModuleFolders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string code = CodeOnly(ReadText(entry.path()));
      const std::string file = fs::relative(entry.path(), root).generic_string();
      for (const char* service : kByNumberServices) {
        std::vector<int> lines = CallLines(code, service);
        if (!lines.empty()) calls[{file, service}] = std::move(lines);
      }
    }
  }
  return calls;
}

TEST(MessageCatalogue, NoMessageIsSentByNumberOutsideTheHandOnSites) {
  auto calls = ByNumberCalls();
  std::ostringstream unexpected;
  for (const HandOnSite& site : kHandOnSites) {
    const auto found = calls.find({site.file, site.service});
    const int count = found == calls.end() ? 0 : static_cast<int>(found->second.size());
    EXPECT_EQ(count, site.calls) << site.file << " " << site.service
                                 << ": a listed site that hands on a message changed its calls";
    if (found != calls.end()) calls.erase(found);
  }
  for (const auto& [where, lines] : calls) {
    for (int line : lines) unexpected << "\n  " << where.first << ":" << line << " " << where.second;
  }
  EXPECT_TRUE(unexpected.str().empty())
      << "name these messages by their generated identifiers (messages::k... or a CatalogueMessage<>):"
      << unexpected.str();
}

struct SnippetCase {
  const char* name;
  const char* code;
  int calls;
};

void PrintTo(const SnippetCase& test_case, std::ostream* out) { *out << test_case.name; }

class ServiceCallReading : public ::testing::TestWithParam<SnippetCase> {};

// The reading the check above relies on, on small texts whose calls are
// counted by hand.
TEST_P(ServiceCallReading, FindsCallsAndSkipsDeclarations) {
  EXPECT_EQ(static_cast<int>(CallLines(CodeOnly(GetParam().code), "HostMessage").size()), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Snippets, ServiceCallReading,
    ::testing::Values(
        SnippetCase{"PlainCall", "  HostMessage(328, 4);\n", 1},
        SnippetCase{"QualifiedCall", "x = kestrel::HostMessage(328, 4);\n", 1},
        SnippetCase{"ReturnedAndNested", "return HostMessage(1, 2) + f(HostMessage (3, 4));\n", 2},
        SnippetCase{"MemberCall", "host->HostMessage(1, 2); host.HostMessage(3, 4);\n", 2},
        SnippetCase{"Declarations",
                    "inline int HostMessage(int group, int number);\n"
                    "int kestrel::HostMessage(int g, int n) {}\n"
                    "template <typename T> HostMessage(T t);\n",
                    0},
        SnippetCase{"OtherNamesAndTexts",
                    "HostMessageSecondary(1, 2); MyHostMessage(1, 2); HostMessage;\n"
                    "// HostMessage(1, 2)\n/* HostMessage(1, 2) */ s = \"HostMessage(1, 2)\";\n",
                    0},
        SnippetCase{"AfterACharacterLiteral", "c = '\"'; HostMessage(1, 2);\n", 1}),
    [](const ::testing::TestParamInfo<SnippetCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
