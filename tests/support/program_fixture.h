#pragma once
// A test fixture that runs whole programs through the real host: a private
// library directory for the data sets the test writes, the host with the
// module linked in, and lookups into the result objects of a step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/output/json_writer.h"
#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "host/program/report_files.h"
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
  // `tag` keeps the directories of different fixtures apart when test
  // executables run in parallel.
  explicit ProgramTest(const std::string& tag) {
    directory_ = std::filesystem::temp_directory_path() / ("nuv_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    host_.session.SetLibrary("WORK", directory_.string());
  }
  ~ProgramTest() override {
    WriteReportWhenAsked();
    std::filesystem::remove_all(directory_);
  }

  const nuvhost::StepRecord& Run(const std::string& program) {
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

  static std::size_t Column(const nuvhost::OutputItem& table, const std::string& name) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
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
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    std::string error;
    if (!nuvhost::WriteJsonFile(host_.session, std::string(report_dir) + "/" + name + ".json", &error)) {
      ADD_FAILURE() << "cannot write the report of " << name << ": " << error;
    }
  }
};

}  // namespace testing_support
