// Unique column names, the name hash and name buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "design/column_names.h"
#include "design/design_host.h"
#include "design/name_hash.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

// The data set has a variable that is itself called Intercept, so a model term can clash with the
// name of the intercept column.
class ColumnNames : public DesignTest {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    data.variables = {{"y"}, {"Intercept"}, {"x"}};
    data.Build();
    for (int i = 0; i < 4; ++i) data.rows.push_back({Value{1.0 * i}, Value{2.0 * i}, Value{0.5 * i}});
  }

  // Runs the unique-naming over the given names.
  std::vector<std::string> MadeUnique(const std::vector<std::string>& names,
                                      std::uint8_t* flags_b = nullptr) {
    // A bare design is enough here: the helper fills in the column total, the names and the
    // longest name, and leaves the rest zero. The texts are put in the host's second pool, the
    // same pool the renaming is given.
    kestrel::DesignDescription design{};
    nuv::HostPool* pool = host.host->host_object()->second_pool;
    design.column_total = static_cast<int>(names.size());
    design.column_names = kestrel::PoolArray<char*>(pool, design.column_total);
    for (std::size_t j = 0; j < names.size(); ++j) {
      design.column_names[j] = kestrel::PoolText(pool, names[j].data(), static_cast<int>(names[j].size()));
      design.longest_name = std::max(design.longest_name, static_cast<int>(names[j].size()));
    }
    kestrel::Findings findings;
    kestrel::MakeColumnNamesUnique(&design, pool, findings);
    EXPECT_TRUE(findings.Empty());
    if (flags_b != nullptr) *flags_b = design.flags_b;
    return std::vector<std::string>(design.column_names, design.column_names + design.column_total);
  }
};

// The number moves on until the name is free. In A, A2, A the last name cannot become A2, which is
// taken by a real column, so it becomes A3.
TEST_F(ColumnNames, RepeatedNamesGetNumbers) {
  std::uint8_t flags = 0;
  EXPECT_EQ(MadeUnique({"A", "A", "A"}, &flags), (std::vector<std::string>{"A", "A2", "A3"}));
  EXPECT_EQ(flags & kestrel::design_flag_b::kNamesMadeUnique, kestrel::design_flag_b::kNamesMadeUnique);
  EXPECT_EQ(MadeUnique({"A", "A2", "A"}), (std::vector<std::string>{"A", "A2", "A3"}));
  // This run starts from a fresh design with distinct names, so the flag stays clear and
  // overwrites the value left in flags by the first run.
  EXPECT_EQ(MadeUnique({"B", "C"}, &flags), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(flags & kestrel::design_flag_b::kNamesMadeUnique, 0);
}

// A number added to 32 characters would make 33, so it takes the place of the last one: 31 times n
// and then 2.
TEST_F(ColumnNames, ThirtyTwoCharacterNameLosesItsLastCharacter) {
  const std::string name(32, 'n');
  const auto names = MadeUnique({name, name});
  EXPECT_EQ(names[0], name);
  EXPECT_EQ(names[1], std::string(31, 'n') + "2");
}

// The intercept column comes first and keeps its name; the variable of the same name is the repeat
// and gets the 2.
TEST_F(ColumnNames, VariableNamedInterceptWithoutClassGetsADistinctName) {
  Model model;
  model.Resolve({}, "Intercept x", "y");
  ASSERT_EQ(model.Levelize(), 0);
  ASSERT_EQ(model.design.column_total, 3);
  EXPECT_EQ(std::string(model.design.column_names[0]), "Intercept");
  EXPECT_EQ(std::string(model.design.column_names[1]), "Intercept2");
  EXPECT_EQ(std::string(model.design.column_names[2]), "x");
  EXPECT_NE(model.design.flags_b & kestrel::design_flag_b::kNamesMadeUnique, 0);
}

// The arguments are the text, the modulus and the length. Up to four bytes form one big-endian
// word: 0x4142 is 16706, and 16706 - 165 * 101 = 41. The fifth byte is combined with the first
// word by exclusive or. Length 0 gives 0 whatever the text holds.
TEST_F(ColumnNames, NameHashExamples) {
  EXPECT_EQ(kestrel::NameHash("AB", 101, 2), 0x4142 % 101);
  EXPECT_EQ(kestrel::NameHash("AB", 101, 2), 41);
  EXPECT_EQ(kestrel::NameHash("ABCDE", 101, 5), (0x41424344 ^ 0x45) % 101);
  EXPECT_EQ(kestrel::NameHash("ABCDE", 101, 5), 56);
  EXPECT_EQ(kestrel::NameHash("ABCDE", 101, 0), 0);
}

TEST_F(ColumnNames, CopyNameBufferPadsWithBlanks) {
  char source_text[] = "ALPHA";
  char destination_text[] = "xxxxxxxx";
  // The fields are capacity, length and text. The destination starts with capacity 8 and length 0;
  // after the copy its length is 5 and the last three bytes are blanks instead of the old x's.
  kestrel::NameBuffer source{5, 5, source_text};
  kestrel::NameBuffer destination{8, 0, destination_text};
  kestrel::CopyNameBuffer(source, destination);
  EXPECT_EQ(destination.length, 5);
  EXPECT_EQ(std::string(destination.text, 8), "ALPHA   ");
  // A longer source gets a new text area of exactly its length.
  kestrel::NameBuffer shorter{3, 0, destination_text};
  kestrel::CopyNameBuffer(source, shorter);
  EXPECT_EQ(shorter.capacity, 5);
  EXPECT_NE(shorter.text, destination_text);
  EXPECT_EQ(std::string(shorter.text, 5), "ALPHA");
}

}  // namespace
}  // namespace design_test
