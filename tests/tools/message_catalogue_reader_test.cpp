// The message catalogue as the identifier generator reads it: the argument
// kinds of each text, the faults that stop the build, and the host's own
// catalogue read without a fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/messages/catalogue_reader.h"

namespace {

using messagegen::ArgumentKind;
using messagegen::CatalogueError;
using messagegen::ReadCatalogue;

struct KindsCase {
  const char* name;
  const char* text;
  std::vector<ArgumentKind> kinds;
};

void PrintTo(const KindsCase& test_case, std::ostream* out) { *out << test_case.name; }

class TextKinds : public ::testing::TestWithParam<KindsCase> {};

// Kinds read by hand from the host's formatting rules: %d an int, %s a text
// (passed as length and pointer), %g, %f and %e a double, %% nothing.
TEST_P(TextKinds, ReadsTheArgumentsInOrder) {
  EXPECT_EQ(messagegen::TextArguments(GetParam().text), GetParam().kinds);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextKinds,
    ::testing::Values(
        KindsCase{"PlainText", "No model can be fitted.", {}},
        KindsCase{"LiteralPercent", "100%% of %d rows", {ArgumentKind::kInt}},
        KindsCase{"TextThenInt",
                  "The name %s is longer than %d characters.",
                  {ArgumentKind::kText, ArgumentKind::kInt}},
        KindsCase{"DoubleThenInt", "%g bytes for %d rows", {ArgumentKind::kDouble, ArgumentKind::kInt}},
        KindsCase{"EveryDoubleDirective",
                  "%g, %f and %e",
                  {ArgumentKind::kDouble, ArgumentKind::kDouble, ArgumentKind::kDouble}}),
    [](const ::testing::TestParamInfo<KindsCase>& case_info) { return std::string(case_info.param.name); });

TEST(MessageCatalogueReader, NamedAndUnnamedLines) {
  const auto lines = ReadCatalogue(
      "# a comment\n"
      "\n"
      "0 1 NOTE The KESTREL Procedure\n"
      "DependentCharacter 328 358 ERROR The dependent variable %s is a character variable.\n",
      "test.catalogue");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "");
  EXPECT_EQ(lines[0].group, 0);
  EXPECT_EQ(lines[0].number, 1);
  EXPECT_EQ(lines[1].name, "DependentCharacter");
  EXPECT_EQ(lines[1].group, 328);
  EXPECT_EQ(lines[1].number, 358);
  EXPECT_EQ(lines[1].level, "ERROR");
  EXPECT_EQ(lines[1].text, "The dependent variable %s is a character variable.");
  EXPECT_EQ(lines[1].arguments, std::vector<ArgumentKind>{ArgumentKind::kText});
  EXPECT_EQ(lines[1].line, 4);
}

struct FaultCase {
  const char* name;
  const char* catalogue;
  const char* error;  // expected within the message, with the line
};

void PrintTo(const FaultCase& test_case, std::ostream* out) { *out << test_case.name; }

class CatalogueFault : public ::testing::TestWithParam<FaultCase> {};

// Each fault stops the build with the file and line that hold it. A second
// line of one group and number would otherwise replace the first text (and
// its level) in the host without a word.
TEST_P(CatalogueFault, NamesTheLine) {
  try {
    ReadCatalogue(GetParam().catalogue, "test.catalogue");
    ADD_FAILURE() << "no fault found";
  } catch (const CatalogueError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CatalogueFault,
    ::testing::Values(
        FaultCase{"MessageTwice", "1 2 NOTE a\n1 2 WARNING b\n",
                  "test.catalogue:2: 1/2 is given on line 1 too"},
        FaultCase{"NameTwice", "A 1 2 NOTE a\nA 1 3 NOTE b\n",
                  "test.catalogue:2: the name A is given on line 1"},
        FaultCase{"UnknownLevel", "1 2 INFO a\n", "test.catalogue:1: the level 'INFO'"},
        FaultCase{"NoNumber", "Name 328 NOTE a\n", "test.catalogue:1: a line needs a group and a number"},
        FaultCase{"NameNotAnIdentifier", "bad-name 1 2 NOTE a\n", "test.catalogue:1: 'bad-name'"},
        FaultCase{"UnknownDirective", "1 2 NOTE %x\n", "test.catalogue:1: the directive '%x'"},
        FaultCase{"WidthDirective", "1 2 NOTE %5d\n", "test.catalogue:1: the directive '%5'"},
        FaultCase{"PercentAtTheEnd", "1 2 NOTE 100%\n", "test.catalogue:1: a '%' ends the text"}),
    [](const ::testing::TestParamInfo<FaultCase>& case_info) { return std::string(case_info.param.name); });

// The host's catalogue itself: read without a fault, and it names the
// messages the module issues most (the generated header would be empty
// otherwise and the module would not build; this says why at once).
TEST(MessageCatalogueReader, TheHostsCatalogueReads) {
  std::ifstream file(std::filesystem::path(KESTREL_SOURCE_DIR) / "host/core/messages.catalogue");
  ASSERT_TRUE(file);
  const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<messagegen::CatalogueLine> lines;
  ASSERT_NO_THROW(lines = ReadCatalogue(contents, "messages.catalogue"));
  EXPECT_GT(lines.size(), 100u);
  int named = 0;
  for (const auto& line : lines) named += line.name.empty() ? 0 : 1;
  EXPECT_GT(named, 100);
}

}  // namespace
