// The design read through the host's own data sets: the context's row
// routines, the read layouts and the fetch letters over a CSV data set.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "design/design_context.h"
#include "design/effect_levels.h"
#include "design/row_blocks.h"
#include "design/row_plan.h"
#include "design/row_routines.h"
#include "host/datasets/data_set_api.h"
#include "module/host/data_sets.h"
#include "module/host/memory.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

class DataSetRows : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() / ("design_rows_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "cls.csv") << "y,a,x\n1,2,2.5\n2,1,-1\n3,3,4\n4,1,0.5\n5,2,3\n6,.,1\n";
    host.session.SetLibrary("WORK", directory.string());
    // Only the parser is stood in for; variables come from the data set.
    auto& registry = host.host->registry();
    registry.Install<nuv::parser_svc::ParseContext>(&ParseContext);
    registry.Install<nuv::parser_svc::ParseNextToken>(&NextToken);
    registry.Install<nuv::parser_svc::ParsePushBack>(&PushBack);
    registry.Install<nuv::parser_svc::ParseNodeName>(&NodeName);
    registry.Install<nuv::parser_svc::ListAddItem>(&AddItem);
    host.host->host_object()->service_root = registry.Root();
    names.variables = {{"y"}, {"a"}, {"x"}};
    names.Build();
    Data() = &names;
  }
  void TearDown() override {
    Data() = nullptr;
    nuvhost::FinishStepDataSets(false);
    std::filesystem::remove_all(directory);
  }

  // A design resolved from MODEL effects over a data set of the library and
  // levelized as the procedure's driver does (zlev), y the response.
  struct Levelized {
    Step step;
    kestrel::DesignDescription design{};
    kestrel::ModelDataSource source{};
    kestrel::ResponseRecord response{};
    kestrel::DesignContext context{};
  };

  // Opens `table`, resolves `effects` with `classes` as the CLASS list and
  // levelizes them; `raw_continuous` keeps continuous values unscaled.
  // `width_rule` sets the CLASS variables' formatted width (-1: each its
  // own) and `receiver` takes what the design finds while it reads rows.
  void Levelize(const std::string& table, const std::vector<std::string>& classes, const std::string& effects,
                bool raw_continuous, Levelized& out, kestrel::RowLevelRecord* row_levels = nullptr,
                int width_rule = -1, kestrel::FindingsReceiver receiver = {}) {
    const nuvhost::DataSetResult input = nuvhost::OpenInputDataSet(table);
    ASSERT_TRUE(input.ok()) << input.outcome.message;
    ASSERT_TRUE(nuvhost::SetByVariables(input.handle, {}, false).ok());
    ASSERT_NE(kestrel::HostDataSetNextGroup(input.handle), 0);
    out.step.Begin(classes);
    out.step.proc_slots[kestrel::kProcDataSetSlot].data_set = input.handle;
    out.step.Parse(effects);
    ASSERT_EQ(out.step.status(), 0);
    kestrel::DesignDescription& design = out.design;
    design.width_rule = width_rule;
    kestrel::Findings findings;
    ASSERT_EQ(kestrel::ResolveModelEffects(&design, input.handle, &out.step.proc, 1, 2, &out.step.model, 3, 0,
                                           0, 32, findings),
              0);
    ASSERT_TRUE(findings.Empty());
    design.flags_b |= kestrel::design_flag_b::kLevelizeEveryRow;
    if (raw_continuous) design.flags_a |= kestrel::design_flag_a::kRawContinuous;
    design.column_naming_mode = 2;
    out.source.data_set = input.handle;
    out.source.pool = kestrel::HostPoolCreate(0, 1024, 4102);
    nuv::VariableAttributes* y = nullptr;
    ASSERT_EQ(kestrel::HostVariableAttributes(input.handle, 1, &y), 0);
    out.response = kestrel::ResponseRecord{y};
    out.context.data_source = &out.source;
    out.context.design = &design;
    out.context.response_count = 1;
    out.context.responses = &out.response;
    out.context.row_levels = row_levels;
    out.context.found_while_reading = std::move(receiver);
    kestrel::Findings levelized;
    ASSERT_EQ(kestrel::zlev(&out.context, levelized), 0);
    ASSERT_TRUE(levelized.Empty());
    out.context.row_levels = nullptr;
  }

  // Rows of two CLASS variables (one character) and two continuous ones,
  // with a missing response, CLASS value and continuous value among them,
  // levelized for a design that crosses and nests them; `more_rows` follow
  // the seven rows.
  void LevelizeMixed(const std::string& more_rows, Levelized& out,
                     kestrel::RowLevelRecord* row_levels = nullptr) {
    std::ofstream(directory / "mixed.csv") << "y,a,c,x,z\n1,2,q,2.5,1\n2,1,p,-1,2\n.,3,r,4,-3\n4,1,p,.,0\n"
                                              "5,2,,3,0.25\n6,.,q,1,5\n7,3,p,2,.\n"
                                           << more_rows;
    names.variables = {{"y"}, {"a"}, {"c", true, 1}, {"x"}, {"z"}};
    names.Build();
    Levelize("work.mixed", {"a", "c"}, "x a c a*c c(a) x*z a*x", true, out, row_levels);
  }

  testing_support::TestHost host;
  FakeDataSet names;  // the same variables in the same order, for the CLASS list
  std::filesystem::path directory;
};

TEST_F(DataSetRows, CharacterClassValuesComeThroughTheRawAndFormattedLayouts) {
  std::ofstream(directory / "chars.csv") << "y,a,x\n1,q,2.5\n2,p,-1\n3,r,4\n";
  names.variables = {{"y"}, {"a", true, 1}, {"x"}};
  names.Build();
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.chars", {"a"}, "a", false, levelized));
  kestrel::DesignDescription& design = levelized.design;
  kestrel::DesignContext& context = levelized.context;
  ASSERT_EQ(design.column_total, 4);
  EXPECT_EQ(std::string(design.column_labels[1]), "a p");
  EXPECT_EQ(std::string(design.column_labels[3]), "a r");
  EXPECT_EQ(design.classes[0].level_values[0].length, 1);
  EXPECT_EQ(std::string(design.classes[0].level_values[2].text, 1), "r");
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
}

// A CLASS variable whose formatted values are cut shorter than its values
// is reported the moment the row layout meets it, while the rows are being
// read: each shortfall reaches the context's receiver on its own, the first
// before the next variable has been looked at, so its message keeps its
// place among whatever the host writes during the reads.
TEST_F(DataSetRows, WidthShortfallsReachTheReceiverOneByOneAsTheRowsAreRead) {
  std::ofstream(directory / "wide.csv") << "y,a,t\n1,12345,north\n2,1,south\n3,123,east\n";
  names.variables = {{"y"}, {"a"}, {"t", true, 5}};
  names.Build();
  struct Handed {
    std::string text;
    int next_reported;  // whether the other variable's shortfall was already reported
  };
  std::vector<Handed> handed;
  Levelized levelized;
  const kestrel::FindingsReceiver receiver = [&](const kestrel::Findings& found) {
    ASSERT_EQ(found.Size(), 1u);
    const kestrel::Finding& finding = found.Items()[0];
    const std::string name = std::get<std::string>(finding.arguments[0]);
    const int other = name == "a" ? 1 : 0;
    handed.push_back({std::to_string(finding.group) + "/" + std::to_string(finding.number) + " " + name +
                          " " + std::to_string(std::get<int>(finding.arguments[1])),
                      levelized.design.classes[other].width_shortfall_reported});
  };
  constexpr int kNarrowWidth = 2;
  ASSERT_NO_FATAL_FAILURE(
      Levelize("work.wide", {"a", "t"}, "a t", false, levelized, nullptr, kNarrowWidth, receiver));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].text, "172/14 a 2");
  EXPECT_EQ(handed[1].text, "172/14 t 2");
  EXPECT_EQ(handed[0].next_reported, 0);  // handed over before t was looked at
  EXPECT_EQ(handed[1].next_reported, 1);
  kestrel::ReleaseDesign(&levelized.context, 0xFFFFFFFFu);
}

TEST_F(DataSetRows, LevelsAndRowsComeThroughTheReadLayouts) {
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.cls", {"a"}, "a x a*x", true, levelized));
  kestrel::DesignDescription& design = levelized.design;
  kestrel::DesignContext& context = levelized.context;
  ASSERT_EQ(design.column_total, 8);
  EXPECT_EQ(std::string(design.column_labels[3]), "a 3");
  EXPECT_EQ(std::string(design.column_names[7]), "x_a_3");

  const std::vector<std::vector<double>> expected = {
      {1, 0, 1, 0, 2.5, 0, 2.5, 0}, {1, 1, 0, 0, -1, -1, 0, 0}, {1, 0, 0, 1, 4, 0, 0, 4},
      {1, 1, 0, 0, 0.5, 0.5, 0, 0}, {1, 0, 1, 0, 3, 0, 3, 0},
  };
  const double responses[] = {1, 2, 3, 4, 5};
  context.start_rows(&context);
  std::size_t row = 0;
  while (context.next_row(&context) != 0) {
    double value = 0;
    const std::uint32_t flags = kestrel::MapObservationLevels(&context, &value, nullptr, nullptr);
    std::vector<double> x(8);
    kestrel::BuildDesignRow(&context, nullptr, nullptr, x.data());
    if (row < expected.size()) {
      EXPECT_EQ(flags, 0u) << "row " << row;
      EXPECT_EQ(value, responses[row]);
      EXPECT_EQ(x, expected[row]) << "row " << row;
    } else {
      EXPECT_EQ(flags & 0x0Au, 0x0Au);  // the missing CLASS value has no level
    }
    ++row;
  }
  EXPECT_EQ(row, 6u);
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
}

// The values one observation leaves, bit for bit (the missing value is a
// NaN): flags, response, the context's numeric row, levels and formatted
// values, and the delivered row.
std::vector<std::uint64_t> MappedBits(const kestrel::DesignContext& context, std::uint32_t flags,
                                      double response, const std::vector<double>& row) {
  const kestrel::DesignDescription& design = *context.design;
  std::vector<std::uint64_t> bits = {flags, std::bit_cast<std::uint64_t>(response)};
  for (int i = 0; i < design.continuous_count; ++i)
    bits.push_back(std::bit_cast<std::uint64_t>(context.numeric_row[i]));
  for (int i = 0; i < design.class_count; ++i) {
    bits.push_back(static_cast<std::uint64_t>(context.level_indexes[i]));
    for (int k = 0; k < design.classes[i].formatted_width; ++k)
      bits.push_back(static_cast<unsigned char>(context.formatted[i][k]));
  }
  for (const double value : row) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

// Overwrites what a mapping leaves in the context, so that a second mapping
// of the same observation must write it all again.
void Scramble(kestrel::DesignContext& context) {
  const kestrel::DesignDescription& design = *context.design;
  for (int i = 0; i < design.continuous_count; ++i) context.numeric_row[i] = -99.0;
  for (int i = 0; i < design.class_count; ++i) {
    context.level_indexes[i] = -99;
    std::memset(context.formatted[i], '#', static_cast<std::size_t>(design.classes[i].formatted_width));
  }
  for (int e = 0; e < design.effect_count; ++e)
    design.row_entries[e] = kestrel::EffectRowEntry{-99.0, -99, 0};
}

TEST_F(DataSetRows, RowPlanFetchesAndBuildsTheRowsOfTheGeneralRoutines) {
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(LevelizeMixed("", levelized));
  kestrel::DesignDescription& design = levelized.design;
  kestrel::DesignContext& context = levelized.context;

  // The row's places: the design columns last to first.
  std::vector<std::int32_t> sources(static_cast<std::size_t>(design.column_total));
  for (std::size_t p = 0; p < sources.size(); ++p) sources[p] = design.column_total - 1 - static_cast<int>(p);
  kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(context, sources);
  ASSERT_TRUE(plan.planned);
  ASSERT_EQ(plan.fields.classes.size(), 2u);
  context.start_rows(&context);
  int rows = 0;
  std::uint32_t all_flags = 0;
  while (context.next_row(&context) != 0) {
    double general_response = 0;
    const std::uint32_t general_flags = kestrel::MapObservationLevels(&context, &general_response, nullptr,
                                                                      nullptr);
    std::vector<double> x(static_cast<std::size_t>(design.column_total));
    kestrel::BuildDesignRow(&context, nullptr, nullptr, x.data());
    std::vector<double> general_row;
    for (const std::int32_t column : sources) general_row.push_back(x[static_cast<std::size_t>(column)]);
    const auto general = MappedBits(context, general_flags, general_response, general_row);

    Scramble(context);
    double planned_response = 0;
    const std::uint32_t planned_flags = kestrel::MapPlannedObservation(&context, plan, &planned_response);
    std::vector<double> planned_row(sources.size(), -7.0);
    kestrel::BuildPlannedRow(&context, plan, planned_row);
    EXPECT_EQ(MappedBits(context, planned_flags, planned_response, planned_row), general) << "row " << rows;
    all_flags |= general_flags;
    ++rows;
  }
  EXPECT_EQ(rows, 7);
  // The rows include a missing response, continuous value and CLASS value.
  EXPECT_EQ(all_flags & 0x1Eu, 0x1Eu);
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
}

// What a mapping at recorded levels leaves (it fetches no formatted value):
// flags, response, numeric row, levels and the delivered row, bit for bit.
std::vector<std::uint64_t> MappedValueBits(const kestrel::DesignContext& context, std::uint32_t flags,
                                           double response, std::span<const double> row) {
  const kestrel::DesignDescription& design = *context.design;
  std::vector<std::uint64_t> bits = {flags, std::bit_cast<std::uint64_t>(response)};
  for (int i = 0; i < design.continuous_count; ++i)
    bits.push_back(std::bit_cast<std::uint64_t>(context.numeric_row[i]));
  for (int i = 0; i < design.class_count; ++i)
    bits.push_back(static_cast<std::uint64_t>(context.level_indexes[i]));
  for (const double value : row) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

// A second pass over the rows at the levels the first pass recorded, each
// row built over the one before in the same buffer, gives every row of the
// general routines; the places it says it wrote hold every nonzero value.
TEST_F(DataSetRows, RecordedLevelsAndAKeptRowBufferGiveTheRowsOfTheGeneralRoutines) {
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(LevelizeMixed("8,3,q,-2,1\n", levelized));
  kestrel::DesignDescription& design = levelized.design;
  kestrel::DesignContext& context = levelized.context;
  std::vector<std::int32_t> sources(static_cast<std::size_t>(design.column_total));
  for (std::size_t p = 0; p < sources.size(); ++p) sources[p] = static_cast<std::int32_t>(p);
  kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(context, sources);
  ASSERT_TRUE(plan.planned && plan.scatter);

  std::vector<std::vector<std::uint64_t>> general_rows;
  std::vector<std::int32_t> recorded;
  context.start_rows(&context);
  while (context.next_row(&context) != 0) {
    double response = 0;
    const std::uint32_t flags = kestrel::MapObservationLevels(&context, &response, nullptr, nullptr);
    std::vector<double> x(static_cast<std::size_t>(design.column_total));
    kestrel::BuildDesignRow(&context, nullptr, nullptr, x.data());
    general_rows.push_back(MappedValueBits(context, flags, response, x));
    Scramble(context);
    kestrel::MapPlannedObservation(&context, plan, &response);
    recorded.resize(recorded.size() + plan.classes.size());
    kestrel::RecordPlannedLevels(context, plan, std::span<std::int32_t>(recorded).last(plan.classes.size()));
  }
  ASSERT_EQ(general_rows.size(), 8u);

  std::vector<double> kept(sources.size(), -7.0);
  context.start_rows(&context);
  for (std::size_t r = 0; r < general_rows.size(); ++r) {
    ASSERT_NE(context.next_row(&context), 0);
    Scramble(context);
    double response = 0;
    const auto levels = std::span<const std::int32_t>(recorded).subspan(r * plan.classes.size(),
                                                                        plan.classes.size());
    const std::uint32_t flags = kestrel::MapPlannedObservationAtLevels(&context, plan, &response, levels);
    const std::span<const std::int32_t> written = kestrel::BuildPlannedRowInPlace(&context, plan, kept);
    EXPECT_EQ(MappedValueBits(context, flags, response, kept), general_rows[r]) << "row " << r;
    std::vector<std::uint8_t> listed(kept.size(), 0);
    for (const std::int32_t place : written) listed[static_cast<std::size_t>(place)] = 1;
    for (std::size_t p = 0; p < kept.size(); ++p) {
      if (listed[p] == 0) {
        EXPECT_EQ(kept[p], 0.0) << "row " << r << " place " << p;
      }
    }
  }
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
}

// Rows read a block at a time (three per host call, so that blocks end
// inside the group and, with nine rows, exactly at its end) give every row
// of the row-by-row routines: on the first pass through the formatted
// layout with the levels looked up, on the second through the raw layout
// at the recorded levels; the rows are counted on the element as the
// row-by-row reader counts them and the data set ends where it ends.
TEST_F(DataSetRows, BlockReadsGiveTheRowsOfTheRowByRowRoutines) {
  for (const std::string& more_rows : {std::string("8,3,q,-2,1\n"), std::string("8,3,q,-2,1\n9,1,r,1,1\n")}) {
    SCOPED_TRACE(more_rows);
    Levelized levelized;
    ASSERT_NO_FATAL_FAILURE(LevelizeMixed(more_rows, levelized));
    kestrel::DesignDescription& design = levelized.design;
    kestrel::DesignContext& context = levelized.context;
    ASSERT_TRUE(kestrel::DesignRowBlocks::Applies(context));
    auto* element = static_cast<nuv::PipeElement*>(levelized.source.data_set);
    std::vector<std::int32_t> sources(static_cast<std::size_t>(design.column_total));
    for (std::size_t p = 0; p < sources.size(); ++p) sources[p] = static_cast<std::int32_t>(p);
    kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(context, sources);
    ASSERT_TRUE(plan.planned);

    // Row by row: the values of each row, its recorded levels, the count.
    std::vector<std::vector<std::uint64_t>> expected;
    std::vector<std::int32_t> recorded;
    element->rows_counted = 0;
    context.start_rows(&context);
    while (context.next_row(&context) != 0) {
      double response = 0;
      const std::uint32_t flags = kestrel::MapPlannedObservation(&context, plan, &response);
      std::vector<double> row(sources.size(), -7.0);
      kestrel::BuildPlannedRow(&context, plan, row);
      expected.push_back(MappedValueBits(context, flags, response, row));
      recorded.resize(recorded.size() + plan.classes.size());
      kestrel::RecordPlannedLevels(context, plan,
                                   std::span<std::int32_t>(recorded).last(plan.classes.size()));
    }
    const std::int64_t counted = element->rows_counted;
    void* last_row = nullptr;
    ASSERT_EQ(kestrel::xoinfo(levelized.source.data_set, 18, &last_row), 0);
    ASSERT_EQ(counted, static_cast<std::int64_t>(expected.size()));

    for (const bool formatted : {true, false}) {
      SCOPED_TRACE(formatted ? "formatted layout, levels looked up" : "raw layout, recorded levels");
      kestrel::DesignRowBlocks blocks;
      element->rows_counted = 0;
      context.start_rows(&context);
      blocks.Start(&context, formatted, 3);
      std::size_t r = 0;
      while (const char* record = blocks.Next(&context)) {
        ASSERT_LT(r, expected.size());
        Scramble(context);
        double response = 0;
        const auto levels = std::span<const std::int32_t>(recorded).subspan(r * plan.classes.size(),
                                                                            plan.classes.size());
        const std::uint32_t flags = formatted
                                        ? kestrel::MapPlannedRecord(&context, plan, record, true, &response)
                                        : kestrel::MapPlannedRecordAtLevels(&context, plan, record, false,
                                                                            &response, levels);
        std::vector<double> row(sources.size(), -7.0);
        kestrel::BuildPlannedRow(&context, plan, row);
        EXPECT_EQ(MappedValueBits(context, flags, response, row), expected[r]) << "row " << r;
        ++r;
      }
      EXPECT_EQ(r, expected.size());
      EXPECT_EQ(element->rows_counted, counted);
      EXPECT_EQ(element->current_row, nullptr);
      void* current = nullptr;
      ASSERT_EQ(kestrel::xoinfo(levelized.source.data_set, 18, &current), 0);
      EXPECT_EQ(current, last_row);
      EXPECT_EQ(blocks.Next(&context), nullptr);  // and stays at the end
    }
    kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
  }
}

}  // namespace
}  // namespace design_test

namespace design_test {
namespace {

// The effects' values of the observation just mapped, bit for bit.
std::vector<std::uint64_t> EntryBits(const kestrel::DesignDescription& design) {
  std::vector<std::uint64_t> bits;
  for (int e = 0; e < design.effect_count; ++e) {
    bits.push_back(std::bit_cast<std::uint64_t>(design.row_entries[e].value));
    bits.push_back(static_cast<std::uint64_t>(design.row_entries[e].column));
  }
  return bits;
}

// A design of the intercept and continuous regressors, read a block at a
// time, maps and builds every row in one step exactly as the planned
// routines do: the context's values, the effects' values, the flags and the
// row, with missing regressors and responses among the rows and a place
// that no column fills. Designs with a CLASS variable or scaled values are
// not taken directly.
TEST_F(DataSetRows, DirectRecordsGiveTheRowsOfThePlannedRoutines) {
  std::ofstream(directory / "num.csv") << "y,x,z\n1,2.5,1\n2,.,2\n.,4,-3\n4,1,1e300\n5,-0.5,.\n6,3,7\n";
  names.variables = {{"y"}, {"x"}, {"z"}};
  names.Build();
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.num", {}, "x z", true, levelized));
  kestrel::DesignDescription& design = levelized.design;
  kestrel::DesignContext& context = levelized.context;
  ASSERT_EQ(design.column_total, 3);
  ASSERT_TRUE(kestrel::DesignRowBlocks::Applies(context));
  // The places: z, an empty place, x, the intercept.
  const std::vector<std::int32_t> sources = {2, -1, 1, 0};
  kestrel::DesignRowPlan planned = kestrel::PlanDesignRows(context, sources);
  kestrel::DesignRowPlan direct = kestrel::PlanDesignRows(context, sources);
  ASSERT_TRUE(kestrel::PlanDirectRecords(context, direct));

  std::vector<double> planned_row(sources.size(), -7.0);
  std::vector<double> direct_row(sources.size(), -5.0);
  std::uint32_t all_flags = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first pass" : "second pass over the kept buffers");
    kestrel::DesignRowBlocks planned_blocks;
    context.start_rows(&context);
    planned_blocks.Start(&context, false, 4);
    std::vector<std::vector<std::uint64_t>> expected;
    while (const char* record = planned_blocks.Next(&context)) {
      Scramble(context);
      double response = 0;
      const std::uint32_t flags = kestrel::MapPlannedRecord(&context, planned, record, false, &response);
      kestrel::BuildPlannedRowInPlace(&context, planned, planned_row);
      std::vector<std::uint64_t> bits = MappedValueBits(context, flags, response, planned_row);
      const std::vector<std::uint64_t> entries = EntryBits(design);
      bits.insert(bits.end(), entries.begin(), entries.end());
      expected.push_back(bits);
      all_flags |= flags;
    }
    ASSERT_EQ(expected.size(), 6u);

    kestrel::DesignRowBlocks direct_blocks;
    context.start_rows(&context);
    direct_blocks.Start(&context, false, 4);
    std::size_t r = 0;
    while (const char* record = direct_blocks.Next(&context)) {
      ASSERT_LT(r, expected.size());
      Scramble(context);
      double response = 0;
      const std::uint32_t flags = kestrel::MapDirectRecord(&context, direct, record, &response, direct_row);
      std::vector<std::uint64_t> bits = MappedValueBits(context, flags, response, direct_row);
      const std::vector<std::uint64_t> entries = EntryBits(design);
      bits.insert(bits.end(), entries.begin(), entries.end());
      EXPECT_EQ(bits, expected[r]) << "row " << r;
      ++r;
    }
    EXPECT_EQ(r, expected.size());
  }
  // Missing regressors and a missing response were among the rows.
  EXPECT_EQ(all_flags & 0x36u, 0x36u);
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);

  Levelized mixed;
  ASSERT_NO_FATAL_FAILURE(LevelizeMixed("", mixed));
  std::vector<std::int32_t> mixed_sources(static_cast<std::size_t>(mixed.design.column_total));
  for (std::size_t p = 0; p < mixed_sources.size(); ++p) mixed_sources[p] = static_cast<std::int32_t>(p);
  kestrel::DesignRowPlan with_classes = kestrel::PlanDesignRows(mixed.context, mixed_sources);
  EXPECT_FALSE(kestrel::PlanDirectRecords(mixed.context, with_classes));
  kestrel::ReleaseDesign(&mixed.context, 0xFFFFFFFFu);

  names.variables = {{"y"}, {"x"}, {"z"}};
  names.Build();
  Levelized scaled;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.num", {}, "x z", false, scaled));
  kestrel::DesignRowPlan scaled_plan = kestrel::PlanDesignRows(scaled.context, sources);
  EXPECT_FALSE(kestrel::PlanDirectRecords(scaled.context, scaled_plan));
  kestrel::ReleaseDesign(&scaled.context, 0xFFFFFFFFu);
}

// The levelization's combination pass, asked to, keeps the CLASS levels it
// found for every row: exactly the levels the general mapping looks up for
// each row read again (a CLASS value without a level among them), all of
// them or, past the record's row limit, none.
TEST_F(DataSetRows, CombinationPassKeepsTheLevelsOfTheGeneralLookUp) {
  struct LimitCase {
    const char* name;
    std::int64_t row_limit;
    bool complete;
  };
  for (const LimitCase& c :
       {LimitCase{"room for every row", 1000, true}, LimitCase{"exactly the rows", 7, true},
        LimitCase{"one row short", 6, false}, LimitCase{"no room", 0, false}}) {
    SCOPED_TRACE(c.name);
    kestrel::RowLevelRecord record;
    record.row_limit = c.row_limit;
    record.levels = {-5};  // whatever was there goes
    Levelized mixed;
    ASSERT_NO_FATAL_FAILURE(LevelizeMixed("", mixed, &record));
    kestrel::DesignContext& context = mixed.context;
    const int classes = mixed.design.class_count;
    ASSERT_EQ(classes, 2);
    EXPECT_EQ(record.width, classes);
    EXPECT_EQ(record.complete, c.complete);
    if (!c.complete) {
      EXPECT_TRUE(record.levels.empty());
      kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
      continue;
    }
    ASSERT_EQ(record.Rows(), 7);
    std::vector<std::int32_t> looked_up;
    context.start_rows(&context);
    while (context.next_row(&context) != 0) {
      double response = 0;
      kestrel::MapObservationLevels(&context, &response, nullptr, nullptr);
      looked_up.insert(looked_up.end(), context.level_indexes, context.level_indexes + classes);
    }
    EXPECT_EQ(record.levels, looked_up);
    // The rows with a missing CLASS value have no level there.
    EXPECT_EQ(std::count_if(looked_up.begin(), looked_up.end(), [](std::int32_t level) { return level < 0; }),
              2);
    kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
  }
}

// Counts the passes over the rows (each begins with start_rows) of a
// levelization, reading through the data set's own routines.
int trail_test_pass_starts = 0;
int CountTrailTestPasses(kestrel::DesignContext* context) {
  ++trail_test_pass_starts;
  return kestrel::StartRows(context);
}

// The combination pass takes every row's levels from the level pass's trail
// of formatted texts instead of reading the rows again: one pass fewer,
// and the same levels as the general mapping looks up from the formatted
// values of each row read again (the oracle), the same combinations, with
// or without the trail. Numbers that format alike share a level (1 and the
// next double up, 0 and -0), a character value with a leading blank shares
// one with the value without it (levels are left-justified texts), missing
// values have none, and levels first met in any order.
struct LevelTrailCase {
  const char* name;
  const char* rows;  // y,a,c,x
  // Whether some distinct raw values of `a` share a formatted level.
  bool ties;
};
void PrintTo(const LevelTrailCase& c, std::ostream* out) { *out << c.name; }

std::string ManyTrailRows() {
  std::string rows;
  for (int i = 0; i < 90; ++i) {
    rows += std::to_string(i) + "," + std::to_string((i * 37) % 23 - 11) + "," +
            std::string(1, static_cast<char>('a' + (i * 7) % 5)) + "," + std::to_string(i % 4) + "\n";
  }
  return rows;
}

class LevelTrail : public DataSetRows, public ::testing::WithParamInterface<LevelTrailCase> {};

TEST_P(LevelTrail, CombinationPassTakesTheLevelsOfTheFormattedLookUp) {
  const LevelTrailCase& c = GetParam();
  std::ofstream(directory / "trail.csv") << "y,a,c,x\n" << (c.rows != nullptr ? c.rows : ManyTrailRows());
  names.variables = {{"y"}, {"a"}, {"c", true, 2}, {"x"}};
  names.Build();
  struct Outcome {
    std::vector<std::int32_t> recorded;                      // the kept levels of every row
    std::vector<std::int32_t> looked_up;                     // the oracle's
    std::vector<std::vector<std::int32_t>> tables;           // each CLASS effect's combinations
    std::vector<std::vector<std::int32_t>> expected_tables;  // from the oracle's levels
    std::vector<std::int32_t> level_counts;
    int passes = 0;
  };
  const auto run = [&](std::int64_t trail_bytes, Outcome& out) {
    kestrel::RowLevelRecord record;
    record.row_limit = 100000;
    Levelized levelized;
    levelized.context.start_rows = &CountTrailTestPasses;
    levelized.context.level_trail_bytes = trail_bytes;
    trail_test_pass_starts = 0;
    ASSERT_NO_FATAL_FAILURE(Levelize("work.trail", {"a", "c"}, "x a c a*c", true, levelized, &record));
    out.passes = trail_test_pass_starts;
    kestrel::DesignDescription& design = levelized.design;
    kestrel::DesignContext& context = levelized.context;
    const int classes = design.class_count;
    ASSERT_EQ(classes, 2);
    ASSERT_TRUE(record.complete);
    out.recorded = record.levels;
    for (int i = 0; i < classes; ++i) out.level_counts.push_back(design.classes[i].level_count);
    context.start_rows(&context);
    while (context.next_row(&context) != 0) {
      double response = 0;
      kestrel::MapObservationLevels(&context, &response, nullptr, nullptr);
      out.looked_up.insert(out.looked_up.end(), context.level_indexes, context.level_indexes + classes);
    }
    for (int e = 0; e < design.effect_count; ++e) {
      const kestrel::DesignEffect& effect = design.effects[e];
      if (effect.class_member_total == 0) continue;
      const int n = effect.class_member_total;
      std::vector<std::int32_t> table(effect.combinations,
                                      effect.combinations + effect.combination_count * n);
      out.tables.push_back(table);
      // The distinct combinations of the looked-up levels, crossed members
      // first, in the tables' order (ascending, nested members first).
      std::set<std::vector<std::int32_t>> seen;
      for (std::size_t row = 0; row * classes < out.looked_up.size(); ++row) {
        const std::int32_t* levels = out.looked_up.data() + row * classes;
        std::vector<std::int32_t> key;
        for (int k = 0; k < effect.nested_count; ++k) key.push_back(levels[effect.nested[k]]);
        for (int k = 0; k < effect.crossed_count; ++k) key.push_back(levels[effect.crossed[k]]);
        if (std::all_of(key.begin(), key.end(), [](std::int32_t level) { return level >= 0; }))
          seen.insert(key);
      }
      std::vector<std::int32_t> expected;
      for (const std::vector<std::int32_t>& key : seen) {
        expected.insert(expected.end(), key.begin() + effect.nested_count, key.end());
        expected.insert(expected.end(), key.begin(), key.begin() + effect.nested_count);
      }
      out.expected_tables.push_back(expected);
    }
    kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
  };
  Outcome with_trail;
  Outcome without_trail;
  ASSERT_NO_FATAL_FAILURE(run(kestrel::DesignContext{}.level_trail_bytes, with_trail));
  ASSERT_NO_FATAL_FAILURE(run(0, without_trail));
  for (const Outcome* out : {&with_trail, &without_trail}) {
    SCOPED_TRACE(out == &with_trail ? "with the trail" : "without");
    ASSERT_FALSE(out->looked_up.empty());
    EXPECT_EQ(out->recorded, out->looked_up);
    EXPECT_EQ(out->tables, out->expected_tables);
    EXPECT_EQ(out->tables.size(), 3u);
  }
  EXPECT_EQ(with_trail.level_counts, without_trail.level_counts);
  EXPECT_EQ(with_trail.passes + 1, without_trail.passes);
  if (c.ties) {
    // The fixture's ties are real: fewer levels of a than distinct numbers.
    std::set<double> distinct;
    std::istringstream lines(c.rows);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t first = line.find(',');
      const std::string a = line.substr(first + 1, line.find(',', first + 1) - first - 1);
      if (a != ".") distinct.insert(std::stod(a));
    }
    EXPECT_LT(with_trail.level_counts[0], static_cast<std::int32_t>(distinct.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    DataSetRows, LevelTrail,
    ::testing::Values(
        LevelTrailCase{
            "NumbersThatFormatAlike",
            "1,1,p,0\n2,1.0000000000000002,p,1\n3,2,q,2\n4,0,q,3\n5,-0,p,4\n6,2.0000000000000004,q,5\n"
            "7,1,q,6\n",
            true},
        LevelTrailCase{"MissingValues", "1,2,p,0\n2,.,q,1\n3,3,,2\n.,2,q,.\n5,.,,4\n6,3,p,5\n7,1,q,.\n",
                       false},
        LevelTrailCase{"CharacterValuesWithLeadingBlanks",
                       "1,1,p,0\n2,2, p,1\n3,1,q,2\n4,3,  q,3\n5,2,P,4\n6,3,p,5\n", false},
        LevelTrailCase{"LevelsMetInAnyOrder", nullptr, false}),
    [](const ::testing::TestParamInfo<LevelTrailCase>& case_info) {
      return std::string(case_info.param.name);
    });

// The level pass finds a numeric value met before by its bits instead of
// formatting it again; the levels must be those of the formatted values,
// from their definition: one level per distinct (left-justified) formatted
// text of the rows read back through the general mapping, its
// representative the smallest raw value with that text. Checked for
// numbers that format alike (1 and the next double up, 0 and -0), missing
// values, and more distinct values than the cache holds (the pass then
// moves every row's formatted values again), each met again later.
struct LevelPassCase {
  const char* name;
  int distinct;      // rows of distinct values before the fixed rows, met twice
  const char* rows;  // y,a,x
};
void PrintTo(const LevelPassCase& c, std::ostream* out) { *out << c.name; }

class LevelPassValues : public DataSetRows, public ::testing::WithParamInterface<LevelPassCase> {};

std::string TrimmedLevelText(const char* text, int width) {
  std::string trimmed(text, static_cast<std::size_t>(width));
  const std::size_t first = trimmed.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return trimmed.substr(first, trimmed.find_last_not_of(' ') - first + 1);
}

TEST_P(LevelPassValues, LevelsAreThoseOfTheFormattedValues) {
  const LevelPassCase& c = GetParam();
  std::string rows;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < c.distinct; ++i) rows += "1," + std::to_string(i) + ".25,1\n";
  }
  rows += c.rows;
  std::ofstream(directory / "levels.csv") << "y,a,x\n" << rows;
  names.variables = {{"y"}, {"a"}, {"x"}};
  names.Build();
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.levels", {"a"}, "x a", true, levelized));
  kestrel::DesignContext& context = levelized.context;
  const kestrel::DesignVariable& a = levelized.design.classes[0];
  // The oracle: each row's raw value (read from the file's text) and its
  // formatted text as the general mapping fetches it.
  std::map<std::string, double> smallest;
  std::istringstream lines(rows);
  std::string line;
  context.start_rows(&context);
  while (context.next_row(&context) != 0) {
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, line)));
    double response = 0;
    kestrel::MapObservationLevels(&context, &response, nullptr, nullptr);
    const std::string field = line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1);
    if (field == ".") continue;
    const double raw = std::stod(field);
    const std::string text = TrimmedLevelText(context.formatted[0], a.formatted_width);
    const auto [at, added] = smallest.emplace(text, raw);
    if (!added && raw < at->second) at->second = raw;
  }
  ASSERT_FALSE(static_cast<bool>(std::getline(lines, line)));
  ASSERT_EQ(a.level_count, static_cast<std::int32_t>(smallest.size()));
  std::map<std::string, std::uint64_t> found;
  for (int level = 0; level < a.level_count; ++level) {
    found.emplace(TrimmedLevelText(a.level_texts[level], a.formatted_width),
                  std::bit_cast<std::uint64_t>(a.level_values[level].number));
  }
  std::map<std::string, std::uint64_t> expected;
  for (const auto& [text, raw] : smallest) expected.emplace(text, std::bit_cast<std::uint64_t>(raw));
  EXPECT_EQ(found, expected);
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    DataSetRows, LevelPassValues,
    ::testing::Values(
        LevelPassCase{"NumbersThatFormatAlike", 0,
                      "1,1.0000000000000002,0\n2,1,1\n3,-0,2\n4,0,3\n5,1.0000000000000002,4\n6,-0,5\n"
                      "7,2.0000000000000004,6\n8,2,7\n"},
        LevelPassCase{"MissingValues", 0, "1,.,0\n2,3,1\n3,.,2\n4,3,3\n5,-2,4\n"},
        LevelPassCase{"MoreDistinctValuesThanTheCacheHolds", 5000, "1,1.0000000000000002,0\n2,1,1\n3,.,2\n"}),
    [](const ::testing::TestParamInfo<LevelPassCase>& case_info) {
      return std::string(case_info.param.name);
    });

// The direct mapping gives, besides the row, the largest magnitude of the
// values at the checked places, which is what the row's flags need: for
// every row and every choice of places (values laid out one after the
// other, which the mapping takes as one run, or scattered, with a place no
// column fills) and of checked places, the same row and flags as the
// planned routines and the largest sign-cleared bits of the planned row's
// checked values (a missing value's NaN above every number's).
TEST_F(DataSetRows, DirectRecordsGiveTheLargestMagnitudeOfTheCheckedPlaces) {
  std::ofstream(directory / "mag.csv") << "y,x,z,w\n1,2.5,-1,3\n2,.,2,-4\n.,4,-3e200,0\n4,-1e300,1e-300,2\n"
                                          "5,-0.5,.,.\n6,3,7,-8\n";
  names.variables = {{"y"}, {"x"}, {"z"}, {"w"}};
  names.Build();
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.mag", {}, "x z w", true, levelized));
  kestrel::DesignContext& context = levelized.context;
  ASSERT_EQ(levelized.design.column_total, 4);
  struct PlacesCase {
    const char* name;
    std::vector<std::int32_t> sources;
    std::size_t checked_places;
  };
  const std::vector<PlacesCase> cases = {
      {"intercept then x z w, all checked", {0, 1, 2, 3}, 4},
      {"intercept then x z w, the first two checked", {0, 1, 2, 3}, 2},
      {"scattered with an empty place, all checked", {3, -1, 1, 0, 2}, 5},
      {"scattered with an empty place, three checked", {3, -1, 1, 0, 2}, 3},
      {"nothing checked", {0, 1, 2, 3}, 0},
  };
  const auto magnitude = [](double value) -> std::uint64_t {
    return std::bit_cast<std::uint64_t>(value) & std::uint64_t{0x7FFFFFFFFFFFFFFF};
  };
  for (const PlacesCase& c : cases) {
    SCOPED_TRACE(c.name);
    kestrel::DesignRowPlan planned = kestrel::PlanDesignRows(context, c.sources);
    kestrel::DesignRowPlan direct = kestrel::PlanDesignRows(context, c.sources);
    ASSERT_TRUE(kestrel::PlanDirectRecords(context, direct, c.checked_places));
    std::vector<double> planned_row(c.sources.size(), -7.0);
    std::vector<double> direct_row(c.sources.size(), -5.0);
    kestrel::DesignRowBlocks planned_blocks;
    context.start_rows(&context);
    planned_blocks.Start(&context, false, 4);
    std::vector<std::vector<std::uint64_t>> expected;
    std::vector<std::uint64_t> expected_peaks;
    while (const char* record = planned_blocks.Next(&context)) {
      double response = 0;
      const std::uint32_t flags = kestrel::MapPlannedRecord(&context, planned, record, false, &response);
      kestrel::BuildPlannedRowInPlace(&context, planned, planned_row);
      expected.push_back(MappedValueBits(context, flags, response, planned_row));
      std::uint64_t peak = 0;
      for (std::size_t p = 0; p < std::min(c.checked_places, planned_row.size()); ++p) {
        peak = std::max(peak, magnitude(planned_row[p]));
      }
      expected_peaks.push_back(peak);
    }
    ASSERT_EQ(expected.size(), 6u);
    // Row 1's x is missing: where it is checked, its NaN is the peak.
    if (c.checked_places >= c.sources.size()) {
      EXPECT_GT(expected_peaks[1], std::uint64_t{0x7FF0000000000000});
    }
    kestrel::DesignRowBlocks direct_blocks;
    context.start_rows(&context);
    direct_blocks.Start(&context, false, 4);
    std::size_t r = 0;
    while (const char* record = direct_blocks.Next(&context)) {
      ASSERT_LT(r, expected.size());
      Scramble(context);
      double response = 0;
      std::uint64_t peak = 99;
      const std::uint32_t flags = kestrel::MapDirectRecord(&context, direct, record, &response, direct_row,
                                                           peak);
      EXPECT_EQ(MappedValueBits(context, flags, response, direct_row), expected[r]) << "row " << r;
      EXPECT_EQ(peak, expected_peaks[r]) << "row " << r;
      ++r;
    }
    EXPECT_EQ(r, expected.size());
  }
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);
}

// A design of continuous regressors and effects of one CLASS variable each,
// read at recorded levels, maps every row in one step exactly as the
// planned routines do (values in the context, effects' values, flags, the
// row built over the one before in the same buffer and the places it
// wrote): with a missing CLASS value (no level), a missing regressor and a
// missing response among the rows, and once more with levels outside the
// levelized ones, which both look up and refuse. Designs with products of
// CLASS variables or scaled values are not taken this way.
TEST_F(DataSetRows, DirectRecordsAtLevelsGiveTheRowsOfThePlannedRoutines) {
  std::ofstream(directory / "cls2.csv") << "y,a,c,x,z\n1,2,q,2.5,1\n2,1,p,.,2\n.,3,r,4,-3\n4,.,p,1,1e300\n"
                                           "5,2,,3,0.25\n6,3,q,1,5\n7,1,r,-2,1\n";
  names.variables = {{"y"}, {"a"}, {"c", true, 1}, {"x"}, {"z"}};
  names.Build();
  Levelized levelized;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.cls2", {"a", "c"}, "x a c z", true, levelized));
  kestrel::DesignDescription& design = levelized.design;
  kestrel::DesignContext& context = levelized.context;
  ASSERT_TRUE(kestrel::DesignRowBlocks::Applies(context));
  // The design columns last to first, with a place no column fills.
  std::vector<std::int32_t> sources = {-1};
  for (int column = design.column_total - 1; column >= 0; --column) sources.push_back(column);
  kestrel::DesignRowPlan planned = kestrel::PlanDesignRows(context, sources);
  kestrel::DesignRowPlan direct = kestrel::PlanDesignRows(context, sources);
  ASSERT_FALSE(kestrel::PlanDirectRecords(context, direct));
  ASSERT_TRUE(kestrel::PlanDirectRecordsAtLevels(context, direct));
  const std::size_t width = planned.classes.size();
  ASSERT_EQ(width, 2u);

  // The first pass looks the levels up from the formatted values.
  std::vector<std::vector<std::uint64_t>> looked_up;
  std::vector<std::int32_t> recorded;
  std::vector<double> planned_row(sources.size(), -7.0);
  std::uint32_t all_flags = 0;
  {
    kestrel::DesignRowBlocks blocks;
    context.start_rows(&context);
    blocks.Start(&context, true, 3);
    while (const char* record = blocks.Next(&context)) {
      Scramble(context);
      double response = 0;
      const std::uint32_t flags = kestrel::MapPlannedRecord(&context, planned, record, true, &response);
      kestrel::BuildPlannedRowInPlace(&context, planned, planned_row);
      std::vector<std::uint64_t> bits = MappedValueBits(context, flags, response, planned_row);
      const std::vector<std::uint64_t> entries = EntryBits(design);
      bits.insert(bits.end(), entries.begin(), entries.end());
      looked_up.push_back(bits);
      recorded.resize(recorded.size() + width);
      kestrel::RecordPlannedLevels(context, planned, std::span<std::int32_t>(recorded).last(width));
      all_flags |= flags;
    }
  }
  ASSERT_EQ(looked_up.size(), 7u);
  // Missing regressors, a missing response and a CLASS value without a level.
  EXPECT_EQ(all_flags & 0x3Eu, 0x3Eu);

  // Every other row at levels past the levelized ones.
  std::vector<std::int32_t> outside = recorded;
  for (std::size_t r = 0; r < looked_up.size(); r += 2) {
    for (std::size_t k = 0; k < width; ++k) {
      outside[r * width + k] = design.classes[planned.classes[k]].level_count + static_cast<int>(k);
    }
  }
  std::vector<double> direct_row(sources.size(), -5.0);
  for (const bool recorded_levels : {true, false}) {
    SCOPED_TRACE(recorded_levels ? "recorded levels" : "levels outside the levelized ones");
    const std::vector<std::int32_t>& levels = recorded_levels ? recorded : outside;
    const auto levels_of = [&](std::size_t r) {
      return std::span<const std::int32_t>(levels).subspan(r * width, width);
    };
    std::vector<std::vector<std::uint64_t>> expected;
    std::vector<std::vector<std::int32_t>> expected_places;
    kestrel::DesignRowBlocks planned_blocks;
    context.start_rows(&context);
    planned_blocks.Start(&context, false, 3);
    while (const char* record = planned_blocks.Next(&context)) {
      Scramble(context);
      double response = 0;
      const std::uint32_t flags = kestrel::MapPlannedRecordAtLevels(&context, planned, record, false,
                                                                    &response, levels_of(expected.size()));
      const auto written = kestrel::BuildPlannedRowInPlace(&context, planned, planned_row);
      std::vector<std::uint64_t> bits = MappedValueBits(context, flags, response, planned_row);
      const std::vector<std::uint64_t> entries = EntryBits(design);
      bits.insert(bits.end(), entries.begin(), entries.end());
      expected.push_back(bits);
      expected_places.emplace_back(written.begin(), written.end());
    }
    ASSERT_EQ(expected.size(), looked_up.size());
    if (recorded_levels) {
      EXPECT_EQ(expected, looked_up);
    }

    kestrel::DesignRowBlocks direct_blocks;
    context.start_rows(&context);
    direct_blocks.Start(&context, false, 3);
    std::size_t r = 0;
    while (const char* record = direct_blocks.Next(&context)) {
      ASSERT_LT(r, expected.size());
      Scramble(context);
      double response = 0;
      const std::uint32_t flags = kestrel::MapDirectRecordAtLevels(&context, direct, record, &response,
                                                                   levels_of(r));
      const auto written = kestrel::BuildPlannedRowInPlace(&context, direct, direct_row);
      std::vector<std::uint64_t> bits = MappedValueBits(context, flags, response, direct_row);
      const std::vector<std::uint64_t> entries = EntryBits(design);
      bits.insert(bits.end(), entries.begin(), entries.end());
      EXPECT_EQ(bits, expected[r]) << "row " << r;
      EXPECT_EQ(std::vector<std::int32_t>(written.begin(), written.end()), expected_places[r]) << "row " << r;
      ++r;
    }
    EXPECT_EQ(r, expected.size());

    // Mapped and built in one step, with the largest magnitude of the
    // values at the checked places (every place, the first three, none).
    for (const std::size_t checked : {sources.size(), std::size_t{3}, std::size_t{0}}) {
      SCOPED_TRACE(checked);
      kestrel::DesignRowPlan fused = kestrel::PlanDesignRows(context, sources);
      ASSERT_TRUE(kestrel::PlanDirectRecordsAtLevels(context, fused, checked));
      std::vector<double> fused_row(sources.size(), -3.0);
      kestrel::DesignRowBlocks fused_blocks;
      context.start_rows(&context);
      fused_blocks.Start(&context, false, 3);
      std::size_t f = 0;
      while (const char* record = fused_blocks.Next(&context)) {
        ASSERT_LT(f, expected.size());
        Scramble(context);
        double response = 0;
        std::uint64_t peak = 7;
        const std::uint32_t flags = kestrel::MapDirectRecordAtLevels(&context, fused, record, &response,
                                                                     levels_of(f), fused_row, peak);
        std::vector<std::uint64_t> bits = MappedValueBits(context, flags, response, fused_row);
        const std::vector<std::uint64_t> entries = EntryBits(design);
        bits.insert(bits.end(), entries.begin(), entries.end());
        EXPECT_EQ(bits, expected[f]) << "row " << f;
        EXPECT_EQ(fused.written_places, expected_places[f]) << "row " << f;
        std::uint64_t largest = 0;
        for (std::size_t p = 0; p < checked; ++p) {
          largest = std::max<std::uint64_t>(
              largest, std::bit_cast<std::uint64_t>(fused_row[p]) & 0x7FFFFFFFFFFFFFFFull);
        }
        EXPECT_EQ(peak, largest) << "row " << f;
        ++f;
      }
      EXPECT_EQ(f, expected.size());
    }
  }
  kestrel::ReleaseDesign(&context, 0xFFFFFFFFu);

  Levelized mixed;
  ASSERT_NO_FATAL_FAILURE(LevelizeMixed("", mixed));
  std::vector<std::int32_t> mixed_sources(static_cast<std::size_t>(mixed.design.column_total));
  for (std::size_t p = 0; p < mixed_sources.size(); ++p) mixed_sources[p] = static_cast<std::int32_t>(p);
  kestrel::DesignRowPlan crossed = kestrel::PlanDesignRows(mixed.context, mixed_sources);
  EXPECT_FALSE(kestrel::PlanDirectRecordsAtLevels(mixed.context, crossed));
  kestrel::ReleaseDesign(&mixed.context, 0xFFFFFFFFu);

  names.variables = {{"y"}, {"a"}, {"c", true, 1}, {"x"}, {"z"}};
  names.Build();
  Levelized scaled;
  ASSERT_NO_FATAL_FAILURE(Levelize("work.cls2", {"a", "c"}, "x a c z", false, scaled));
  kestrel::DesignRowPlan scaled_plan = kestrel::PlanDesignRows(scaled.context, sources);
  EXPECT_FALSE(kestrel::PlanDirectRecordsAtLevels(scaled.context, scaled_plan));
  kestrel::ReleaseDesign(&scaled.context, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace design_test
