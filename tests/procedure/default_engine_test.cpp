// KESTREL with its default OPTIMIZER= loads the host's optimisation-engine
// bridge. Models that the bridge's engine does not solve (least squares,
// CLASS effects, Yule-Walker, iterated Yule-Walker, ULS, ML, BACKSTEP,
// OUTEST) must give, on that default path, exactly the tables, log and
// data sets they give with OPTIMIZER=NLP; a least-squares fit on the default
// path is also checked against the closed-form simple regression.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/extensions/nuvnlobr/engine_bridge.h"
#include "host/output/json_writer.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// What one run of a program leaves: the session's JSON (log, completion
// codes and every output object) and the data sets written to the library.
struct RunResult {
  std::string json;
  std::vector<int> completions;
  std::vector<std::string> written;
};

RunResult RunIn(const std::string& program, const fs::path& library) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", library.string());
  host.session.SetLibrary("OUT", library.string());  // the examples' output data sets
  nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(program));
  RunResult result;
  result.json = nuvhost::SessionJson(host.session);
  for (const auto& step : host.session.steps()) result.completions.push_back(step->completion);
  for (const auto& entry : fs::directory_iterator(library)) {
    if (entry.path().filename() != "quickstart.csv" && entry.path().filename() != "classes.csv") {
      result.written.push_back(entry.path().filename().string() + "\n" + ReadText(entry.path()));
    }
  }
  std::sort(result.written.begin(), result.written.end());
  return result;
}

// A fresh library holding the quick-start data, for one run.
fs::path FreshLibrary(const std::string& tag) {
  const fs::path directory = fs::temp_directory_path() /
                             ("nuv_default_engine_" + tag + "_" + std::to_string(::getpid()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "examples" / "data" / "quickstart.csv",
                directory / "quickstart.csv");
  // A CLASS variable with three levels over the first rows' regressor.
  std::ofstream classes(directory / "classes.csv");
  classes << "y,x,c\n";
  for (int i = 0; i < 30; ++i) {
    classes << (1.0 + 0.5 * i + (i % 3) * 0.8 + ((i * 7) % 5) * 0.1) << "," << i << ","
            << "abc"[i % 3] << "\n";
  }
  return directory;
}

// The program with OPTIMIZER=NLP written on every PROC KESTREL statement.
std::string WithNlp(const std::string& program) {
  return std::regex_replace(program, std::regex("proc kestrel", std::regex::icase),
                            "proc kestrel optimizer=nlp");
}

struct ProgramCase {
  const char* name;
  std::string program;  // without OPTIMIZER=
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const ProgramCase& test_case, std::ostream* out) { *out << test_case.name; }

std::string ExampleProgram(const char* file) {
  const std::string text = ReadText(fs::path(KESTREL_SOURCE_DIR) / "examples" / file);
  EXPECT_FALSE(text.empty()) << file;
  // The examples use the default path: no OPTIMIZER= anywhere.
  EXPECT_EQ(text.find("optimizer"), std::string::npos) << file;
  return text;
}

class DefaultEngine : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(DefaultEngine, GivesWhatOptimizerNlpGives) {
  const ProgramCase& c = GetParam();
  const fs::path default_library = FreshLibrary(std::string(c.name) + "_default");
  const fs::path nlp_library = FreshLibrary(std::string(c.name) + "_nlp");
  const RunResult by_default = RunIn(c.program, default_library);
  const RunResult with_nlp = RunIn(WithNlp(c.program), nlp_library);
  fs::remove_all(default_library);
  fs::remove_all(nlp_library);
  for (int completion : by_default.completions) EXPECT_EQ(completion, 0);
  EXPECT_EQ(by_default.completions, with_nlp.completions);
  // Something to compare: estimates printed, or (under NOPRINT) written.
  EXPECT_TRUE(by_default.json.find("\"ParameterEstimates\"") != std::string::npos ||
              !by_default.written.empty());
  EXPECT_EQ(by_default.json.find("not available yet"), std::string::npos);
  EXPECT_EQ(by_default.json.find("bridge"), std::string::npos);
  EXPECT_EQ(by_default.json, with_nlp.json);
  EXPECT_EQ(by_default.written, with_nlp.written);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DefaultEngine,
    ::testing::Values(
        ProgramCase{"QuickstartExample", ExampleProgram("quickstart.nuv")},
        ProgramCase{"ArErrorsExample", ExampleProgram("ar_errors.nuv")},
        ProgramCase{"OutestExample", ExampleProgram("outest.nuv")},
        ProgramCase{"LeastSquares",
                    "proc kestrel data=quickstart; model y = x1 x2 / dw=2 coef covb;\nrun;\n"},
        ProgramCase{"ClassEffects", "proc kestrel data=classes; class c; model y = x c / nlag=1;\nrun;\n"},
        ProgramCase{"YuleWalker", "proc kestrel data=quickstart; model y = x1 x2 / nlag=2;\nrun;\n"},
        ProgramCase{"IteratedYuleWalker",
                    "proc kestrel data=quickstart; model y = x1 / nlag=1 iter;\nrun;\n"},
        ProgramCase{"UnconditionalLeastSquares",
                    "proc kestrel data=quickstart; model y = x1 x2 / nlag=1 method=uls;\nrun;\n"},
        ProgramCase{"MaximumLikelihood",
                    "proc kestrel data=quickstart; model y = x1 x2 / nlag=2 method=ml;\nrun;\n"},
        ProgramCase{"Backstep", "proc kestrel data=quickstart; model y = x1 x2 / nlag=4 backstep;\nrun;\n"},
        ProgramCase{"TwoModelsAndOutest",
                    "proc kestrel data=quickstart outest=e covout; model y = x1 / nlag=1 method=ml;\n"
                    "model y = x2;\nrun;\n"},
        ProgramCase{"MerlinAfterKestrel",
                    "proc kestrel data=quickstart; model y = x1;\nrun;\n"
                    "proc merlin data=quickstart; model z = x(4,2);\nrun;\n"}),
    [](const ::testing::TestParamInfo<ProgramCase>& case_info) { return std::string(case_info.param.name); });

// The bridge's options record is given back after every step, whether the
// step fits, stops at a model that needs the engine, or fails before or in
// the statement pass. (A step that ends through the error exit with the
// bridge loaded is covered by the bridge module's own tests.)
TEST(DefaultEngineBridge, NothingIsLeftLoadedAfterAStep) {
  const std::size_t before = nuvhost::nuvnlobr::OpenOptionRecords();
  const fs::path library = FreshLibrary("release");
  for (const char* program :
       {"proc kestrel data=quickstart; model y = x1; run;",
        "proc kestrel data=quickstart; model y = x1 / garch=(q=1); run;",
        "proc kestrel data=classes; model c = x; run;", "proc kestrel data=quickstart; run;"}) {
    SCOPED_TRACE(program);
    const RunResult result = RunIn(program, library);
    ASSERT_FALSE(result.completions.empty());
    EXPECT_EQ(nuvhost::nuvnlobr::OpenOptionRecords(), before);
  }
  fs::remove_all(library);
}

// y = 3 + 0.5 t + e with e alternating +1, -1: the closed-form simple
// regression (slope Sxy/Sxx, intercept ybar - slope tbar) is worked out here.
TEST(DefaultEngineLeastSquares, MatchesTheClosedFormSimpleRegression) {
  const fs::path library = FreshLibrary("closed_form");
  std::ofstream data(library / "line.csv");
  data << "t,y\n";
  std::vector<double> t, y;
  for (int i = 1; i <= 10; ++i) {
    t.push_back(i);
    y.push_back(3.0 + 0.5 * i + (i % 2 == 0 ? 1.0 : -1.0));
    data << i << "," << testing_support::ExactNumber(y.back()) << "\n";
  }
  data.close();
  double tbar = 0, ybar = 0;
  for (int i = 0; i < 10; ++i) {
    tbar += t[i] / 10;
    ybar += y[i] / 10;
  }
  double sxy = 0, sxx = 0;
  for (int i = 0; i < 10; ++i) {
    sxy += (t[i] - tbar) * (y[i] - ybar);
    sxx += (t[i] - tbar) * (t[i] - tbar);
  }
  const double slope = sxy / sxx;
  const double intercept = ybar - slope * tbar;
  // Hand check of the oracle: Sxx = 82.5; Sxy = 0.5 Sxx + sum (t - 5.5) e(t)
  // = 41.25 + 5.
  ASSERT_NEAR(sxx, 82.5, 1e-12);
  ASSERT_NEAR(slope, 46.25 / 82.5, 1e-14);

  testing_support::TestHost host;
  host.session.SetLibrary("WORK", library.string());
  nuvhost::RunProgram(*host.host, host.session,
                      nuvhost::ReadProgram("proc kestrel data=line; model y = t; run;"));
  const nuvhost::StepRecord& step = *host.session.steps().back();
  fs::remove_all(library);
  EXPECT_EQ(step.completion, 0);
  const nuvhost::OutputItem* estimates = nullptr;
  for (const auto& item : step.output->items()) {
    if (item.name == "ParameterEstimates") estimates = &item;
  }
  ASSERT_NE(estimates, nullptr);
  std::size_t column = estimates->columns.size();
  for (std::size_t c = 0; c < estimates->columns.size(); ++c) {
    if (estimates->columns[c].name == "Estimate") column = c;
  }
  ASSERT_LT(column, estimates->columns.size());
  ASSERT_EQ(estimates->rows.size(), 2u);
  EXPECT_NEAR(estimates->rows[0][column].number, intercept, 1e-12);
  EXPECT_NEAR(estimates->rows[1][column].number, slope, 1e-13);
}

}  // namespace
