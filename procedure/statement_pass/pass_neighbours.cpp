// The statement pass's dealings with its neighbours: the covariance
// extension, the optimisation-engine bridge, the OUTEST variables, the
// HETERO options of a model without a HETERO statement, the output
// definitions and MERLIN's row layouts.
#include <algorithm>
#include <cstring>

#include "design/name_hash.h"
#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/model_slots/hetero_statement.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/run_state.h"
#include "procedure/settings/lag_lists.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/process_flags.h"
#include "procedure/statement_pass/pass_neighbours.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

// The module of the optimisation-engine bridge.
constexpr char kEngineBridgeModule[] = "nuvnlobr";
using MerlinModelSlot = merlin_options::ModelSlot;
constexpr std::int64_t kCovarianceBlockSize = 1024000;
// Must equal the row length of the char[8] cast on thread_names, or names would be written past
// their block.
constexpr int kNameStride = 8;
// The OUTPUT statements' entries (OutputDefinitionEntry: two host handles).
constexpr std::int64_t kOutputDefinitionEntryBytes = 16;

// The text buffers of the OUTEST rows: dependent-variable name, row type,
// method name, model label and row name. The OUTEST definition binds their
// texts, so they are made once, here, and never replaced.
void MakeOutestNameBuffers(RunState& run) {
  constexpr std::int16_t kRowTypeCapacity = 8;
  constexpr std::int16_t kMethodCapacity = 8;
  constexpr std::int16_t kModelLabelCapacity = 32;
  const auto name_width = static_cast<std::int16_t>(std::max<std::int32_t>(run.name_print_width, 12));
  // The buffers are filled with blanks and get no terminating NUL. The memset relies on EndStep
  // not returning when the allocation fails.
  auto make = [&run](std::int16_t capacity) {
    auto* text = static_cast<char*>(AllocateHostBlock(run.allocator_pool, capacity, kPoolFlagsStep));
    if (text == nullptr) EndStep(completion::kOutOfMemory);
    std::memset(text, ' ', static_cast<std::size_t>(capacity));
    return text;
  };
  OutestRowBuffers& rows = run.outest_rows;
  rows.dependent_name = NameBuffer{name_width, 0, make(name_width)};
  rows.row_type = NameBuffer{kRowTypeCapacity, 0, make(kRowTypeCapacity)};
  run.method_name = MethodName{static_cast<std::uint16_t>(kMethodCapacity), 0, make(kMethodCapacity)};
  rows.model_label = NameBuffer{kModelLabelCapacity, 0, make(kModelLabelCapacity)};
  rows.row_name = NameBuffer{name_width, 0, make(name_width)};
}
}  // namespace

// Builds the request first, then loads the extension and has it make an estimator from that
// request. A failure at any of the three stages is reported and undone here; the caller gets no
// return value and the step's status is left alone.
void LoadCovarianceExtension(StepRunState& step_run, ModelRunState& model_run) {
  CovarianceExtensionState& state = model_run.covariance;
  // An estimator from an earlier call was made from the address of this same request, so it is
  // released before the request is overwritten.
  state.ReleaseQuietly();
  state.request = CovarianceRequestRecord{};
  CovarianceRequestRecord& request = state.request;
  // The step goes on without the extension: nothing of it is kept.
  auto go_without = [&state] {
    state.ReleaseQuietly();
    state.request = CovarianceRequestRecord{};
  };
  request.thread_count = ReadHostCpuCount();
  request.work_size = kCovarianceBlockSize;
  request.one_464 = 1;
  request.thread_name_length = kNameStride;
  // One block holds all the names, eight bytes apart: four threads take 32 bytes, and the name of
  // thread 2 starts at byte 16.
  request.thread_names = static_cast<char(*)[8]>(
      AllocateHostBlock(step_run.allocator_pool,
                        static_cast<std::int64_t>(request.thread_count) * kNameStride, kPoolFlagsDesign));
  if (request.thread_names == nullptr) {
    IssueMessage(messages::kNoThreadNames);
    go_without();
    return;
  }
  for (int i = 0; i < request.thread_count; ++i) FormatThreadName(i, request.thread_names[i]);
  state.AdoptExtension(LoadHostExtension("qzehccme"));
  if (state.extension() == nullptr) {
    IssueMessage(messages::kNoCovarianceExtension);
    go_without();
    return;
  }
  auto* entry = reinterpret_cast<nuv::CovarianceExtensionEntry*>(state.extension());
  // The request has to be complete by now, thread names included, since the estimator is made from
  // it. An entry without a make function ends in the same message as one whose function returns
  // null.
  state.AdoptEstimator(entry->make_estimator != nullptr ? entry->make_estimator(&request) : nullptr);
  if (state.estimator() == nullptr) {
    IssueMessage(messages::kNoCovarianceExtension);
    go_without();
  }
}

// Loads the bridge module, finds its entry and lets the entry set up run.bridge; true only when
// all three succeed. On failure both messages are issued and the decision what to do with the step
// is left to the caller.
bool LoadEngineBridge(StepRunState& run) {
  nuv::ParsedStatement* nloptions = run.nloptions;
  // Taken out for the duration of the load and put back only on success, so after a failure
  // run.nloptions stays null.
  run.nloptions = nullptr;
  if (run.bridge.module != nullptr) IssueMessage(messages::kEngineBridgeAlreadyLoaded);
  // Read before the reset in the next statement, which clears the module pointer this test looks
  // at.
  const bool already_loaded = run.bridge.module != nullptr;
  run.bridge = EngineBridge{};
  bool loaded = false;
  if (!already_loaded &&
      CallHost<nuv::svc::LoadModule>(&run.bridge.module, kEngineBridgeModule, 3, 1, 0, 1) == 0 &&
      run.bridge.module != nullptr) {
    auto entry = reinterpret_cast<nuv::BridgeEntryFn>(CallHost<nuv::svc::ModuleEntry>(run.bridge.module));
    std::int64_t word = 0;
    // A nonzero return from the entry counts as not loaded, even though the module itself was
    // found.
    loaded = entry != nullptr && entry(&run.bridge, &word) == 0;
  }
  if (!loaded) {
    IssueMessage(messages::kEngineBridgeNotLoaded,
                 MessageText{sizeof kEngineBridgeModule - 1, kEngineBridgeModule});
    IssueMessage(messages::kNoModelCanBeFitted);
    return false;
  }
  run.nloptions = nloptions;
  // The entry can succeed and still leave options null, hence the test.
  if (run.bridge.options != nullptr) run.bridge.options->objective_limit_direction = 0;
  return true;
}

// The list holds the dependent variable first and then the regressors, so the response also gets
// an OUTEST column. With a count of 0 the loop does not run and the item pointer is not read.
void CollectMerlinOutestVariables(const nuv::ParsedStatement& model, LagUnion& variables) {
  const std::int32_t count = ListCount(model, MerlinModelSlot::kVariables);
  const auto* numbers = static_cast<const std::int32_t*>(Slot(model, MerlinModelSlot::kVariables).items);
  for (std::int32_t i = 0; i < count; ++i) variables.Add(numbers[i]);
}

// Without a spec there is nothing to fill and the result is 0. With a spec but no HETERO
// statement, the counts are set to zero, because DefineMerlinRowLayout reads variable_count from
// the spec; otherwise the result is that of ReadHeteroStatement.
int ReadHeteroOptions(ModelStatementSlot* slot, HeteroSpec* hetero_spec, nuv::ParsedStatement* hetero,
                      nuv::ParsedStatement* model) {
  if (hetero_spec == nullptr) return 0;
  hetero_spec->xbeta = 0;
  if (hetero == nullptr || model == nullptr) {
    hetero_spec->variables = nullptr;
    hetero_spec->variable_count = 0;
    hetero_spec->parameter_count = 0;
    return 0;
  }
  return ReadHeteroStatement(slot, hetero_spec, *hetero, *model);
}

// Needs the totals of the whole statement pass: the lag unions, the OUTEST variables and the
// largest widths in state. It sizes the shared row first, then defines OUTEST, then makes the
// arrays indexed by MODEL and OUTPUT statement.
void DefineOutputs(RunState& run, StatementPassState& state) {
  const ModelFlags& f = run.flags;
  if (run.outest != nullptr) {
    const int a = static_cast<int>(state.arch_lags.values.size());
    const int g = static_cast<int>(state.garch_lags.values.size());
    int garch_columns = 0;
    if (f.garch) {
      // The flag bytes are added as numbers, a set byte of 1 giving one column: two ARCH lags, one
      // GARCH lag and student_t make 2 + 1 + 0 + 1 + 0 = 4.
      garch_columns = a + g + f.arch_in_mean + f.student_t + f.startup_estimated;
      // Every process a MODEL of the step asks for: its second ARCH set and
      // its shape parameter.
      for (const ProcessFlag& entry : kProcessFlags) {
        if (f.*(entry.flag) == 0) continue;
        const variance::VarianceProcess& process = variance::ProcessOf(entry.type);
        // A second set is as long as the ARCH union: with a = 2, a process that has both a second
        // set and a shape adds three columns.
        if (process.HasSecondSet()) garch_columns += a;
        if (process.HasShape()) ++garch_columns;
      }
    }
    // For example, 4 GARCH columns, 3 variables, 1 AR lag and no HETERO parameters give 4 + 3 + 1
    // + 0 + 9 = 17.
    state.outest_row_width = garch_columns + static_cast<int>(state.outest_variables.values.size()) +
                             static_cast<int>(state.ar_lags.values.size()) + state.largest_hetero_parameters +
                             9;
  }
  // One buffer serves the OUTPUT rows and the OUTEST rows, so it takes the wider of the two:
  // widths 12 and 17 give 17 doubles, 136 bytes. When both are 0 no buffer is made.
  const std::int32_t elements = std::max(state.largest_output_width, state.outest_row_width);
  if (elements > 0) {
    run.output_row = static_cast<double*>(
        AllocateHostBlock(run.allocator_pool, 8 * static_cast<std::int64_t>(elements), 0x2004));
    if (run.output_row == nullptr) EndStep(completion::kOutOfMemory);
  }
  if (f.garch || state.models_with_hetero > 0) run.output_rows_carry_variance = true;
  if (run.outest != nullptr) {
    MakeOutestNameBuffers(run);
    run.outest_writer = DefineOutestDataSet(run, run);
    // Leaves before the arrays below are made, so they exist only if OUTEST was defined without an
    // error status.
    if (run.step_status != 0) return;
  }
  // Gives null for a size of zero and zeroed memory otherwise, so an entry not yet filled reads as
  // a null pointer or a 0 flag.
  auto make_array = [&run](std::int64_t bytes) -> void* {
    if (bytes <= 0) return nullptr;
    void* block = AllocateHostBlock(run.allocator_pool, bytes, 0x2004);
    if (block == nullptr) EndStep(completion::kOutOfMemory);
    std::memset(block, 0, static_cast<std::size_t>(bytes));
    return block;
  };
  if (run.model_statement_count > 0) {
    // The span's size is the bound DefineMerlinRowLayout checks its index against.
    run.row_layouts = std::span(
        static_cast<nuv::RowLayout**>(
            make_array(static_cast<std::int64_t>(sizeof(nuv::RowLayout*)) * run.model_statement_count)),
        static_cast<std::size_t>(run.model_statement_count));
  }
  run.output_definitions = static_cast<OutputDefinitionEntry*>(
      make_array(kOutputDefinitionEntryBytes * static_cast<std::int64_t>(run.output_statement_count)));
  // One byte per MODEL statement, filled in by RecordStartupFlag; null when the step has no MODEL
  // statement.
  run.startup_flags = static_cast<std::uint8_t*>(make_array(run.model_statement_count));
}

namespace {

// MERLIN reads every variable of a MODEL statement as a number: a character
// variable ends the step with the message that names it (the host adds
// where the data hold its first value that is not a number), instead of
// being read as zeros.
void RefuseCharacterVariables(StepRunState& run, const std::int32_t* numbers, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    nuv::VariableAttributes* attributes = nullptr;
    // A variable whose attributes cannot be read is passed over, not refused.
    if (HostVariableAttributes(run.input, numbers[i], &attributes) != 0 || attributes == nullptr) continue;
    if (attributes->type != nuv::kVariableCharacter) continue;
    const int length = static_cast<int>(attributes->name_length);
    // The dependent variable is the first number of the list.
    if (i == 0)
      IssueMessage(messages::kDependentCharacter, MessageText{length, attributes->name});
    else
      IssueMessage(messages::kCharacterWhereNumeric, MessageText{length, attributes->name});
    // Ends the step at the first character variable, so one message appears even if the list holds
    // several.
    EndStep(completion::kUnresolvedVariable);
  }
}

}  // namespace

// Notes whether the current model's statement gives STARTUP=, whatever its value. Without the
// array from DefineOutputs, or with an index outside it, nothing is recorded.
void RecordStartupFlag(StepRunState& step_run, ByGroupRunState& group_run,
                       const nuv::ParsedStatement& model) {
  const int index = GetModelIndex(group_run);
  if (step_run.startup_flags != nullptr && index >= 0 && index < step_run.model_statement_count) {
    step_run.startup_flags[index] = SlotPresent(model, kestrel_options::ModelSlot::kStartup) ? 1 : 0;
  }
}

// Describes to the host where each variable of a MERLIN model goes in a row of doubles.
// DefineOutputs has to run first, as it makes the table the layout is stored in, and hetero_cursor
// must already stand at this model's HETERO spec, or be null.
void DefineMerlinRowLayout(RunState& run, nuv::ParsedStatement& model) {
  const int index = GetModelIndex(run);
  const std::int32_t count = ListCount(model, MerlinModelSlot::kVariables);
  const auto* numbers = static_cast<const std::int32_t*>(Slot(model, MerlinModelSlot::kVariables).items);
  RefuseCharacterVariables(run, numbers, count);
  const HeteroSpec* hetero = run.hetero_cursor;
  const int hetero_count = hetero != nullptr ? hetero->variable_count : 0;
  nuv::Handle layout = nullptr;
  HostLayoutBegin(run.input, count + hetero_count, &layout);
  // The regressors first, then the dependent variable, then the HETERO
  // variables.
  for (std::int32_t i = 1; i < count; ++i) HostLayoutAdd(layout, numbers[i], 8 * i, 8, 8);
  // With three variables and two HETERO variables, the regressors go to bytes 8 and 16, the
  // dependent variable to 24 and the HETERO variables to 32 and 40. No variable is placed at bytes
  // 0 to 7.
  if (count > 0) HostLayoutAdd(layout, numbers[0], 8 * count, 8, 8);
  for (int i = 0; i < hetero_count; ++i)
    HostLayoutAdd(layout, hetero->variables[i], 8 * count + 8 + 8 * i, 8, 8);
  HostLayoutEnd(layout);
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // one.
  if (index >= 0 && static_cast<std::size_t>(index) < run.row_layouts.size())
    run.row_layouts[static_cast<std::size_t>(index)] = static_cast<nuv::RowLayout*>(layout);
}

}  // namespace kestrel
