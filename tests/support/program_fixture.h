#pragma once
// A test fixture that runs whole programs through the real host: a private
// library directory for the data sets the test writes, the host with the
// module linked in, and lookups into the result objects of a step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/output/json_writer.h"
#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "host/program/report_files.h"
#include "tests/support/private_directory.h"
#include "tests/support/test_host.h"

namespace testing_support {

// A double written so that reading it back gives the same double.
inline std::string ExactNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

class ProgramTest : public ::testing::Test {
 protected:
  // Each test has a WORK library of its own (mkdtemp), empty at the start
  // whatever else runs at the same time; `tag` names the fixture in it.
  explicit ProgramTest(const std::string& tag) : directory_(MakePrivateDirectory(tag)) {
    host_.session.SetLibrary("WORK", directory_.string());
  }
  ~ProgramTest() override {
    WriteReportWhenAsked();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const nuvhost::StepRecord& Run(const std::string& program) {
    KeepProgramWhenAsked(program);
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    return *host_.session.steps().back();
  }

  static std::vector<const nuvhost::OutputItem*> Named(const nuvhost::StepRecord& step,
                                                       const std::string& name) {
    std::vector<const nuvhost::OutputItem*> found;
    for (const auto& item : step.output->items()) {
      if (item.name == name) found.push_back(&item);
    }
    return found;
  }

  // The item of that name in the fit's final model, not the preliminary
  // least-squares one before it.
  static const nuvhost::OutputItem* FinalItem(const nuvhost::StepRecord& step, const std::string& name) {
    for (const nuvhost::OutputItem* item : Named(step, name)) {
      if (std::find(item->path.begin(), item->path.end(), "FinalModel") != item->path.end()) return item;
    }
    return nullptr;
  }

  // The final model's log-likelihood; NaN when the step printed none.
  static double LogLikelihood(const nuvhost::StepRecord& step) {
    const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
    if (summary == nullptr) return std::nan("");
    for (const auto& entry : summary->entries) {
      if (entry.label.text == "Log Likelihood") return entry.value.number;
    }
    return std::nan("");
  }

  // The statistics of the final model's TEST results by type (LR, LM,
  // Wald); NaN for a type the table does not show.
  struct TestStatistics {
    double lr = std::nan(""), lm = std::nan(""), wald = std::nan("");
  };
  static TestStatistics FinalTestStatistics(const nuvhost::StepRecord& step) {
    TestStatistics found;
    const nuvhost::OutputItem* results = FinalItem(step, "TestResults");
    if (results == nullptr) return found;
    const std::size_t type = Column(*results, "Type");
    const std::size_t statistic = Column(*results, "Statistic");
    for (const auto& row : results->rows) {
      if (row[type].text == "LR") found.lr = row[statistic].number;
      if (row[type].text == "LM") found.lm = row[statistic].number;
      if (row[type].text == "Wald") found.wald = row[statistic].number;
    }
    return found;
  }

  static std::string Log(const nuvhost::StepRecord& step) {
    std::string text;
    for (const auto& entry : step.log) text += entry.text + "\n";
    return text;
  }

  static std::size_t Column(const nuvhost::OutputItem& table, const std::string& name) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  // The Estimate column of the final ParameterEstimates table, in its row
  // order; empty when the step printed none.
  static std::vector<double> FinalEstimates(const nuvhost::StepRecord& step) {
    std::vector<double> values;
    const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
    if (table == nullptr) return values;
    const std::size_t column = Column(*table, "Estimate");
    for (const auto& row : table->rows) values.push_back(row[column].number);
    return values;
  }

  // The fit-summary entry whose label is catalogue text `label_number`.
  static const nuvhost::FactoidEntry* Entry(const nuvhost::OutputItem& summary, int label_number) {
    for (const auto& entry : summary.entries) {
      if (entry.label.number == label_number) return &entry;
    }
    return nullptr;
  }

  testing_support::TestHost host_;
  std::filesystem::path directory_;

 private:
  // tools/report_fixtures.sh sets KESTREL_REPORT_DIR to keep the JSON report
  // of every end-to-end test, so that a restructuring can show the reports
  // did not change.
  void WriteReportWhenAsked() const {
    const char* report_dir = std::getenv("KESTREL_REPORT_DIR");
    if (report_dir == nullptr || *report_dir == '\0' || host_.session.steps().empty()) return;
    const std::string name = TestFileName();
    std::string error;
    if (!nuvhost::WriteJsonFile(host_.session, std::string(report_dir) + "/" + name + ".json", &error)) {
      ADD_FAILURE() << "cannot write the report of " << name << ": " << error;
    }
  }

  // The current test's name, usable as a file name.
  static std::string TestFileName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }

  // tools/differential/differential_check.py runs the programs of the
  // end-to-end tests again under rewrites that must not change an answer.
  // With KESTREL_PROGRAM_DIR set, each test leaves in DIR/<test name>/ its
  // programs, one after the other in program.nuv, and in data/ the data sets
  // its WORK library held when each program started.
  void KeepProgramWhenAsked(const std::string& program) const {
    const char* program_dir = std::getenv("KESTREL_PROGRAM_DIR");
    if (program_dir == nullptr || *program_dir == '\0') return;
    const std::filesystem::path case_dir = std::filesystem::path(program_dir) / TestFileName();
    const std::filesystem::path data_dir = case_dir / "data";
    std::error_code failure;
    std::filesystem::create_directories(data_dir, failure);
    for (const auto& entry : std::filesystem::directory_iterator(directory_, failure)) {
      if (entry.path().extension() != ".csv") continue;
      std::filesystem::copy_file(entry.path(), data_dir / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing, failure);
      if (failure) ADD_FAILURE() << "cannot keep " << entry.path() << ": " << failure.message();
    }
    std::ofstream text(case_dir / "program.nuv", std::ios::app);
    text << program << "\n";
    if (!text) ADD_FAILURE() << "cannot keep the program of " << TestFileName();
  }
};

}  // namespace testing_support
