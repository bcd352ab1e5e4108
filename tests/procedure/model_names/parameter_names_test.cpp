/*
 * Checks the names printed for model parameters and the run numbers that name tables share. The
 * name functions take the V6 check as a callback, so V6Check below supplies the host's rule and
 * the expected strings follow from it. The table test passes one RunNameNumbers through two
 * ModelNameTables, and its steps depend on their order: y is recorded before the second table is
 * filled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "procedure/model_names/model_name_table.h"
#include "procedure/model_names/parameter_names.h"

namespace kestrel {
namespace {

// A V6 name check as the host applies it: capitals, at most 8 characters,
// invalid characters made underscores.
void V6Check(std::string& name) {
  // Only the first eight characters survive: "x_long_name" becomes "x_long_n", then "X_LONG_N".
  if (name.size() > 8) name.resize(8);
  for (char& c : name) {
    // The casts matter because isalnum and toupper are undefined for negative char values.
    c = std::isalnum(static_cast<unsigned char>(c)) != 0
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
            : '_';
  }
}

struct NameCase {
  const char* column;
  bool v6;
  const char* expected;
};

TEST(ParameterNames, RegressorNamesUnderV6AndAny) {
  const NameCase cases[] = {
      {"Intercept", true, "Intercep"},    // shortened by the check, case restored
      {"Intercept", false, "Intercept"},  // ANY: the design's column name
      {"INTERCEPT", true, "Intercep"},       {"x_long_name", true, "X_LONG_N"},
      {"x_long_name", false, "x_long_name"}, {"c 1   ", false, "c 1"},  // trailing blanks dropped
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(RegressorParameterName(c.column, c.v6, V6Check), c.expected) << c.column << " v6=" << c.v6;
  }
}

TEST(ParameterNames, HeteroNames) {
  EXPECT_EQ(HeteroParameterName("z", false, V6Check), "Het_z");
  EXPECT_EQ(HeteroParameterName("z", true, V6Check), "HET_Z");
  EXPECT_EQ(HeteroParameterName("INTERCEPT", false, V6Check), "Het_INTERCEPT");
  // The prefix counts toward the eight characters, so only "INTE" is left of the name; the
  // intercept test must still recognise this cut form.
  EXPECT_EQ(HeteroParameterName("INTERCEPT", true, V6Check), "HET_INTE");
  EXPECT_TRUE(IsHeteroInterceptName("HET_INTERCEPT"));
  EXPECT_TRUE(IsHeteroInterceptName("Het_Intercept"));
  EXPECT_TRUE(IsHeteroInterceptName("HET_INTE"));
  EXPECT_FALSE(IsHeteroInterceptName("Het_z"));
  EXPECT_TRUE(IsInterceptEffectName("Intercept"));
  EXPECT_TRUE(IsInterceptEffectName("INTERCEP"));
  // Only the full or the cut spelling counts, not any name that begins with it.
  EXPECT_FALSE(IsInterceptEffectName("INTERCEPTS"));
}

TEST(ParameterNames, V6RuleAndColumnWidth) {
  EXPECT_TRUE(IsV6NameRule("V6"));
  EXPECT_TRUE(IsV6NameRule("v6"));
  EXPECT_FALSE(IsV6NameRule("V7"));
  EXPECT_FALSE(IsV6NameRule("ANY"));
  const std::string short_names[] = {"Intercept", "y", "abcdefghijkl"};
  EXPECT_EQ(ParameterNameColumnWidth(short_names), 12);
  const std::string long_names[] = {"y", "abcdefghijklm", "abcdefghijklmnop"};
  EXPECT_EQ(ParameterNameColumnWidth(long_names), 16);
  // With no names the width stays at its minimum of 12; longer names widen it, as 16 above.
  EXPECT_EQ(ParameterNameColumnWidth({}), 12);
}

TEST(ModelNameTable, CaseBlindLookupAndSharedRunNumbers) {
  RunNameNumbers numbers;
  ModelNameTable first;
  ModelNameTable second;
  ModelNameEntry* y1 = first.FindOrAdd("y", name_kind::kResponse, numbers);
  numbers.RecordResponse("y", y1->run_number);
  EXPECT_EQ(first.Find("Y"), y1);
  // A lookup differing only in case must return the existing entry, leaving the count at 1.
  EXPECT_EQ(first.FindOrAdd("Y", name_kind::kResponse, numbers), y1);
  EXPECT_EQ(first.EntryCount(), 1);

  ModelNameEntry* x = second.FindOrAdd("x", name_kind::kEffect, numbers);
  ModelNameEntry* y2 = second.FindOrAdd("y", name_kind::kResponse, numbers);
  // Numbers are distinct across tables because both draw on the same object.
  EXPECT_NE(x->run_number, y1->run_number);
  // The same response in a second model takes over the first one's number.
  EXPECT_EQ(numbers.ForResponse("Y"), y1->run_number);
  EXPECT_EQ(numbers.ForEffect("y"), y1->run_number);  // effects look among responses too
  // Zero means that no number is known for the name.
  EXPECT_EQ(numbers.ForEffect("w"), 0);
  // Each table owns its entry, even for a response they share.
  EXPECT_NE(y2, y1);
  EXPECT_EQ(second.Find("z"), nullptr);
}

}  // namespace
}  // namespace kestrel
