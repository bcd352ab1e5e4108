#pragma once
// A hand-made run state with the OUTEST definition of a step, for tests of
// the definition and of the row writers: the run-level flags and unions the
// statement pass would leave, a real input data set in a temporary WORK
// library and the OUTEST data set created as the parser does.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "design/name_hash.h"
#include "host/datasets/data_set_api.h"
#include "host/program/program_runner.h"
#include "outputs/outest_definition.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"
#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace outest_test {

// A data set read back: its variables, and each row's cells by variable.
struct ReadBack {
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;

  explicit ReadBack(const std::vector<std::string>& lines)
      : rows(testing_support::ReadCsvRows(lines, &header)) {}
  // NaN for a missing cell.
  double Number(std::size_t row, const std::string& column) const {
    const std::string& text = rows.at(row).at(column);
    return text == "." ? std::nan("") : std::stod(text);
  }
  bool Missing(std::size_t row, const std::string& column) const { return rows.at(row).at(column) == "."; }
  const std::string& Text(std::size_t row, const std::string& column) const {
    return rows.at(row).at(column);
  }
};

// What the statement pass would hand over: the run-level flags and unions.
struct Unions {
  kestrel::ProcedureMode mode = kestrel::ProcedureMode::Kestrel;
  std::vector<kestrel::ModelFlag> flags;
  bool covout = false;
  std::vector<std::int32_t> variables;  // MERLIN: input variable numbers
  std::vector<std::int32_t> ar_lags, arch_lags, garch_lags;
  std::int32_t hetero = 0;
  std::vector<std::int32_t> by;  // input variable numbers
};

struct Definition {
  std::vector<std::string> names;
  std::vector<std::string> labels;
  std::string type, label;
  int value_count = 0;
};

class OutestFixture : public testing_support::ProgramTest {
 protected:
  explicit OutestFixture(const std::string& tag) : ProgramTest(tag) {
    // Variables 1 g, 2 x, 3 y, 4 z.
    std::ofstream(directory_ / "series.csv") << "g,x,y,z\n1,1,2,3\n1,2,3,5\n2,3,7,1\n";
  }
  ~OutestFixture() override {
    if (outest_ != nullptr) nuvhost::DiscardDataSet(outest_);
    if (input_ != nullptr) nuvhost::DiscardDataSet(input_);
  }

  void Option(const std::string& items) {
    std::string error;
    ASSERT_TRUE(nuvhost::ApplyOptions(host_.session, items, &error)) << error;
  }

  // Defines the OUTEST data set "est" for the unions; the run state stays
  // for row writing until Close().
  Definition Define(const Unions& u) {
    if (outest_ != nullptr) nuvhost::DiscardDataSet(outest_);
    if (input_ != nullptr) nuvhost::DiscardDataSet(input_);
    Definition out;
    const nuvhost::DataSetResult input = nuvhost::OpenInputDataSet("series");
    const nuvhost::DataSetResult outest = nuvhost::CreateOutputDataSet("est");
    EXPECT_TRUE(input.ok() && outest.ok());
    input_ = input.handle;
    outest_ = outest.handle;
    unions_ = u;
    run_ = std::make_unique<kestrel::RunState>();
    kestrel::RunState& run = *run_;
    run.mode = u.mode;
    run.input = input_;
    run.outest = outest_;
    for (kestrel::ModelFlag f : u.flags) run.flags.*f = 1;
    run.flags.covout = u.covout ? 1 : 0;
    run.pass.outest_variables.values = u.variables;
    run.pass.ar_lags.values = u.ar_lags;
    run.pass.arch_lags.values = u.arch_lags;
    run.pass.garch_lags.values = u.garch_lags;
    run.pass.largest_hetero_parameters = u.hetero;
    run.by_variable_count = static_cast<std::int32_t>(unions_.by.size());
    run.by_variable_numbers = unions_.by.data();
    row_.assign(256, 0.0);
    run.output_row = row_.data();
    texts_.clear();
    texts_.reserve(8);
    auto buffer = [this](std::int16_t capacity) {
      texts_.emplace_back(static_cast<std::size_t>(capacity), ' ');
      return kestrel::NameBuffer{capacity, 0, texts_.back().data()};
    };
    run.outest_rows.dependent_name = buffer(12);
    run.outest_rows.row_type = buffer(8);
    run.outest_rows.model_label = buffer(32);
    run.outest_rows.row_name = buffer(12);
    const kestrel::NameBuffer method = buffer(8);
    run.method_name = kestrel::MethodName{8, 0, method.text};

    run.outest_writer = kestrel::DefineOutestDataSet(run, run);
    EXPECT_NE(run.outest_writer, nullptr);
    for (int n = 1; n <= nuvhost::VariableCount(outest_); ++n) {
      const nuv::VariableAttributes* a = nuvhost::VariableAttributesOf(outest_, n);
      out.names.emplace_back(a->name, a->name_length);
      out.labels.emplace_back(a->label != nullptr ? std::string(a->label, a->label_length) : std::string());
    }
    out.type = nuvhost::DataSetType(outest_);
    out.label = nuvhost::DataSetLabel(outest_);
    if (run.outest_layout != nullptr) out.value_count = run.outest_layout->ValueCount();
    return out;
  }

  // Completes the OUTEST data set and returns its file's lines.
  std::vector<std::string> Close() {
    EXPECT_TRUE(nuvhost::CloseDataSet(outest_).ok());
    outest_ = nullptr;
    return testing_support::ReadLines(directory_ / "est.csv");
  }

  std::unique_ptr<kestrel::RunState> run_;
  Unions unions_;
  nuv::Handle input_ = nullptr;
  nuv::Handle outest_ = nullptr;
  std::vector<double> row_;
  std::vector<std::vector<char>> texts_;
};

}  // namespace outest_test
