#pragma once
// A step parsed through the module's hooks and the host's parser, as the
// statement pass does it: procedure context, run state with its PLOTS
// routine, the PROC effect list, the first RESTRICT/TEST set, the KESTREL
// work area; then RunStatementParser with the main grammar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/step_exit.h"
#include "host/datasets/data_set_api.h"
#include "host/parser/step_source_api.h"
#include "interface/output_delivery.h"
#include "module/host/module_globals.h"
#include "procedure/grammar/grammar_builder.h"
#include "procedure/run_state.h"
#include "procedure/statements/grammar_hooks.h"
#include "procedure/statements/plot_request.h"
#include "procedure/statements/procedure_context.h"
#include "procedure/statements/restriction_set.h"
#include "support/test_host.h"

namespace kestrel::testing {

// An output manager whose graphics setting (1334) is on or off.
struct FakeManager {
  static std::int32_t GetAttributes(void* object, void*, std::int64_t, std::int64_t count,
                                    nuv::OutputAttribute* a) {
    const auto* self = static_cast<const FakeManager*>(object);
    for (std::int64_t i = 0; i < count; ++i) a[i].packed.int_at12 = self->graphics;
    return 0;
  }
  explicit FakeManager(int on) : graphics(on) {
    handler.routine = &GetAttributes;
    table.get_attributes = &handler;
    header.methods = &table;
  }
  nuv::OutputObjectHeader header{};  // first: the object starts with its method table
  nuv::ObjectMethodTable table{};
  nuv::MethodHandlerRecord handler{};
  int graphics;
};

class ParseHooksTest : public ::testing::Test {
 protected:
  ParseHooksTest() : manager_(1) {
    work_ = std::filesystem::temp_directory_path() / ("nuv_hooks_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work_);
    std::ofstream(work_ / "a.csv") << "y,x1,x2,x3,rest,restart,c\n1,2,3,4,5,6,u\n2,3,4,5,6,7,v\n";
    host_.session.SetLibrary("WORK", work_.string());
  }
  ~ParseHooksTest() override {
    nuvhost::FinishStepDataSets(false);
    host_.session.RunStepCleanup();
    std::filesystem::remove_all(work_);
  }

  // Parses like the statement pass; returns the completion code the parse
  // ended the step with (0 when it did not).
  int Parse(const std::string& program, bool graphics = true) {
    manager_.graphics = graphics ? 1 : 0;
    context_ = CreateProcedureContext();
    run_ = RunState{};
    run_.mode = ProcedureMode::Kestrel;
    run_.context = context_;
    run_.allocator_pool = Host()->default_pool;
    run_.plots_action = &HandlePlotsAction;
    context_->run_state = &run_;
    // The fake stands where the host's opaque manager would.
    request_ = CreatePlotRequest(Host()->second_pool,
                                 static_cast<nuv::OutputManager*>(static_cast<void*>(&manager_)), 62);
    // The statement pass's defaults: all graphs but five.
    std::uint8_t* flags = GetPlotFlags(request_) + 4;
    for (int f : {plot_flag::kResidual, plot_flag::kStandardResidual, plot_flag::kQQ, plot_flag::kWhiteNoise,
                  plot_flag::kIacf}) {
      flags[f] = 0;
    }
    std::copy(flags, flags + kPlotFlagCount, request_->switches.defaults);
    CreateProcEffectList();
    AddRestrictionSet(run_);
    nuv::ParseWorkArea work{};
    PrepareParseWorkArea(&work);
    nuvhost::SetStepSource(program, 1);
    try {
      RunStatementParser(BuildMainGrammar(), &work);
    } catch (const nuvhost::StepExit& exit) {
      return exit.code;
    }
    return 0;
  }

  RestrictionSet* SetOfModel(int index) const {
    const RestrictionSetNode* node = run_.restriction_sets;
    for (int i = 0; i < index && node != nullptr; ++i) node = node->next;
    return node == nullptr ? nullptr : node->set;
  }
  bool Logged(int group, int number) {
    for (const auto& entry : host_.session.current_step()->log) {
      if (entry.group == group && entry.number == number) return true;
    }
    return false;
  }
  std::vector<const nuv::ParsedStatement*> Records() const {
    std::vector<const nuv::ParsedStatement*> records;
    for (const nuv::ParsedStatement* s = context_->statements; s != nullptr; s = s->next)
      records.push_back(s);
    return records;
  }

  testing_support::TestHost host_;
  std::filesystem::path work_;
  FakeManager manager_;
  nuv::ProcedureContext* context_ = nullptr;
  RunState run_{};
  FitPlotRequest* request_ = nullptr;
};

}  // namespace kestrel::testing
