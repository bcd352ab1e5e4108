// The JSON and HTML reports written as the items come: no step keeps its
// items (a step with many BY groups would hold them all), and the files are
// byte for byte those made from kept items.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "host/output/report_streams.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "host/program/report_files.h"
#include "tests/support/test_host.h"

namespace {

namespace fs = std::filesystem;

// Enough groups that kept items would show: each group delivers several.
constexpr int kGroups = 120;
constexpr int kRowsPerGroup = 8;

// BY groups with missing values in x and y, a CLASS variable, two MODEL
// statements, the default engine and NLP with ITPRINT, fit graphs (PLOTS=ALL
// with graphics on), and a statement that fails (its log lines head the
// step in both reports).
constexpr const char* kProgram =
    "options ozrgraphics=on;\n"
    "proc kestrel data=groups plots=all; by g; class c;\n"
    "  model y = x c;\n"
    "  model y = x / nlag=1;\n"
    "run;\n"
    "proc kestrel data=groups optimizer=nlp itprint; model y = x / nlag=1; run;\n"
    "proc kestrel data=groups; model y = nosuchvariable; run;\n";

class StreamedReports : public ::testing::Test {
 protected:
  StreamedReports() {
    directory_ = fs::temp_directory_path() / ("nuv_streamed_reports_" + std::to_string(::getpid()));
    fs::create_directories(directory_ / "reports");
    std::ofstream data(directory_ / "groups.csv");
    data << "g,c,x,y\n";
    for (int g = 1; g <= kGroups; ++g) {
      for (int r = 0; r < kRowsPerGroup; ++r) {
        const int i = g * kRowsPerGroup + r;
        const double x = ((i * 37) % 101) / 10.0;
        const double y = 1.0 + 0.5 * x + ((i * 53) % 17) / 17.0 + (r % 2);
        data << g << ',' << (r % 3 == 0 ? "a" : "b") << ',';
        if (i % 29 != 3) data << x;
        data << ',';
        if (i % 31 != 5) data << y;
        data << '\n';
      }
    }
  }
  ~StreamedReports() override { fs::remove_all(directory_); }

  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> ReportDirectory() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_ / "reports")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path directory_;
};

TEST_F(StreamedReports, StepsKeepNoItemsAndTheReportsAreThoseOfKeptItems) {
  const fs::path reports = directory_ / "reports";
  std::string kept_json, kept_html;
  {
    // The reports made from the items the steps keep.
    testing_support::TestHost host;
    host.session.SetLibrary("WORK", directory_.string());
    nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(kProgram));
    std::string error;
    ASSERT_TRUE(nuvhost::WriteJsonFile(host.session, (directory_ / "kept.json").string(), &error)) << error;
    ASSERT_TRUE(nuvhost::WriteHtmlFile(host.session, (directory_ / "kept.html").string(), &error)) << error;
    kept_json = Contents(directory_ / "kept.json");
    kept_html = Contents(directory_ / "kept.html");
  }
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", directory_.string());
  const std::string json_path = (reports / "r.json").string();
  const std::string html_path = (reports / "r.html").string();
  nuvhost::StreamReports(host.session, json_path, html_path);
  nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(kProgram));

  std::size_t steps_with_items = 0;
  for (const auto& step : host.session.steps()) {
    if (!step->output) continue;
    EXPECT_TRUE(step->output->items().empty()) << step->procedure << " kept " << step->output->items().size();
    ASSERT_NE(step->output->spilled(), nullptr);
    // One stretch of each spill per step, however many items it wrote.
    EXPECT_LE(step->output->spilled()->json.size(), 1u);
    EXPECT_LE(step->output->spilled()->html.size(), 1u);
    if (step->output->spilled()->json_objects > 0) ++steps_with_items;
  }
  EXPECT_EQ(steps_with_items, 2u);  // the failing statement's step delivers none
  ASSERT_NE(host.session.report_streams(), nullptr);
  EXPECT_LE(host.session.report_streams()->json()->buffered_bytes(), std::size_t{1} << 16);

  std::string error;
  ASSERT_TRUE(nuvhost::WriteJsonFile(host.session, json_path, &error)) << error;
  ASSERT_TRUE(nuvhost::WriteHtmlFile(host.session, html_path, &error)) << error;
  EXPECT_GT(kept_json.size(), std::size_t{kGroups} * 1000);
  EXPECT_TRUE(Contents(json_path) == kept_json) << "the streamed JSON report differs from the kept one";
  EXPECT_TRUE(Contents(html_path) == kept_html) << "the streamed HTML report differs from the kept one";
  // The spills are temporary files beside the reports until the reports
  // are made; then only the reports are left, and no report is made again
  // from items that are gone.
  nuvhost::EndReportStreams(host.session);
  EXPECT_EQ(ReportDirectory(), (std::vector<std::string>{"r.html", "r.json"}));
  EXPECT_FALSE(nuvhost::WriteJsonFile(host.session, json_path, &error));
  EXPECT_EQ(Contents(json_path), kept_json);
}

// A report whose directory does not exist is not written, says why, and
// leaves nothing behind; the step still runs.
TEST_F(StreamedReports, AReportThatCannotBeMadeSaysWhy) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", directory_.string());
  const fs::path missing = directory_ / "no_such_directory" / "r.json";
  nuvhost::StreamReports(host.session, missing.string(), "");
  nuvhost::RunProgram(*host.host, host.session,
                      nuvhost::ReadProgram("proc kestrel data=groups; model y = x; run;"));
  EXPECT_EQ(host.session.steps().back()->completion, 0);
  std::string error;
  EXPECT_FALSE(nuvhost::WriteJsonFile(host.session, missing.string(), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// A report written again replaces the previous file whole.
TEST_F(StreamedReports, WritingAgainReplacesTheFileWhole) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", directory_.string());
  const fs::path report = directory_ / "reports" / "r.json";
  {
    std::ofstream previous(report);
    previous << std::string(1 << 20, 'x');
  }
  nuvhost::StreamReports(host.session, report.string(), "");
  nuvhost::RunProgram(*host.host, host.session,
                      nuvhost::ReadProgram("proc kestrel data=groups; model y = x; run;"));
  std::string error;
  ASSERT_TRUE(nuvhost::WriteJsonFile(host.session, report.string(), &error)) << error;
  const std::string written = Contents(report);
  EXPECT_EQ(written.rfind("{\"steps\":[", 0), 0u);
  EXPECT_EQ(written.substr(written.size() - 3), "]}\n");
  EXPECT_EQ(written.find('x' + std::string(64, 'x')), std::string::npos);
}

}  // namespace
