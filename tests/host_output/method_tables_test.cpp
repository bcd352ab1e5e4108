// The method lookup of the output objects, walked by the module's own
// CallObjectMethod: own table first, then the parent, buckets by number AND
// mask, chains told apart by number.
#include <gtest/gtest.h>

#include "host/core/session.h"
#include "host/output/method_tables.h"
#include "host/output/status_text.h"
#include "output_fixture.h"

namespace ozr_test {
namespace {

const nuv::ObjectMethodTable* TableOf(void* object) {
  return static_cast<nuv::OutputObjectHeader*>(object)->methods;
}

// The numbers in one bucket's chain, in chain order.
std::vector<int> Chain(const nuv::ObjectMethodTable* table, int method) {
  std::vector<int> numbers;
  for (auto* e = table->buckets[method & table->bucket_mask]; e != nullptr; e = e->next) {
    numbers.push_back(e->method_number);
  }
  return numbers;
}

bool Holds(const nuv::ObjectMethodTable* table, int method) {
  for (int n : Chain(table, method)) {
    if (n == method) return true;
  }
  return false;
}

using MethodTablesTest = OutputStepTest;

TEST_F(MethodTablesTest, TablesUseThirtyTwoBucketsAndOneSharedParent) {
  const nuv::ObjectMethodTable* manager = TableOf(manager_);
  EXPECT_EQ(manager->bucket_mask, 31);
  EXPECT_EQ(manager->parent, nuvhost::ozr::SharedMethodTable());
  EXPECT_EQ(TableOf(output_session_)->parent, nuvhost::ozr::SharedMethodTable());
  EXPECT_EQ(nuvhost::ozr::SharedMethodTable()->parent, nullptr);
}

TEST_F(MethodTablesTest, MethodOnlyInTheParentIsFoundThroughIt) {
  // The manager has no note method of its own; the shared table has.
  ASSERT_FALSE(Holds(TableOf(manager_), nuv::method::kNote));
  ASSERT_TRUE(Holds(nuvhost::ozr::SharedMethodTable(), nuv::method::kNote));
  nuv::OutputAttribute note[] = {
      kestrel::IntAttribute(key::kNoteFlag, 1),
      kestrel::TextValueAttribute(key::kNoteText, kestrel::HostOutputText("No intercept."))};
  ASSERT_EQ(Call(manager_, nuv::method::kNote, note), 0);
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].kind, nuvhost::OutputKind::Note);
  EXPECT_EQ(Items()[0].title.text, "No intercept.");
}

TEST_F(MethodTablesTest, OwnMethodShadowsTheParentsMethodOfTheSameNumber) {
  // Both the manager and the shared table hold 147: the manager's creates,
  // the shared one (all a group has) refuses.
  ASSERT_TRUE(Holds(TableOf(manager_), nuv::method::kCreateObject));
  void* group = OpenGroup("OLSEst");
  ASSERT_FALSE(Holds(TableOf(group), nuv::method::kCreateObject));
  nuv::OutputAttribute create[] = {kestrel::TextAttribute(key::kClass, "ozr"),
                                   kestrel::TextAttribute(key::kKind, "data"),
                                   kestrel::ObjectOutAttribute(key::kObjectOut)};
  EXPECT_EQ(Call(group, nuv::method::kCreateObject, create), nuvhost::ozr_status::kNotCreator);
  EXPECT_EQ(create[2].object, nullptr);
  EXPECT_EQ(Call(manager_, nuv::method::kCreateObject, create), 0);
  EXPECT_NE(create[2].object, nullptr);
}

TEST_F(MethodTablesTest, TwoMethodsInOneBucketAreToldApartByNumber) {
  // 300 and 428 share bucket 12 of the manager's table, 300 first; 147 and
  // 435 share bucket 19.
  const nuv::ObjectMethodTable* manager = TableOf(manager_);
  EXPECT_EQ(Chain(manager, nuv::method::kOpenGroup), (std::vector<int>{300, 428}));
  EXPECT_EQ(Chain(manager, nuv::method::kCreateObject), (std::vector<int>{147, 435}));
  // The second entry of the chain is reached: 428 publishes, 300 opens.
  void* table = CreateDataTable("Empty", 0, 74);
  ASSERT_EQ(Call(table, nuv::method::kEndColumns), 0);
  void* bound = Bind(table, "fyn.kestrel.DWTest");
  EXPECT_EQ(Publish(bound), 0);
  EXPECT_NE(OpenGroup("Model1"), nullptr);
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].name, "Empty");
}

TEST_F(MethodTablesTest, UnknownMethodNumberGivesNotFound) {
  EXPECT_EQ(Call(manager_, 999), nuv::kMethodNotFound);
  EXPECT_EQ(Call(OpenGroup("G"), nuv::method::kDefineColumn), nuv::kMethodNotFound);
  EXPECT_STRNE(nuvhost::DescribeOutputStatus(nuv::kMethodNotFound), nullptr);
}

TEST_F(MethodTablesTest, ExplicitTableIsSearchedInsteadOfTheObjects) {
  // Passing the shared table makes the manager's own 147 invisible.
  nuv::OutputAttribute create[] = {kestrel::TextAttribute(key::kClass, "ozr"),
                                   kestrel::TextAttribute(key::kKind, "data"),
                                   kestrel::ObjectOutAttribute(key::kObjectOut)};
  EXPECT_EQ(kestrel::CallObjectMethod(manager_, nuvhost::ozr::SharedMethodTable(), nuv::method::kCreateObject,
                                      3, create),
            nuvhost::ozr_status::kNotCreator);
}

TEST_F(MethodTablesTest, GetAttributesAnswersThePlotSetting) {
  const nuv::ObjectMethodTable* table = TableOf(manager_);
  nuv::OutputAttribute setting = kestrel::IntAt12Attribute(key::kPlotSetting, 77);
  ASSERT_EQ(table->get_attributes->routine(manager_, table->get_attributes_data,
                                           nuv::kFixedOperationGetAttributes, 1, &setting),
            0);
  EXPECT_EQ(setting.packed.int_at12, 0);
  session_.SetOption("OZRGRAPHICS", "on");
  ASSERT_EQ(table->get_attributes->routine(manager_, table->get_attributes_data,
                                           nuv::kFixedOperationGetAttributes, 1, &setting),
            0);
  EXPECT_EQ(setting.packed.int_at12, 1);
  // A setting the host does not keep is left as it was.
  nuv::OutputAttribute other = kestrel::IntAttribute(332, 1);
  EXPECT_EQ(table->get_attributes->routine(manager_, table->get_attributes_data,
                                           nuv::kFixedOperationGetAttributes, 1, &other),
            0);
  EXPECT_EQ(other.int_value, 1);
}

TEST_F(MethodTablesTest, ReleasingAGroupClosesIt) {
  void* model = OpenGroup("Model1");
  void* inner = OpenGroup("OLSEst");
  nuv::OutputAttribute note[] = {kestrel::IntAttribute(key::kNoteFlag, 1),
                                 kestrel::TextValueAttribute(key::kNoteText, kestrel::HostOutputText("a"))};
  ASSERT_EQ(Call(manager_, nuv::method::kNote, note), 0);
  ASSERT_EQ(Release(inner), 0);
  ASSERT_EQ(Call(manager_, nuv::method::kNote, note), 0);
  ASSERT_EQ(Release(model), 0);
  ASSERT_EQ(Call(manager_, nuv::method::kNote, note), 0);
  ASSERT_EQ(Items().size(), 3u);
  EXPECT_EQ(Items()[0].path, (std::vector<std::string>{"Model1", "OLSEst"}));
  EXPECT_EQ(Items()[1].path, (std::vector<std::string>{"Model1"}));
  EXPECT_TRUE(Items()[2].path.empty());
  // A released object takes no further calls.
  EXPECT_EQ(Release(model), nuvhost::ozr_status::kReleased);
  EXPECT_EQ(Call(model, nuv::method::kNote, note), nuvhost::ozr_status::kReleased);
}

}  // namespace
}  // namespace ozr_test
