// The OUTPUT statement reads the data set at most once more than the model
// itself: the rows the host hands the module (a row advanced by HostPipeStep
// or HostReaderNext, each row of a HostLayoutFetchRows block) are counted
// for a step with the model alone and for the same step with an OUTPUT
// statement asking for every value (TRANSFORM= and every test series
// included). The difference is the statement's own reading of the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "host/datasets/services.h"
#include "interface/data_set.h"
#include "interface/service_slots.h"
#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

namespace services = nuvhost::dataset_services;

// Rows handed out since the counters were last cleared.
struct RowsHanded {
  std::int64_t rows = 0;
};
RowsHanded& HandedCounter() {
  static RowsHanded counter;
  return counter;
}

int CountingPipeStep(nuv::ObservationReader* reader) {
  const int status = services::PipeStep(reader);
  if (status == 0 && reader != nullptr && reader->element != nullptr &&
      reader->element->next_row != nullptr) {
    ++HandedCounter().rows;
  }
  return status;
}

int CountingReaderNext(void* request) {
  const int status = services::ReaderNext(request);
  const auto* block = static_cast<const nuv::ObservationReader*>(request);
  if (status == 0 && block != nullptr && block->row != nullptr) ++HandedCounter().rows;
  return status;
}

int CountingLayoutFetchRows(nuv::Handle layout, void* records, std::int32_t stride, std::int32_t capacity,
                            std::int32_t* out_count) {
  const int status = services::LayoutFetchRows(layout, records, stride, capacity, out_count);
  if (status == 0 && out_count != nullptr) HandedCounter().rows += *out_count;
  return status;
}

// A case: where the model keeps its rows (INMEMCUT= small enough sends them
// back to the data set), the model's options and whether the statement asks
// for the test series too.
struct PassCase {
  std::string name;
  std::string proc_options;
  std::string model_options;
  bool test_series;
  // Passes the OUTPUT statement may add over the model alone.
  std::int64_t added_passes;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class OutputStatementPasses : public testing_support::ProgramTest,
                              public ::testing::WithParamInterface<PassCase> {
 protected:
  OutputStatementPasses() : ProgramTest("output_passes") {
    auto& registry = host_.host->registry();
    registry.Install<nuv::svc::PipeStep>(&CountingPipeStep);
    registry.Install<nuv::svc::ReaderNext>(&CountingReaderNext);
    registry.Install<nuv::svc::LayoutFetchRows>(&CountingLayoutFetchRows);
    host_.host->host_object()->service_root = registry.Root();
  }

  // n rows of y and three regressors, some with a missing value in the
  // middle and one leading row without a response.
  void WriteData(int n) {
    std::ofstream file(directory_ / "d.csv");
    file << "y,x1,x2,x3\n";
    std::uint64_t state = 987654321;
    auto uniform = [&state]() {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (int t = 0; t < n; ++t) {
      const double x1 = uniform(), x2 = uniform() + 0.01 * t, x3 = uniform();
      const double y = 1 + 2 * x1 - x2 + 0.5 * x3 + uniform();
      if (t == 0) {
        file << "," << testing_support::ExactNumber(x1);
      } else {
        file << testing_support::ExactNumber(y) << "," << testing_support::ExactNumber(x1);
      }
      file << "," << testing_support::ExactNumber(x2) << ",";
      if (t % 97 != 50) file << testing_support::ExactNumber(x3);
      file << "\n";
    }
  }

  std::int64_t CountRows(const std::string& program) {
    HandedCounter().rows = 0;
    const auto& step = Run(program);
    EXPECT_EQ(step.completion, 0) << program;
    return HandedCounter().rows;
  }
};

TEST_P(OutputStatementPasses, EveryValueAddsAtMostTheStatedPasses) {
  const PassCase& c = GetParam();
  constexpr int kRows = 3000;
  WriteData(kRows);
  const std::string model = "proc kestrel data=d " + c.proc_options + "; model y = x1 x2 x3 / noprint " +
                            c.model_options + ";";
  const std::int64_t alone = CountRows(model + " run;");
  const std::string series = c.test_series ? " blus=blus recres=w recpev=h cusum=cs cusumsq=sq cusumub=cub"
                                             " cusumlb=clb cusumsqub=sub cusumsqlb=slb alphacsm=0.01"
                                           : "";
  const std::int64_t every = CountRows(model +
                                       " output out=o p=p r=r pm=pm rm=rm lcl=lcl ucl=ucl lclm=lclm uclm=uclm"
                                       " constant=c transform=x1 x2 sse=sse intercept=b0 parms=b1 b2 b3"
                                       " alphacli=0.1 alphaclm=0.02" +
                                       series + "; run;");
  // The model reads every row at least once, and the statement wrote one
  // observation for each of them.
  EXPECT_GE(alone, kRows);
  RecordProperty("rows_handed_model_alone", static_cast<int>(alone));
  RecordProperty("rows_handed_with_output", static_cast<int>(every));
  const auto written = testing_support::ReadCsvRows(testing_support::ReadLines(directory_ / "o.csv"));
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kRows));
  if (c.test_series) {
    EXPECT_FALSE(written[kRows - 1].at("sq").empty());
    EXPECT_FALSE(written[kRows - 1].at("blus").empty());
  }
  EXPECT_LE(every - alone, c.added_passes * kRows)
      << "model alone " << alone << " rows, with OUTPUT " << every;
  EXPECT_GE(every - alone, kRows) << "the statement copies the input variables from each row";
}

INSTANTIATE_TEST_SUITE_P(
    Models, OutputStatementPasses,
    ::testing::Values(PassCase{"RowsInMemory", "", "", true, 1},
                      PassCase{"ArErrorsRowsInMemory", "", "nlag=2", true, 1},
                      PassCase{"RowsReadFromTheDataSetWithoutTestSeries", "inmemcut=1", "", false, 1},
                      // Rows the model does not keep (beyond INMEMCUT=) are read once
                      // more for the test series, which need the whole fit before the
                      // first observation is written.
                      PassCase{"RowsReadFromTheDataSet", "inmemcut=1", "", true, 2}),
    [](const ::testing::TestParamInfo<PassCase>& param_info) { return param_info.param.name; });

}  // namespace
