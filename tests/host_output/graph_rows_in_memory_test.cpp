// Graph data handed to the host in memory: the rows given block by block are
// what the graphs draw, and a block the host cannot read is refused whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/output/live_objects.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"
#include "output_fixture.h"
#include "outputs/graphs/graph_attributes.h"

namespace ozr_test {
namespace {

class GraphRowsInMemory : public OutputStepTest {
 protected:
  void SetUp() override {
    OutputStepTest::SetUp();
    nuv::OutputAttribute create[] = {kestrel::TextAttribute(key::kClass, "ozr"),
                                     kestrel::TextAttribute(key::kKind, "data"),
                                     kestrel::ObjectOutAttribute(key::kObjectOut)};
    ASSERT_EQ(Call(manager_, nuv::method::kCreateObject, create), 0);
    data_ = create[2].object;
  }

  std::int32_t Give(const nuv::GraphRowBlock& block) {
    nuv::OutputAttribute rows[] = {PointerAttribute(nuv::key::kGraphRowBlock, 17, &block)};
    return Call(data_, nuv::method::kGraphDataInMemory, rows);
  }

  static nuv::GraphRowBlock Block(const char* const* names, const std::vector<double>& values) {
    nuv::GraphRowBlock block{};
    block.variable_count = 2;
    block.names = names;
    block.values = values.data();
    block.row_count = static_cast<std::int64_t>(values.size() / 2);
    return block;
  }

  // Completes and publishes the object as the graph data pass does, then
  // draws the residual graph from its data handle.
  const nuvhost::OutputItem& PublishAndDrawResiduals() {
    nuv::OutputAttribute member[] = {kestrel::TextAttribute(319, "WORK"),
                                     kestrel::TextAttribute(320, "TMP_PL0")};
    EXPECT_EQ(Call(data_, 318, member), 0);
    void* handle = nullptr;
    nuv::OutputAttribute bind[] = {
        kestrel::ObjectOutAttribute(key::kPublishedObject),
        kestrel::ObjectAttribute(key::kPublishedObject, data_),
        kestrel::TextValueAttribute(key::kTemplatePath, kestrel::HostOutputText("fyn.harrier.GraphData")),
        PointerAttribute(784, 67, &handle)};
    EXPECT_EQ(Call(manager_, nuv::method::kTableFromTemplate, bind), 0);
    data_handle_ = handle;
    EXPECT_EQ(Call(data_, 323), 0);
    EXPECT_EQ(Publish(bind[0].object), 0);
    EXPECT_EQ(Release(data_), 0);
    nuv::OutputAttribute graph[] = {
        kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("ResidualPlot")),
        kestrel::TextValueAttribute(key::kTemplatePath,
                                    kestrel::HostOutputText("FYN.Kestrel.Graphics.ResidualPlot")),
        PointerAttribute(307, 17, handle)};
    EXPECT_EQ(Call(manager_, nuv::method::kGraphDynamics, graph), 0);
    return Items().back();
  }

  // A data view over the graph data (method 708), as a graph drawn alone reads it.
  void* MakeView() {
    void* handles[] = {data_handle_};
    nuv::OutputAttribute view[] = {
        kestrel::graph_attr::HandleList(kestrel::graph_attr::key::kDataHandles, handles, 1),
        kestrel::TextValueAttribute(kestrel::graph_attr::key::kWhere, nullptr),
        kestrel::graph_attr::PointerOut(kestrel::graph_attr::key::kViewOut)};
    EXPECT_EQ(Call(manager_, kestrel::graph_attr::method::kDataView, view), 0);
    return view[2].object;
  }

  void* data_ = nullptr;
  void* data_handle_ = nullptr;
};

TEST_F(GraphRowsInMemory, RowsGivenInBlocksAreWhatTheGraphDraws) {
  const char* names[] = {"Observation", "Residual"};
  const std::vector<double> first = {1, 0.5, 2, -1.25};
  const std::vector<double> second = {3, 2.0};
  ASSERT_EQ(Give(Block(names, first)), 0);
  ASSERT_EQ(Give(Block(names, second)), 0);
  const nuvhost::OutputItem& graph = PublishAndDrawResiduals();
  ASSERT_EQ(graph.kind, nuvhost::OutputKind::Graph);
  ASSERT_TRUE(graph.figure);
  EXPECT_TRUE(graph.figure->problem.empty()) << graph.figure->problem;
  ASSERT_FALSE(graph.figure->cells.empty());
  const nuvhost::graphs::GraphSeries& residuals = graph.figure->cells[0].series.at(0);
  EXPECT_EQ(residuals.x, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(residuals.y, (std::vector<double>{0.5, -1.25, 2.0}));
  EXPECT_EQ(Items()[0].kind, nuvhost::OutputKind::GraphData);
  EXPECT_EQ(Items()[0].observation_count, 3);
}

// The host keeps the columns a graph template reads and no other: a column
// no template draws would only hold memory.
TEST_F(GraphRowsInMemory, OnlyTheColumnsTheTemplatesReadAreKept) {
  const char* names[] = {"Observation", "Weight", "Residual", "StdErr"};
  const std::vector<double> first = {1, 9, 0.5, 7, 2, 8, -1.25, 6};
  const std::vector<double> second = {3, 5, 2.0, 4};
  nuv::GraphRowBlock block = Block(names, first);
  block.variable_count = 4;
  block.row_count = 2;
  ASSERT_EQ(Give(block), 0);
  block.values = second.data();
  block.row_count = 1;
  ASSERT_EQ(Give(block), 0);
  const nuvhost::ozr::LiveObject* object = nuvhost::ozr::OutputServices::Get().Resolve(data_);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->rows_in_memory);
  const nuvhost::graphs::GraphData& kept = *object->rows_in_memory;
  EXPECT_EQ(kept.names, (std::vector<std::string>{"Observation", "Residual"}));
  ASSERT_EQ(kept.columns.size(), 2u);
  EXPECT_EQ(kept.columns[0], (nuvhost::ColumnValues{1, 2, 3}));
  EXPECT_EQ(kept.columns[1], (nuvhost::ColumnValues{0.5, -1.25, 2.0}));
  EXPECT_EQ(kept.rows, 3u);
  const nuvhost::OutputItem& graph = PublishAndDrawResiduals();
  ASSERT_TRUE(graph.figure);
  ASSERT_FALSE(graph.figure->cells.empty());
  EXPECT_EQ(graph.figure->cells[0].series.at(0).y, (std::vector<double>{0.5, -1.25, 2.0}));
}

// The first block says how many rows are coming: the kept columns are
// allocated for them once and never move while the blocks come in.
TEST_F(GraphRowsInMemory, TheFirstBlocksCountSizesTheColumnsOnce) {
  const char* names[] = {"Observation", "Residual"};
  const std::vector<double> first = {1, 0.5, 2, -1.25};
  const std::vector<double> second = {3, 2.0, 4, 0.25, 5, -0.5};
  nuv::GraphRowBlock block = Block(names, first);
  block.expected_rows = 5;
  ASSERT_EQ(Give(block), 0);
  const nuvhost::ozr::LiveObject* object = nuvhost::ozr::OutputServices::Get().Resolve(data_);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->rows_in_memory);
  const nuvhost::graphs::GraphData& kept = *object->rows_in_memory;
  ASSERT_EQ(kept.columns.size(), 2u);
  EXPECT_EQ(kept.columns[0].capacity(), 5u);
  const double* const placed = kept.columns[1].data();
  // A later block's count is not read.
  nuv::GraphRowBlock later = Block(names, second);
  later.expected_rows = 1000;
  ASSERT_EQ(Give(later), 0);
  EXPECT_EQ(kept.columns[1].data(), placed);
  EXPECT_EQ(kept.columns[1].capacity(), 5u);
  EXPECT_EQ(kept.columns[1], (nuvhost::ColumnValues{0.5, -1.25, 2.0, 0.25, -0.5}));
  EXPECT_EQ(kept.rows, 5u);
}

// A large announced count: the kept columns are stored as a data set's large
// columns are (host/datasets/column_values.h), in storage aligned to the
// 2 MB huge pages, and the rows then come in as usual.
TEST_F(GraphRowsInMemory, ALargeCountIsKeptLikeADataSetsColumns) {
  constexpr std::int64_t kMillionRows = 1'000'000;  // 8 MB a column
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const char* names[] = {"Observation", "Residual"};
  const std::vector<double> first = {1, 0.5, 2, -1.25};
  nuv::GraphRowBlock block = Block(names, first);
  block.expected_rows = kMillionRows;
  ASSERT_EQ(Give(block), 0);
  const nuvhost::ozr::LiveObject* object = nuvhost::ozr::OutputServices::Get().Resolve(data_);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->rows_in_memory);
  const nuvhost::graphs::GraphData& kept = *object->rows_in_memory;
  ASSERT_EQ(kept.columns.size(), 2u);
  for (const auto& column : kept.columns) {
    EXPECT_EQ(column.capacity(), static_cast<std::size_t>(kMillionRows));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(column.data()) % kHugePage, 0u);
  }
  EXPECT_EQ(std::vector<double>(kept.columns[0].begin(), kept.columns[0].end()), (std::vector<double>{1, 2}));
  EXPECT_EQ(std::vector<double>(kept.columns[1].begin(), kept.columns[1].end()),
            (std::vector<double>{0.5, -1.25}));
  EXPECT_EQ(kept.rows, 2u);
}

// A count that falls short, or one no memory can hold, is only a size: every
// row given is kept.
struct ExpectedCountCase {
  const char* name;
  std::int64_t expected_rows;
};

void PrintTo(const ExpectedCountCase& count_case, std::ostream* out) { *out << count_case.name; }

class ExpectedRowCounts : public GraphRowsInMemory,
                          public ::testing::WithParamInterface<ExpectedCountCase> {};

TEST_P(ExpectedRowCounts, EveryRowGivenIsKept) {
  const char* names[] = {"Observation", "Residual"};
  const std::vector<double> first = {1, 0.5, 2, -1.25};
  const std::vector<double> second = {3, 2.0};
  nuv::GraphRowBlock block = Block(names, first);
  block.expected_rows = GetParam().expected_rows;
  ASSERT_EQ(Give(block), 0);
  ASSERT_EQ(Give(Block(names, second)), 0);
  const nuvhost::OutputItem& graph = PublishAndDrawResiduals();
  ASSERT_TRUE(graph.figure);
  ASSERT_FALSE(graph.figure->cells.empty());
  EXPECT_EQ(graph.figure->cells[0].series.at(0).y, (std::vector<double>{0.5, -1.25, 2.0}));
  EXPECT_EQ(Items()[0].observation_count, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectedRowCounts,
    ::testing::Values(ExpectedCountCase{"NotKnown", 0}, ExpectedCountCase{"TheFirstBlockOnly", 2},
                      ExpectedCountCase{"Exact", 3}, ExpectedCountCase{"MoreThanCome", 64},
                      ExpectedCountCase{"BeyondAnyMemory", std::numeric_limits<std::int64_t>::max()},
                      ExpectedCountCase{"BeyondTheAddressSpace", std::int64_t{1} << 60}),
    [](const ::testing::TestParamInfo<ExpectedCountCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Graph data stay while a graph may still be drawn from them: the module
// releases the data object before its graphs, and the handle it draws
// through after the last one; then the data, the handle and the views made
// over it are freed, and each of their handles is answered "released".
TEST_F(GraphRowsInMemory, ReleasingTheDataHandleFreesTheDataAndItsViews) {
  const char* names[] = {"Observation", "Residual"};
  ASSERT_EQ(Give(Block(names, {1, 0.5, 2, -1.25})), 0);
  PublishAndDrawResiduals();
  const nuvhost::ozr::OutputServices& services = nuvhost::ozr::OutputServices::Get();
  ASSERT_NE(services.Resolve(data_), nullptr) << "freed while its handle may still be drawn from";
  void* drawn_from = MakeView();
  void* still_open = MakeView();
  ASSERT_NE(services.Resolve(drawn_from), nullptr);
  EXPECT_EQ(Release(drawn_from), 0);
  EXPECT_TRUE(services.IsReleasedHandle(drawn_from));
  ASSERT_NE(services.Resolve(data_), nullptr);

  const std::size_t held = services.live_object_count();
  EXPECT_EQ(Release(data_handle_), 0);
  for (void* handle : {data_, data_handle_, still_open}) {
    EXPECT_EQ(services.Resolve(handle), nullptr);
    EXPECT_TRUE(services.IsReleasedHandle(handle));
  }
  EXPECT_EQ(services.live_object_count(), held - 3);
  EXPECT_EQ(Release(still_open), nuvhost::ozr_status::kReleased);
  // What was published and drawn stays in the step's output.
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_EQ(Items()[0].observation_count, 2);
}

TEST_F(GraphRowsInMemory, NoRowsAtAllIsAnEmptyDataNotAMissingOne) {
  const char* names[] = {"Observation", "Residual"};
  ASSERT_EQ(Give(Block(names, {})), 0);
  PublishAndDrawResiduals();
  EXPECT_EQ(Items()[0].observation_count, 0);
}

struct BadBlockCase {
  const char* name;
  void (*spoil)(nuv::GraphRowBlock& block);
};

void PrintTo(const BadBlockCase& bad_case, std::ostream* out) { *out << bad_case.name; }

class BadRowBlocks : public GraphRowsInMemory, public ::testing::WithParamInterface<BadBlockCase> {};

const char* const kNames[] = {"Observation", "Residual"};
const char* const kOtherNames[] = {"Observation", "Predict"};
const char* const kMissingName[] = {"Observation", nullptr};
const std::vector<double> kValues = {1, 0.5};

TEST_P(BadRowBlocks, AreRefusedAndKeepNothing) {
  nuv::GraphRowBlock good = Block(kNames, kValues);
  ASSERT_EQ(Give(good), 0);
  nuv::GraphRowBlock bad = good;
  GetParam().spoil(bad);
  EXPECT_EQ(Give(bad), nuvhost::ozr_status::kBadAttributes);
  PublishAndDrawResiduals();
  EXPECT_EQ(Items()[0].observation_count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRowBlocks,
    ::testing::Values(BadBlockCase{"NoVariables", [](nuv::GraphRowBlock& b) { b.variable_count = 0; }},
                      BadBlockCase{"NegativeRows", [](nuv::GraphRowBlock& b) { b.row_count = -1; }},
                      BadBlockCase{"NegativeExpectedRows",
                                   [](nuv::GraphRowBlock& b) { b.expected_rows = -1; }},
                      BadBlockCase{"NoNames", [](nuv::GraphRowBlock& b) { b.names = nullptr; }},
                      BadBlockCase{"AMissingName", [](nuv::GraphRowBlock& b) { b.names = kMissingName; }},
                      BadBlockCase{"RowsWithoutValues", [](nuv::GraphRowBlock& b) { b.values = nullptr; }},
                      BadBlockCase{"OtherVariables", [](nuv::GraphRowBlock& b) { b.names = kOtherNames; }},
                      BadBlockCase{"FewerVariables",
                                   [](nuv::GraphRowBlock& b) {
                                     b.variable_count = 1;
                                     b.row_count = 2;
                                   }}),
    [](const ::testing::TestParamInfo<BadBlockCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(GraphRowsInMemory, RowsAfterTheObjectIsReleasedAreRefused) {
  const char* names[] = {"Observation", "Residual"};
  ASSERT_EQ(Give(Block(names, {1, 0.5})), 0);
  PublishAndDrawResiduals();
  // Released with its publication: the handle takes no more calls.
  EXPECT_EQ(Give(Block(names, {2, 0.5})), nuvhost::ozr_status::kReleased);
}

}  // namespace
}  // namespace ozr_test
