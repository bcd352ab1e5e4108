// The parser services of table 31 as the module calls them.
#include <cstring>

#include "host/core/service_families.h"
#include "host/core/service_registry.h"
#include "host/parser/token_nodes.h"
#include "interface/missing_values.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

// Calls the parser services through the function pointers of a registry and checks what they
// return and write. The base SetUp runs first to make the session current and write the data set,
// then the services are installed in this test's own registry. Tests that need tokens call
// SetStepSource before asking for nodes or a context, because the nodes belong to the current
// parse session.
class ParserServicesTest : public ParserTest {
 protected:
  void SetUp() override {
    ParserTest::SetUp();
    InstallParserServices(registry_);
  }
  template <typename Slot>
  typename Slot::Fn Service() {
    // The slot type supplies the table, the entry within it and the signature, so a test names a
    // service once and the cast takes its type from the same place.
    return reinterpret_cast<typename Slot::Fn>(registry_.Root()[Slot::kTable][Slot::kEntry]);
  }
  // The nodes of statement `s` of the step.
  HostTokenNode* Nodes(int s) {
    return CurrentParseSession()->statements().at(static_cast<std::size_t>(s)).nodes;
  }

  ServiceRegistry registry_;
};

TEST_F(ParserServicesTest, FirstNodeAndNextTokensOfTheCurrentStatement) {
  SetStepSource("proc kestrel data=a;\nmodel y = x1;", 1);
  void* context = Service<nuv::parser_svc::ParseContext>()();
  nuv::TokenNode* first = Service<nuv::parser_svc::ParseFirstNode>()(context);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->text, first->length), "proc");
  std::string words;
  // The walk ends at a null node after the semicolon, which is itself a token. The MODEL
  // statement's words must not appear in the result.
  for (nuv::TokenNode* n = first; n != nullptr;
       n = Service<nuv::parser_svc::ParseNextToken>()(context, n, nullptr)) {
    words += std::string(n->text, n->length) + " ";
  }
  EXPECT_EQ(words, "proc kestrel data = a ; ");
}

TEST_F(ParserServicesTest, NodeNumbersAndNames) {
  SetStepSource(
      "proc kestrel x=12 2.5e1 '01jan1960'd '0:01't . .b 'it''s' 'a b'n "
      "abcdefghijklmnopqrstuvwxyz0123456789;",
      1);
  // Indexes count tokens from 0: proc, kestrel, x and = are 0 to 3, the numbers and literals 4 to
  // 9, the quoted string 10, the name literal 11 and the long name 12.
  HostTokenNode* n = Nodes(0);
  auto number = Service<nuv::parser_svc::ParseNodeNumber>();
  auto name = Service<nuv::parser_svc::ParseNodeName>();
  double v = 0;
  EXPECT_EQ(number(AsModuleNode(&n[4]), &v, 0), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(number(AsModuleNode(&n[5]), &v, 0), 0);
  EXPECT_EQ(v, 25);
  EXPECT_EQ(number(AsModuleNode(&n[6]), &v, 0), 0);
  EXPECT_EQ(v, 0);  // day 0 is 1 January 1960
  EXPECT_EQ(number(AsModuleNode(&n[7]), &v, 0), 0);
  EXPECT_EQ(v, 60);
  EXPECT_EQ(number(AsModuleNode(&n[8]), &v, 0), 0);
  EXPECT_TRUE(nuv::IsMissing(v));
  EXPECT_EQ(number(AsModuleNode(&n[9]), &v, 0), 0);
  EXPECT_EQ(nuv::MissingCode(v), 'B');
  EXPECT_NE(number(AsModuleNode(&n[1]), &v, 0), 0);  // a word is no number
  EXPECT_EQ(std::string(n[10].text, n[10].length), "it's");
  char buffer[33];
  EXPECT_EQ(name(AsModuleNode(&n[11]), buffer, 33, 100), 3);
  EXPECT_STREQ(buffer, "a b");
  // The buffer of 33 holds 32 characters and the NUL. The name has 26 letters and 10 digits, 36 in
  // all, so the call returns -1 yet still leaves the first 32 characters, ending at digit 5.
  EXPECT_EQ(name(AsModuleNode(&n[12]), buffer, 33, 100), -1);  // longer than 32
  EXPECT_EQ(std::string(buffer), "abcdefghijklmnopqrstuvwxyz012345");
}

TEST_F(ParserServicesTest, VariableListsByForm) {
  DataSetResult data = OpenInputDataSet("a");
  ASSERT_TRUE(data.ok());
  auto count = Service<nuv::parser_svc::CountVariableList>();
  auto fill = Service<nuv::parser_svc::FillVariableList>();
  // Expected numbers are the 1-based columns of a.csv: y 1, x1 to x4 2 to 5, c 6, g 7, z 8, name
  // 9. From x4 to name, kind 4 keeps the numeric columns 5, 7 and 8, and kind 5 the character
  // columns 6 and 9.
  struct Case {
    const char* first;
    const char* last;
    int kind;
    std::vector<std::int32_t> numbers;
  } cases[] = {
      {"x2", nullptr, 1, {3}},
      {"x1", "x3", 2, {2, 3, 4}},
      {"x2", "g", 3, {3, 4, 5, 6, 7}},
      {"x4", "name", 4, {5, 7, 8}},
      {"x4", "name", 5, {6, 9}},
      {"x", nullptr, 6, {2, 3, 4, 5}},
      {nullptr, nullptr, 7, {1, 2, 3, 4, 5, 7, 8}},
      {nullptr, nullptr, 8, {6, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const int first_length = c.first ? static_cast<int>(std::strlen(c.first)) : 0;
    const int last_length = c.last ? static_cast<int>(std::strlen(c.last)) : 0;
    const int n = count(data.handle, nullptr, 3, 0, c.first, first_length, c.last, last_length, c.kind);
    ASSERT_EQ(n, static_cast<int>(c.numbers.size()));
    std::vector<std::int32_t> items(static_cast<std::size_t>(n));
    // The caller provides storage for exactly the n items counted before. The list starts with
    // count 0, so a final count of n shows that the fill recorded what it wrote.
    struct {
      std::int32_t count, capacity;
      void* items;
    } list{0, n, items.data()};
    EXPECT_EQ(fill(nullptr, data.handle, 0, c.first, first_length, c.last, last_length, &list, 0, c.kind, n),
              0);
    EXPECT_EQ(list.count, n);
    EXPECT_EQ(items, c.numbers);
  }
  EXPECT_EQ(count(data.handle, nullptr, 3, 0, "nosuch", 6, nullptr, 0, 1), 0);
  EXPECT_EQ(count(data.handle, nullptr, 3, 0, "x3", 2, "x1", 2, 2), 0);  // reversed numbered range
  DiscardDataSet(data.handle);
}

TEST_F(ParserServicesTest, ListAddItemGrowsTheList) {
  SetStepSource("proc kestrel;", 1);
  auto add = Service<nuv::parser_svc::ListAddItem>();
  struct {
    std::int32_t count, capacity;
    void* items;
  } list{0, 0, nullptr};
  // The list starts without storage, so list.items is read again after each call instead of being
  // kept across a growth. The 4 passed is the byte size of the int32 stored at the returned index.
  for (int i = 0; i < 100; ++i) {
    const int index = add(&list, 4);
    ASSERT_EQ(index, i);
    static_cast<std::int32_t*>(list.items)[index] = i * 3;
  }
  EXPECT_EQ(list.count, 100);
  EXPECT_GE(list.capacity, 100);
  EXPECT_EQ(static_cast<std::int32_t*>(list.items)[0], 0);
  EXPECT_EQ(static_cast<std::int32_t*>(list.items)[99], 297);
}

TEST_F(ParserServicesTest, BestDecimals) {
  auto best = Service<nuv::parser_svc::BestDecimals>();
  // Width 8 less three digits and the point leaves 4 decimals. In the last case 1e12 needs 13
  // digits before any point, more than the width of 8.
  EXPECT_EQ(best(123.45, 8), 4);  // 123.xxxx
  EXPECT_EQ(best(0.5, 6), 4);     // 0.xxxx
  EXPECT_EQ(best(99999, 5), 0);
  EXPECT_GE(best(1e12, 8), 33);  // no number of decimals fits
}

}  // namespace
}  // namespace nuvhost::testing
