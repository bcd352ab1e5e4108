// RESTRICT and TEST statements become restriction items: labels, sides,
// relations, test types and one parameter entry per distinct name.
#include <cstring>

#include "interface/missing_values.h"
#include "tests/procedure/statements/parse_hooks_support.h"

namespace kestrel::testing {
namespace {

// Parses RESTRICT and TEST statements and checks the items they leave in the restriction set of
// their MODEL. SetOfModel picks the set, whose item arrays are read only up to their counts; each
// item has a left and a right side, each a linked list of terms that point to parameter entries.
// TextOf and SideOf turn these structures into strings for comparison, while pointer comparisons
// check where items share a side or an entry. No parameter matching is run here, so names are
// still unresolved.
std::string TextOf(const RestrictionText& t) {
  return t.text == nullptr ? "" : std::string(t.text, t.length);
}

// The side as "+name*name -name ..." for comparisons.
std::string SideOf(const RestrictionTerm* term) {
  std::string text;
  for (; term != nullptr; term = term->next) {
    // A sign of 1 means minus and any other value prints as plus. Each term also ends in a space,
    // so a + 2*b - c reads "+a +2*b -c ", and a null side gives an empty string.
    text += term->sign == 1 ? "-" : "+";
    text += term->first == nullptr ? "?" : std::string(term->first->text, term->first->length);
    if (term->second != nullptr) text += "*" + std::string(term->second->text, term->second->length);
    text += " ";
  }
  return text;
}

TEST_F(ParseHooksTest, RestrictWithoutRightSideComparesWithZero) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict a + b;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_EQ(set->restrict_count, 1);
  const RestrictionItem& item = set->restrict_items[0];
  EXPECT_EQ(SideOf(item.left), "+a +b ");
  // The missing right side is filled with a constant term 0, so code that walks the item finds two
  // sides even when only one was written.
  EXPECT_EQ(SideOf(item.right), "+0 ");
  EXPECT_EQ(item.relation, relation::kEqual);
  EXPECT_EQ(item.right->first->status, parameter_status::kNumber);
  EXPECT_EQ(item.right->first->value, 0.0);
  // Only a and b are counted. A 0 that is written out does get an entry, as the count in
  // OneEntryPerNamePerModel shows.
  EXPECT_EQ(set->entry_count, 2);  // the constant 0 is not in the table
}

TEST_F(ParseHooksTest, QuotedLabelsAndRelations) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict 'first' a = 1, b >= 0, c le 2, d lt 3, e gt "
                  "4, f < 5, g > 6;"),
            0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_EQ(set->restrict_count, 7);
  EXPECT_EQ(TextOf(set->restrict_items[0].quoted_label), "first");
  EXPECT_EQ(set->restrict_items[0].relation, relation::kEqual);
  // The quoted label belongs to the item it stands before and is not carried over to the items
  // after the comma.
  EXPECT_EQ(TextOf(set->restrict_items[1].quoted_label), "");
  EXPECT_EQ(set->restrict_items[1].relation, relation::kGreaterEqual);
  EXPECT_EQ(set->restrict_items[2].relation, relation::kLessEqual);
  EXPECT_EQ(set->restrict_items[3].relation, relation::kLess);
  EXPECT_EQ(set->restrict_items[4].relation, relation::kGreater);
  EXPECT_EQ(set->restrict_items[5].relation, relation::kLess);
  EXPECT_EQ(set->restrict_items[6].relation, relation::kGreater);
  const ParameterEntry* one = set->restrict_items[0].right->first;
  EXPECT_EQ(one->status, parameter_status::kNumber);
  EXPECT_EQ(*one->value_pointer, 1.0);
}

TEST_F(ParseHooksTest, ChainedEqualitiesShareTheirMiddleSide) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict a = b = c;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_EQ(set->restrict_count, 2);  // both items count
  EXPECT_EQ(SideOf(set->restrict_items[0].left), "+a ");
  EXPECT_EQ(SideOf(set->restrict_items[0].right), "+b ");
  // Both items point to the same term list for b, so a change made to it through one item shows in
  // the other, and freeing it once per item would free it twice.
  EXPECT_EQ(set->restrict_items[1].left, set->restrict_items[0].right);
  EXPECT_EQ(SideOf(set->restrict_items[1].right), "+c ");
}

TEST_F(ParseHooksTest, TestHypothesisChainsItsEquations) {
  ASSERT_EQ(
      Parse("proc kestrel data=a; model y = x1; test 'h' a = 0, b = 0 / lm; test c = 0 / type=lagrange;"), 0);
  RestrictionSet* set = SetOfModel(0);
  // Commas work differently in the two statements: in RESTRICT they start new items, while a TEST
  // stays one item whose further equations hang on next_equation. Two TEST statements therefore
  // give two items, although there are three equations.
  ASSERT_EQ(set->test_count, 2);
  const RestrictionItem& first = set->test_items[0];
  EXPECT_EQ(TextOf(first.test_label), "h");
  EXPECT_EQ(TextOf(first.quoted_label), "h");
  EXPECT_EQ(SideOf(first.left), "+a ");
  ASSERT_NE(first.next_equation, nullptr);
  EXPECT_EQ(SideOf(first.next_equation->left), "+b ");
  EXPECT_EQ(first.next_equation->next_equation, nullptr);
  EXPECT_TRUE(HasTestType(first.test_types, test_type::kLagrange));
  // LM and TYPE=LAGRANGE are two spellings of the same bit, 0x20.
  EXPECT_EQ(first.test_types, 0x20);
  EXPECT_EQ(set->test_items[1].test_types, 0x20);
}

TEST_F(ParseHooksTest, TestTypes) {
  ASSERT_EQ(
      Parse("proc kestrel data=a; model y = x1; test a = 0 / all; test a = 0 / wald; test a = 0 / lr f;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_EQ(set->test_count, 3);
  // The bits add up: WALD is 0x88, LR with F is 0x50 and LM is 0x20, together 0xF8.
  EXPECT_EQ(set->test_items[0].test_types, 0xF8);  // WALD, LR, LM, F and the second WALD bit
  EXPECT_EQ(set->test_items[1].test_types, 0x88);
  EXPECT_EQ(set->test_items[2].test_types, 0x50);
}

TEST_F(ParseHooksTest, SignsProductsAndRepeatedEqualities) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict - - a + 2*b - + c = -d; test a = b = c;"), 0);
  RestrictionSet* set = SetOfModel(0);
  // Runs of signs fold into one: two minuses before a give plus, and minus then plus before c
  // gives minus. In 2*b the number is the first factor and the name the second.
  EXPECT_EQ(SideOf(set->restrict_items[0].left), "+a +2*b -c ");
  // Terms stay on the side where they were written; -d is not moved to the left.
  EXPECT_EQ(SideOf(set->restrict_items[0].right), "-d ");
  const RestrictionItem& t = set->test_items[0];
  EXPECT_EQ(SideOf(t.left), "+a ");
  EXPECT_EQ(SideOf(t.right), "+b ");
  ASSERT_NE(t.next_equation, nullptr);
  // A TEST chain shares its middle side by pointer just as RESTRICT does, but through
  // next_equation instead of a second item.
  EXPECT_EQ(t.next_equation->left, t.right);
  EXPECT_EQ(SideOf(t.next_equation->right), "+c ");
}

TEST_F(ParseHooksTest, OneEntryPerNamePerModel) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict a = 1; test A = 0; model y = x2; test a = 0;"),
            0);
  RestrictionSet* first = SetOfModel(0);
  RestrictionSet* second = SetOfModel(1);
  // The RESTRICT writes a and the TEST writes A, so names are looked up without regard to case and
  // both terms point to one entry.
  EXPECT_EQ(first->restrict_items[0].left->first, first->test_items[0].left->first);
  EXPECT_EQ(FindParameterEntry(first, "a"), first->restrict_items[0].left->first);
  // After the parse alone a name is unmatched and its value is missing, unlike a number, which has
  // its value at once.
  EXPECT_EQ(FindParameterEntry(first, "a")->status, parameter_status::kUnmatchedName);
  EXPECT_TRUE(nuv::IsMissing(FindParameterEntry(first, "a")->value));
  ASSERT_NE(FindParameterEntry(second, "a"), nullptr);
  // Each MODEL has its own table, so the same name in two models gives two entries.
  EXPECT_NE(FindParameterEntry(second, "a"), FindParameterEntry(first, "a"));
  EXPECT_EQ(second->entry_count, 2);  // a and 0
}

TEST_F(ParseHooksTest, IntercepIsCompletedWithoutTouchingTheToken) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict intercep = 0; test Intercep = 1;"), 0);
  RestrictionSet* set = SetOfModel(0);
  const ParameterEntry* entry = set->restrict_items[0].left->first;
  EXPECT_EQ(std::string(entry->text, entry->length), "intercept");
  // The second spelling, with a capital I, is completed as well and then finds the entry made by
  // the RESTRICT.
  EXPECT_EQ(set->test_items[0].left->first, entry);  // the same parameter
  EXPECT_TRUE(Logged(720, 74));
}

TEST_F(ParseHooksTest, LabelsOfItemsComeFromTheStatement) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; r1: restrict a = 0; restrict b = 0;"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_EQ(set->restrict_count, 2);
  EXPECT_EQ(TextOf(set->restrict_items[0].statement_label), "r1");
  // The text includes the label and its colon but not the closing semicolon.
  EXPECT_EQ(TextOf(set->restrict_items[0].statement_text), "r1: restrict a = 0");
  // A statement without a label uses its own text as the label.
  EXPECT_EQ(TextOf(set->restrict_items[1].statement_label), "restrict b = 0");
}

TEST_F(ParseHooksTest, ManyItemsGrowTheArrays) {
  std::string program = "proc kestrel data=a; model y = x1; restrict ";
  // Builds "a0 = 0, a1 = 1" and so on up to "a19 = 19", so name, number and index agree in each
  // item and a misplaced one would be noticed.
  for (int i = 0; i < 20; ++i) program += (i ? ", a" : "a") + std::to_string(i) + " = " + std::to_string(i);
  ASSERT_EQ(Parse(program + ";"), 0);
  RestrictionSet* set = SetOfModel(0);
  ASSERT_EQ(set->restrict_count, 20);
  // The last item is checked at index 19, once all 20 have been added, to show that order and
  // sides are kept.
  EXPECT_EQ(SideOf(set->restrict_items[19].left), "+a19 ");
  EXPECT_EQ(SideOf(set->restrict_items[19].right), "+19 ");
}

}  // namespace
}  // namespace kestrel::testing
