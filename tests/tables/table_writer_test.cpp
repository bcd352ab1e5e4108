// The writing sequence itself: page requests, groups, notes and a data
// table whose cells are the writer's own variables.
#include <gtest/gtest.h>

#include "host/core/listing.h"
#include "module/host/output.h"
#include "tables/table_writer.h"
#include "tables/work_blocks.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

using TableWriterTest = TablesTest;

// Drives the writing helpers directly and reads the outcome from the listing state or the output
// items. A table takes its columns first, then EndColumns, Bind, a Row for each line and Finish,
// inside a group that is opened before it and closed after it. Work memory is tested without any
// table.
TEST_F(TableWriterTest, NewPageOnlyWhenTooFewLinesAreLeft) {
  // A reference to the host's live state: setting lines_left here steers EnsurePageSpace, and the
  // new page's count shows through it.
  nuv::ListingStateRecord& state = nuvhost::Listing().state();
  state.lines_left = 20;
  EnsurePageSpace(run().manager, 12);
  EXPECT_EQ(state.lines_left, 20);
  state.lines_left = 5;
  EnsurePageSpace(run().manager, 12);
  EXPECT_GT(state.lines_left, 12);  // a fresh page
}

TEST_F(TableWriterTest, TableInsideAGroupCarriesItsPathAndRowsFromItsCells) {
  void* group = OpenOutputGroup(run().manager, "OLSEst", HostOutputText("Ordinary Least Squares"));
  ASSERT_NE(group, nullptr);
  // The columns are given the addresses of these two, so they must outlive the table; each Row
  // takes what they contain at that moment.
  double value = 0;
  char text[6];
  {
    DataTableWriter table(run().manager, "Demo", HostOutputText("Demo table"));
    ASSERT_TRUE(table.created());
    table.CharacterColumn("Name", text, 6);
    table.NumericColumn("Value", &value, 8, 2);
    table.EndColumns();
    table.Bind("Demo", HostOutputText("A title"));
    FillTextCell(text, 6, "first");
    value = 1.25;
    table.Row();
    // Shorter than the text before it: the cell must read back as b, with nothing of the first row
    // left over.
    FillTextCell(text, 6, "b");
    value = nuv::kOrdinaryMissing;
    table.Row();
    table.Finish();
  }
  CloseOutputGroup(group);
  WriteOutputNote(run().manager, HostOutputText("a note"));
  ASSERT_EQ(Items().size(), 2u);
  const auto& item = Items()[0];
  EXPECT_EQ(item.template_path, "fyn.kestrel.Demo");
  EXPECT_EQ(item.path, (std::vector<std::string>{"OLSEst", "Demo"}));
  EXPECT_EQ(item.title.text, "A title");
  ASSERT_EQ(item.rows.size(), 2u);
  EXPECT_EQ(item.rows[0][0].text, "first");
  EXPECT_EQ(item.rows[0][1].number, 1.25);
  EXPECT_EQ(item.rows[1][0].text, "b");
  EXPECT_TRUE(IsMissingCell(item.rows[1][1]));
  EXPECT_EQ(Items()[1].kind, nuvhost::OutputKind::Note);
  EXPECT_EQ(Items()[1].title.text, "a note");
  EXPECT_TRUE(Items()[1].path.empty());  // written after the group was closed
}

}  // namespace
}  // namespace kestrel::tables_test

namespace kestrel::tables_test {
namespace {

TEST_F(TableWriterTest, WorkBlocksComeFromTheDefaultPoolAndGoBack) {
  auto* block = static_cast<double*>(AllocateWorkBlock(64 * sizeof(double)));
  ASSERT_NE(block, nullptr);
  block[63] = 1.5;  // usable to its end
  auto* word = static_cast<double*>(AllocateWorkWord());
  ASSERT_NE(word, nullptr);
  *word = 2.5;
  void* filter = AllocateFilterBlock(128);
  ASSERT_NE(filter, nullptr);
  // Read after the third allocation: 1.5 + 2.5 = 4.0 shows that neither value was overwritten.
  EXPECT_EQ(block[63] + *word, 4.0);
  FreeWorkBlock(block);
  FreeWorkBlock(word);
  FreeWorkBlock(filter);
}

}  // namespace
}  // namespace kestrel::tables_test
