#pragma once
// A step of the real host with the module linked in and an output manager
// open, as the handler opens it; the result tables write through it and the
// test reads back the host's output document and JSON.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/output/json_writer.h"
#include "host/output/output_document.h"
#include "interface/missing_values.h"
#include "module/host/output.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/run_state.h"
#include "tests/host_output/json_reader.h"
#include "tests/support/test_host.h"

namespace kestrel::tables_test {

using ozr_test::JsonValue;
using ozr_test::ParseJson;

inline constexpr std::uint16_t kMessageGroupKey = 383;

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(HostOutputOpen(&output_session_, nullptr, nullptr), 0);
    nuv::OutputAttribute create[] = {
        TextAttribute(nuv::key::kClass, "ozr"), TextAttribute(nuv::key::kKind, "manager"),
        ObjectOutAttribute(nuv::key::kObjectOut), IntAttribute(kMessageGroupKey, 328)};
    ASSERT_EQ(CallObjectMethod(output_session_, nullptr, nuv::method::kCreateObject, 4, create), 0);
    run_ = std::make_unique<RunState>();
    run_->manager = static_cast<nuv::OutputManager*>(create[2].object);
    run_->mode = ProcedureMode::Kestrel;
    run_->engine_choice = 0;
  }

  RunState& run() { return *run_; }

  const std::vector<nuvhost::OutputItem>& Items() const {
    return host_.session.steps().back()->output->items();
  }
  // The items of one kind and name, in output order.
  std::vector<const nuvhost::OutputItem*> Named(const std::string& name) const {
    std::vector<const nuvhost::OutputItem*> found;
    for (const auto& item : Items()) {
      if (item.name == name) found.push_back(&item);
    }
    return found;
  }
  // Ends the step and reads the session's JSON.
  JsonValue Json() {
    host_.session.RunStepCleanup();
    host_.session.EndStep(0);
    return ParseJson(nuvhost::SessionJson(host_.session));
  }

  testing_support::TestHost host_;
  void* output_session_ = nullptr;
  std::unique_ptr<RunState> run_;
};

inline bool IsMissingCell(const nuvhost::OutputCell& cell, char code = '.') {
  if (cell.kind != nuvhost::CellKind::Missing) return false;
  return cell.missing_tag == nuv::MissingTag(nuv::MissingValue(code));
}

}  // namespace kestrel::tables_test
