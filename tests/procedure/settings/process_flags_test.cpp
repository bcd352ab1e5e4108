// Each variance process but plain GARCH has one byte in the decoded flags
// and one TYPE= keyword; the type the fit runs, its constraint family and
// the keyword's process all come from that one table and the process's
// description.
#include "procedure/settings/process_flags.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "procedure/garch_fit/garch_model_inputs.h"
#include "procedure/settings/variance_constraint_shape.h"

namespace kestrel {
namespace {

using kestrel_options::ModelGarchType;
using variance::VarianceFamily;
using variance::VarianceModelType;

// One row pairs a TYPE= keyword with what both tests below expect of it. A null flag means the
// keyword has no entry in the process table and the fit runs as plain GARCH, as for nelsoncao and
// integrated.
struct KeywordCase {
  const char* title;
  ModelGarchType keyword;
  // Held as a pointer to member so that the same row can set the byte in a fresh ModelFlags and be
  // compared with the pointer in the table's entry.
  std::uint8_t ModelFlags::*flag;  // nullptr: plain GARCH's kinds set no process byte
  VarianceModelType type;
  VarianceFamily family;  // of a model whose flags hold only the process byte
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KeywordCase. Without it a failing case would be listed as raw bytes.
void PrintTo(const KeywordCase& test_case, std::ostream* out) { *out << test_case.title; }

class ProcessKeywords : public ::testing::TestWithParam<KeywordCase> {};

// Two lookups must agree on each keyword. ProcessOfKeyword gives a type even where no entry
// exists, while ProcessFlagOfKeyword gives null there: nelsoncao expects kGarch from the first and
// null from the second.
TEST_P(ProcessKeywords, KeywordNamesTheProcess) {
  const KeywordCase& c = GetParam();
  EXPECT_EQ(ProcessOfKeyword(c.keyword), c.type);
  const ProcessFlag* entry = ProcessFlagOfKeyword(c.keyword);
  // Comparing the two null states catches both mistakes: a process keyword without an entry, and
  // an entry for a keyword that only picks a kind of plain GARCH.
  ASSERT_EQ(entry != nullptr, c.flag != nullptr);
  if (entry != nullptr) {
    EXPECT_EQ(entry->flag, c.flag);
  }
}

// Goes the other way, from decoded bytes to type and family. It relies on a new ModelFlags having
// no process byte set, so that a row without a flag decodes as kGarch.
TEST_P(ProcessKeywords, FlagsGiveTheTypeAndFamily) {
  const KeywordCase& c = GetParam();
  ModelFlags flags;
  if (c.flag != nullptr) flags.*(c.flag) = 1;
  EXPECT_EQ(ProcessOfFlags(flags), c.type);
  EXPECT_EQ(VarianceTypeOf(flags), c.type);
  // Rows without a process byte have changed nothing in the flags, so nelsoncao and integrated
  // look the same here and no family could be told from them.
  if (c.flag == nullptr) return;  // plain GARCH's families by kind: variance_constraint_shape_test
  EXPECT_EQ(VarianceFamilyOf(flags), c.family);
  // A process byte outweighs every kind flag TYPE= may have left.
  flags.integrated = flags.stationary = flags.garch_nonnegative = flags.nelson_cao = 1;
  // The process byte is still 1 while all four kind bytes are now set too. For the egarch row the
  // answer must stay the family of EGARCH and not turn into kNelsonCao or kIntegrated.
  EXPECT_EQ(VarianceFamilyOf(flags), c.family);
}

// The process rows take their family from FamilyOfProcess, so they check that decoding agrees with
// the process's description, not that the family has a fixed value. The titles become test name
// suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, ProcessKeywords,
    ::testing::Values(
        KeywordCase{"egarch", ModelGarchType::kEgarch, &ModelFlags::egarch, VarianceModelType::kEgarch,
                    variance::FamilyOfProcess(VarianceModelType::kEgarch)},
        KeywordCase{"qgarch", ModelGarchType::kQgarch, &ModelFlags::qgarch, VarianceModelType::kQgarch,
                    variance::FamilyOfProcess(VarianceModelType::kQgarch)},
        KeywordCase{"tgarch", ModelGarchType::kTgarch, &ModelFlags::tgarch, VarianceModelType::kTgarch,
                    variance::FamilyOfProcess(VarianceModelType::kTgarch)},
        KeywordCase{"pgarch", ModelGarchType::kPgarch, &ModelFlags::pgarch, VarianceModelType::kPgarch,
                    variance::FamilyOfProcess(VarianceModelType::kPgarch)},
        KeywordCase{"nelsoncao", ModelGarchType::kNelsoncao, nullptr, VarianceModelType::kGarch,
                    VarianceFamily::kNelsonCao},
        KeywordCase{"integrated", ModelGarchType::kIntegrated, nullptr, VarianceModelType::kGarch,
                    VarianceFamily::kIntegrated}),
    [](const ::testing::TestParamInfo<KeywordCase>& param) { return std::string(param.param.title); });

// Counting instead of searching also catches duplicates: a process listed twice gives 2 and a
// forgotten one gives 0, where 1 is expected. A process that takes the GARCH kinds must give 0.
TEST(ProcessFlags, EveryProcessButThoseTakingKindsHasOneEntry) {
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    int entries = 0;
    for (const ProcessFlag& entry : kProcessFlags) entries += entry.type == process.type ? 1 : 0;
    EXPECT_EQ(entries, process.takes_garch_kinds ? 0 : 1) << process.type_name;
  }
}

// EGARCH is the one process with a second byte. The loop holds the others to a null pointer there,
// so a new process that needs a second byte has to change this test.
TEST(ProcessFlags, EgarchSetsItsLevelByteToo) {
  const ProcessFlag* entry = ProcessFlagOfKeyword(ModelGarchType::kEgarch);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->also, &ModelFlags::egarch_level);
  for (const ProcessFlag& other : kProcessFlags) {
    if (other.type != VarianceModelType::kEgarch) {
      EXPECT_EQ(other.also, nullptr) << static_cast<int>(other.type);
    }
  }
}

// Flags with several process bytes set still decode to one process, so the order of the table
// matters: egarch comes before qgarch, and qgarch before pgarch. With no process byte the answer
// falls back to plain GARCH.
TEST(ProcessFlags, FirstFlagInDecodeOrderNamesTheProcess) {
  ModelFlags flags;
  flags.pgarch = flags.qgarch = 1;
  EXPECT_EQ(ProcessOfFlags(flags), VarianceModelType::kQgarch);
  // The two earlier bytes stay set, so three processes compete here and kEgarch must win over
  // both.
  flags.egarch = 1;
  EXPECT_EQ(ProcessOfFlags(flags), VarianceModelType::kEgarch);
  EXPECT_EQ(ProcessOfFlags(ModelFlags{}), VarianceModelType::kGarch);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// What each description says of its TYPE= keywords and its bytes, against
// the grammar's values and the run state's layout written out here (the
// byte is its offset in ModelFlags: the layout's fixed numbers).
struct SelectionCase {
  const char* title;
  variance::VarianceModelType type;
  kestrel_options::ModelGarchType keyword;
  int value;  // the grammar's value of TYPE=
  // Compared as a whole array, so order and number count. A row with fewer than five spellings
  // leaves the rest default-constructed: pgarch gives two and leaves three, and an extra spelling
  // in the description would fail.
  std::array<std::string_view, 5> spellings;
  int byte;
  ModelFlag flag;
  int also_byte;  // -1: none
  ModelFlag also;
};

void PrintTo(const SelectionCase& test_case, std::ostream* out) { *out << test_case.title; }

class ProcessSelections : public ::testing::TestWithParam<SelectionCase> {};

// The expected numbers are literals, not read from the table under test, so a moved byte or a
// renumbered keyword fails here instead of changing both sides together. A deliberate change to
// the layout or the grammar must be made in these rows as well.
TEST_P(ProcessSelections, DescriptionGivesTheGrammarsKeywordAndTheLayoutsByte) {
  const SelectionCase& c = GetParam();
  const variance::ProcessSelection& selection = variance::ProcessOf(c.type).selection;
  EXPECT_EQ(selection.type_value, c.value);
  EXPECT_EQ(OptionValue(c.keyword), c.value);
  EXPECT_EQ(selection.spellings, c.spellings);
  EXPECT_EQ(selection.flag_byte, c.byte);
  // Where a process has no second byte the description must hold exactly -1, matching the null
  // pointer expected of the table entry.
  EXPECT_EQ(selection.also_byte, c.also_byte);
  const ProcessFlag* entry = ProcessFlagOfKeyword(c.keyword);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, c.type);
  EXPECT_EQ(entry->flag, c.flag);
  EXPECT_EQ(entry->also, c.also);
  // The member at the byte is the one the layout names there.
  ModelFlags flags;
  // Writes through the member pointer and reads back by raw offset, which ties the two ways of
  // naming the byte together. For egarch, setting the member must make byte 35 read 1. Reading an
  // object through an unsigned byte pointer is allowed by the aliasing rules.
  flags.*(entry->flag) = 1;
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&flags)[c.byte], 1);
}

// The process bytes run 35 to 38 in the order egarch, qgarch, tgarch, pgarch, while their TYPE=
// values are 10, 7, 8 and 9. Neither number can be worked out from the other, so each row states
// both.
INSTANTIATE_TEST_SUITE_P(Types, ProcessSelections,
                         ::testing::Values(SelectionCase{"egarch",
                                                         variance::VarianceModelType::kEgarch,
                                                         kestrel_options::ModelGarchType::kEgarch,
                                                         10,
                                                         {"EXP", "EGARCH", "EXPON"},
                                                         35,
                                                         &ModelFlags::egarch,
                                                         39,
                                                         &ModelFlags::egarch_level},
                                           SelectionCase{"qgarch",
                                                         variance::VarianceModelType::kQgarch,
                                                         kestrel_options::ModelGarchType::kQgarch,
                                                         7,
                                                         {"QGARCH", "QUADR", "QUADRATIC"},
                                                         36,
                                                         &ModelFlags::qgarch,
                                                         -1,
                                                         nullptr},
                                           SelectionCase{"tgarch",
                                                         variance::VarianceModelType::kTgarch,
                                                         kestrel_options::ModelGarchType::kTgarch,
                                                         8,
                                                         {"TGARCH", "THRES", "THRESHOLD", "GJR", "GJRGARCH"},
                                                         37,
                                                         &ModelFlags::tgarch,
                                                         -1,
                                                         nullptr},
                                           SelectionCase{"pgarch",
                                                         variance::VarianceModelType::kPgarch,
                                                         kestrel_options::ModelGarchType::kPgarch,
                                                         9,
                                                         {"PGARCH", "POWER"},
                                                         38,
                                                         &ModelFlags::pgarch,
                                                         -1,
                                                         nullptr}),
                         [](const ::testing::TestParamInfo<SelectionCase>& param) {
                           return std::string(param.param.title);
                         });

TEST(ProcessFlags, PlainGarchIsAskedForByItsKindsOnly) {
  const variance::ProcessSelection& selection =
      variance::ProcessOf(variance::VarianceModelType::kGarch).selection;
  EXPECT_FALSE(selection.Selectable());
  EXPECT_EQ(selection.flag_byte, variance::kNoFlagByte);
  // Together with the count per process above, this leaves exactly one process, plain GARCH,
  // without an entry, and no room for stray entries.
  EXPECT_EQ(kProcessFlags.size(), variance::kVarianceProcesses.size() - 1);
}

// Setting and clearing both go through SetProcessBytes, which must write the second byte along
// with the first. If clearing skipped it, egarch_level would stay 1 after its process was gone.
TEST(ProcessFlags, ClearingAProcessClearsItsSecondByte) {
  ModelFlags flags;
  const ProcessFlag* entry = ProcessFlagOfKeyword(kestrel_options::ModelGarchType::kEgarch);
  ASSERT_NE(entry, nullptr);
  SetProcessBytes(*entry, flags, 1);
  EXPECT_EQ(flags.egarch, 1);
  EXPECT_EQ(flags.egarch_level, 1);
  SetProcessBytes(*entry, flags, 0);
  EXPECT_EQ(flags.egarch, 0);
  EXPECT_EQ(flags.egarch_level, 0);
}

}  // namespace
}  // namespace kestrel
