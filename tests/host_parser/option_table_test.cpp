// Every statement and option of both grammars, with aliases and hidden
// spellings: the option bits, slots, values and lists the parser leaves.
#include <sstream>

#include "tests/host_parser/option_table.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

struct TableCase {
  std::string statement;
  std::string expectations;
  int line = 0;
};

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

std::vector<TableCase> ReadTable(const char* table) {
  std::vector<TableCase> cases;
  std::istringstream in(table);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    cases.push_back({Trim(line.substr(0, bar)), Trim(line.substr(bar + 1)), number});
  }
  return cases;
}

std::vector<double> ParseNumbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::stod(item));
  return values;
}

std::vector<std::string> ParseWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) words.push_back(item);
  return words;
}

class OptionTableTest : public ParserTest {
 protected:
  void RunTable(const char* table, bool merlin) {
    const std::string proc = merlin ? "proc merlin data=a; " : "proc kestrel data=a; ";
    for (const TableCase& c : ReadTable(table)) {
      SCOPED_TRACE("table line " + std::to_string(c.line) + ": " + c.statement);
      if (std::getenv("PARSER_TABLE_ECHO") != nullptr) std::fprintf(stderr, "case %s\n", c.statement.c_str());
      TearDown();
      SetUp();
      const bool is_proc = c.statement.rfind("proc", 0) == 0;
      const std::string program = (is_proc ? "" : proc) + c.statement + ";";
      const int errors = merlin ? ParseMerlin(program) : ParseKestrel(program);
      if (c.expectations == "ERR") {
        EXPECT_GT(errors, 0);
        EXPECT_EQ(context_.error_code, nuv::kParserErrorCode);
        continue;
      }
      EXPECT_EQ(errors, 0);
      for (const std::string& e : Errors()) ADD_FAILURE() << e;
      auto records = Records();
      ASSERT_FALSE(records.empty());
      const nuv::ParsedStatement& s = *records.back();
      std::istringstream expectations(c.expectations);
      std::string e;
      while (expectations >> e) Check(s, e);
    }
  }

  void Check(const nuv::ParsedStatement& s, const std::string& e) {
    SCOPED_TRACE("expectation " + e);
    const char what = e[0];
    const std::size_t equals = e.find('=');
    const int n = std::stoi(e.substr(1, equals == std::string::npos ? std::string::npos : equals - 1));
    const std::string value = equals == std::string::npos ? "" : e.substr(equals + 1);
    switch (what) {
      case 'b':
        EXPECT_TRUE(nuv::OptionBit(s, n));
        break;
      case 's':
        ASSERT_TRUE(Present(s, n));
        EXPECT_DOUBLE_EQ(Number(s, n), std::stod(value));
        break;
      case 'n':
        ASSERT_TRUE(Present(s, n));
        EXPECT_EQ(Numbers(s, n), ParseNumbers(value));
        break;
      case 'c': {
        ASSERT_TRUE(Present(s, n));
        std::vector<int> expected;
        for (double v : ParseNumbers(value)) expected.push_back(static_cast<int>(v));
        EXPECT_EQ(Codes(s, n), expected);
        break;
      }
      case 'w':
        ASSERT_TRUE(Present(s, n));
        EXPECT_EQ(Names(s, n), ParseWords(value));
        break;
      case 't':
        ASSERT_TRUE(Present(s, n));
        EXPECT_EQ(Text(s, n), value);
        break;
      case 'd':
        ASSERT_TRUE(Present(s, n));
        EXPECT_NE(s.slots[n].data_set, nullptr);
        break;
      default:
        FAIL() << "unknown expectation " << e;
    }
  }
};

TEST_F(OptionTableTest, KestrelStatementsAndOptions) { RunTable(kKestrelOptionTable, false); }
TEST_F(OptionTableTest, MerlinStatementsAndOptions) { RunTable(kMerlinOptionTable, true); }

}  // namespace
}  // namespace nuvhost::testing
