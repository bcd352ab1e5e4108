// What a step holds after many BY groups of printed tables: the objects a
// group wrote are freed once written, equal texts share one value, and a
// handle of a freed object is answered "released".
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "host/output/status_text.h"
#include "output_fixture.h"
#include "tables/table_writer.h"

namespace ozr_test {
namespace {

class ReleasedObjects : public OutputStepTest {
 protected:
  // One BY group as a model writes it: its group, a table of two rows and
  // a factoid, all through the module's writers.
  void WriteGroup(int group) {
    auto* manager = static_cast<nuv::OutputManager*>(manager_);
    void* model = kestrel::OpenOutputGroup(manager, "Model1", kestrel::HostOutputTextFromMessage(328, 300));
    ASSERT_NE(model, nullptr);

    estimate_ = 0;
    kestrel::DataTableWriter table(manager, "ParameterEstimates",
                                   kestrel::HostOutputTextFromMessage(328, 301));
    ASSERT_TRUE(table.created());
    table.NumericColumn("Estimate", &estimate_, 12, 4);
    table.EndColumns();
    table.Bind("ParameterEstimates");
    last_table_ = table.table();
    for (int row = 0; row < 2; ++row) {
      estimate_ = group + 0.5 * row;
      table.Row();
    }
    table.Finish();

    kestrel::FactoidWriter fit(manager, "FitSummary", "FitSummary", nullptr,
                               kestrel::HostOutputTextFromMessage(328, 302));
    fit.Number(1, kestrel::HostOutputText("SSE"), 10.0 + group, 10, 4);
    fit.End();

    kestrel::CloseOutputGroup(model);
  }

  static const nuvhost::ozr::OutputServices& Services() { return nuvhost::ozr::OutputServices::Get(); }

  double estimate_ = 0;
  void* last_table_ = nullptr;
};

TEST_F(ReleasedObjects, HeldObjectsAndTextsDoNotGrowWithTheGroups) {
  WriteGroup(0);
  const std::size_t objects_after_one = Services().live_object_count();
  const std::size_t texts_after_one = Services().texts().size();
  constexpr int kGroups = 200;
  for (int group = 1; group < kGroups; ++group) WriteGroup(group);

  EXPECT_EQ(Services().live_object_count(), objects_after_one);
  EXPECT_EQ(Services().texts().size(), texts_after_one);
  // Every group's output was delivered whole.
  std::size_t tables = 0;
  for (const nuvhost::OutputItem& item : Items()) {
    if (item.name != "ParameterEstimates") continue;
    ASSERT_EQ(item.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(item.rows[1][0].number, tables + 0.5);
    ++tables;
  }
  EXPECT_EQ(tables, static_cast<std::size_t>(kGroups));
}

TEST_F(ReleasedObjects, HandleOfAWrittenTableIsAnsweredReleased) {
  WriteGroup(0);
  ASSERT_NE(last_table_, nullptr);
  EXPECT_EQ(Call(last_table_, nuv::method::kNextRow), nuvhost::ozr_status::kReleased);
  EXPECT_EQ(Release(last_table_), nuvhost::ozr_status::kReleased);
  // A new table of the step never takes the freed table's handle.
  WriteGroup(1);
  EXPECT_NE(last_table_, nullptr);
  EXPECT_EQ(Call(last_table_, nuv::method::kNextRow), nuvhost::ozr_status::kReleased);
}

// Every object a step makes keeps its handle's shell until the step ends (the
// release marker of a stale handle), so with many BY groups the shells are
// what grows: one word a handle, the newest block's unused end aside.
TEST_F(ReleasedObjects, HandleShellsTakeOneWordAHandle) {
  constexpr int kGroups = 1000;
  WriteGroup(0);
  void* first_table = last_table_;
  for (int group = 1; group < kGroups; ++group) WriteGroup(group);
  constexpr std::size_t kShellsOfOneBlock = 1024;
  ASSERT_GT(Services().handle_count(), 2 * kShellsOfOneBlock);
  EXPECT_LE(Services().handle_bytes(), (Services().handle_count() + kShellsOfOneBlock) * sizeof(void*));
  // The first group's table, in an older block, is still answered released.
  EXPECT_EQ(Call(first_table, nuv::method::kNextRow), nuvhost::ozr_status::kReleased);
}

TEST_F(ReleasedObjects, EqualTextsShareOneValue) {
  void* first = kestrel::HostOutputText("Estimate");
  void* second = kestrel::HostOutputText("Estimate");
  void* other = kestrel::HostOutputText("StdErr");
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  // A catalogue text is not the same value as a plain text of its words.
  void* catalogue = kestrel::HostOutputTextFromMessage(328, 301);
  const nuvhost::ozr::TextValue* value = Services().texts().Find(catalogue);
  ASSERT_NE(value, nullptr);
  EXPECT_NE(kestrel::HostOutputText(value->value.text.c_str()), catalogue);
}

}  // namespace
}  // namespace ozr_test
