#include "procedure/statement_pass/statement_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/host/parser.h"
#include "module/machine_constants.h"
#include "procedure/grammar/grammar_builder.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/output_statement/output_row_layout.h"
#include "procedure/run_state.h"
#include "procedure/settings/lag_lists.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/process_flags.h"
#include "procedure/settings/statement_kind.h"
#include "procedure/statement_pass/garch_option_checks.h"
#include "procedure/statement_pass/pass_neighbours.h"
#include "procedure/statements/grammar_hooks.h"
#include "procedure/statements/plot_request.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

// INMEMCUT= when the PROC statement does not give it (bytes: no unit).
constexpr std::int64_t kDefaultMemoryLimit = kestrel_options::proc_default::kInmemcut;
constexpr double kLargestMemoryLimit = 9.223372036854776e18;
constexpr double kToleranceFloor = machine::kEpsilonTimes8Decimal;
constexpr int kPlotActionKind = 62;
constexpr int kAllocatorKind = 0x3002;
constexpr int kListKind = 0x2004;

using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;
using kestrel_options::ProcBit;
using kestrel_options::ProcSlot;
namespace merlin = merlin_options;
// The pass reads the PROC and MODEL statements of both procedures by the
// KESTREL names; the options MERLIN has must have the same numbers there.
static_assert(OptionNumber(ProcSlot::kBy) == OptionNumber(merlin::ProcSlot::kBy) &&
              OptionNumber(ProcSlot::kData) == OptionNumber(merlin::ProcSlot::kData) &&
              OptionNumber(ProcSlot::kMaxiter) == OptionNumber(merlin::ProcSlot::kMaxiter) &&
              OptionNumber(ProcSlot::kConverge) == OptionNumber(merlin::ProcSlot::kConverge) &&
              OptionNumber(ProcSlot::kSingular) == OptionNumber(merlin::ProcSlot::kSingular) &&
              OptionNumber(ProcSlot::kDw) == OptionNumber(merlin::ProcSlot::kDw) &&
              OptionNumber(ProcSlot::kMethod) == OptionNumber(merlin::ProcSlot::kMethod) &&
              OptionNumber(ProcBit::kDebug) == OptionNumber(merlin::ProcBit::kDebug));
// The PROC and MODEL options of both procedures are completed with KESTREL's
// grammar defaults; MERLIN's grammar must give the same.
static_assert(kestrel_options::proc_default::kMaxiter == merlin::proc_default::kMaxiter &&
              kestrel_options::proc_default::kConverge == merlin::proc_default::kConverge &&
              kestrel_options::proc_default::kSingular == merlin::proc_default::kSingular &&
              kestrel_options::model_default::kSlstay == merlin::model_default::kSlstay);

// The values keywords write into the slots the pass reads.
using kestrel_options::ModelCovest;
using kestrel_options::ModelDist;
using kestrel_options::ModelGarchType;
using kestrel_options::ModelStartup;
using kestrel_options::ProcInmemcutUnit;
using kestrel_options::ProcOptimizer;

bool IsLagStatement(const nuv::ParsedStatement& s) {
  const StatementKind kind = KindOf(s);
  return kind == StatementKind::kLag || kind == StatementKind::kLaglist;
}

template <OptionSlotName S>
void SetSlotValue(nuv::ParsedStatement& s, S slot, double value) {
  MutableSlot(s, slot).number = value;
}

double Clamp(double value, double low, double high) {
  if (std::isnan(value)) return value;
  return std::min(std::max(value, low), high);
}

// The first token must read PROC (compared through the host's upper-case
// table); the procedure name's first letter K selects KESTREL.
void DecideProcedureMode(StepRunState& run) {
  void* parse_context = HostParseContext();
  nuv::TokenNode* first = HostParseFirstNode(parse_context);
  const std::uint8_t* upcase = Host()->upcase_table;
  static const char kProc[] = "PROC";
  if (first == nullptr || first->text == nullptr || first->length < 4) EndStep(completion::kNotProcStatement);
  for (int i = 0; i < 4; ++i) {
    if (upcase[static_cast<unsigned char>(first->text[i])] != kProc[i])
      EndStep(completion::kNotProcStatement);
  }
  nuv::TokenNode* name = HostParseNextToken(parse_context, first, nullptr);
  const bool kestrel = name != nullptr && name->text != nullptr && name->length > 0 && name->text[0] == 'K';
  run.mode = kestrel ? ProcedureMode::Kestrel : ProcedureMode::Merlin;
}

void CallManager(StepRunState& run, int method, std::int64_t count, nuv::OutputAttribute* attributes) {
  const std::int32_t status = CallObjectMethod(run.manager, nullptr, method, count, attributes);
  if (status < 0) ReportOutputError(status);
}

// The statements between PROC and the first MODEL leave the chain, each
// kind with its message; NLOPTIONS there is kept.
bool DropStatementsBeforeFirstModel(StepRunState& run) {
  nuv::ParsedStatement* proc = run.context->statements;
  bool output = false, lag = false, restrict = false, hetero = false, test = false;
  nuv::ParsedStatement* s = proc->next;
  for (; s != nullptr && !IsStatement(*s, StatementKind::kModel); s = s->next) {
    switch (KindOf(*s)) {
      case StatementKind::kNloptions:
        run.nloptions = s;
        break;
      case StatementKind::kOutput:
        output = true;
        // Its data set is not written; nothing is left of it.
        if (SlotPresent(*s, kestrel_options::OutputSlot::kOut) &&
            Slot(*s, kestrel_options::OutputSlot::kOut).data_set != nullptr) {
          HostDataSetDiscard(Slot(*s, kestrel_options::OutputSlot::kOut).data_set);
        }
        break;
      case StatementKind::kLag:
      case StatementKind::kLaglist:
        lag = true;
        break;
      case StatementKind::kRestrict:
        restrict = true;
        break;
      case StatementKind::kHetero:
        hetero = true;
        break;
      case StatementKind::kTest:
        test = true;
        break;
      default:
        break;
    }
  }
  proc->next = s;
  if (output) IssueMessage(messages::kOutputBeforeModel);
  if (lag) IssueMessage(messages::kLagBeforeModel);
  if (restrict) IssueMessage(messages::kRestrictBeforeModel);
  if (hetero) IssueMessage(messages::kHeteroBeforeModel);
  if (test) IssueMessage(messages::kTestBeforeModel);
  return s != nullptr;
}

template <typename Node>
Node* NewNode() {
  auto* node = static_cast<Node*>(AllocateHostBlock(Host()->default_pool, sizeof(Node), kPoolFlagsStep));
  if (node == nullptr) EndStep(completion::kOutOfMemory);
  new (node) Node{};
  return node;
}

void AppendModelNodes(StepRunState& step_run, ModelRunState& model_run) {
  auto* pdl = NewNode<PdlSpec>();
  model_run.pdl_cursor->next = pdl;
  model_run.pdl_cursor = pdl;
  // The HETERO cursor has already moved past its node when the next MODEL
  // appends (the pending HETERO statement of the previous model is taken up
  // first), so the node goes after the list's tail, never after the cursor.
  auto append = [](auto*& head, auto*& tail, auto*& cursor, auto* node) {
    if (head == nullptr) {
      head = node;
    } else {
      tail->next = node;
    }
    tail = node;
    cursor = node;
  };
  append(step_run.restrict_head, step_run.restrict_tail, model_run.restrict_cursor,
         NewNode<RestrictListNode>());
  append(step_run.test_head, step_run.test_tail, model_run.test_cursor, NewNode<TestListNode>());
  append(step_run.hetero_head, step_run.hetero_tail, model_run.hetero_cursor, NewNode<HeteroSpec>());
  step_run.hetero_specs.push_back(step_run.hetero_tail);
}

// A model's column map: the first design column of each regressor, with a
// distributed-lag regressor taking its term's degree + 1 columns.
void BuildColumnMap(ModelRunState& run, int regressor_count) {
  PdlSpec* pdl = run.pdl_cursor;
  if (regressor_count <= 0) return;
  pdl->column_map = static_cast<std::int32_t*>(AllocateHostBlock(
      Host()->default_pool, static_cast<std::int64_t>(regressor_count) * 4, kPoolFlagsStep));
  if (pdl->column_map == nullptr) EndStep(completion::kOutOfMemory);
  std::int32_t sum = 0;
  std::int32_t next_term = 0;
  for (int j = 0; j < regressor_count; ++j) {
    pdl->column_map[j] = sum;
    if (next_term < pdl->term_count && pdl->terms[next_term].regressor_index == j) {
      sum += pdl->terms[next_term].degree + 1;
      ++next_term;
    } else {
      sum += 1;
    }
  }
}

void TakeUpPendingStatements(RunState& run, StatementPassState& state, nuv::ParsedStatement* model,
                             nuv::ParsedStatement* lag, nuv::ParsedStatement* hetero, int model_index) {
  // The lag statements other than LAGLIST are read and do nothing; a
  // LAGLIST gives way to the MODEL's own list of lags. Either is told rather
  // than passed over.
  if (lag != nullptr && model != nullptr) {
    if (KindOf(*lag) != StatementKind::kLaglist) {
      IssueMessage(messages::kLagStatementWithoutEffect);
    } else if (SlotPresent(*model, ModelSlot::kNlag)) {
      IssueMessage(messages::kLaglistAfterNlagList);
    }
  }
  MergeStatementLags(model, lag, state.lag_storage);
  CollectModelLags(state.ar_lags, model);
  if (IsMainProcedure(run) && model != nullptr)
    CheckStudentTNeedsVarianceModel(run, *model, hetero != nullptr);
  const int n = ReadHeteroOptions(ModelSlotAt(run, model_index), run.hetero_cursor, hetero, model);
  if (n > 0) ++state.models_with_hetero;
  state.largest_hetero_parameters = std::max(state.largest_hetero_parameters, n);
  if (run.hetero_cursor != nullptr && run.hetero_cursor->xbeta != 0) ++state.xbeta_models;
}

void OpenUtilityFiles(StepRunState& run) {
  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  int wanted = 2;
  for (int i = 0; i < 3; ++i) {
    if (run.output_extra[i] != 0) ++wanted;
  }
  for (int i = 0; i < wanted; ++i) {
    const int status = HostFileOpen(&run.utility_files[static_cast<std::size_t>(i)], &options);
    if (status < 0) {
      HostStatusMessage(status);
      run.step_status = completion::kHostOperation;
      return;
    }
  }
}

// A digit per variance option the step asks for, the processes' from the
// thousands up in the order of kProcessFlags; -1 without a GARCH part.
int GarchFamilyCode(const ModelFlags& f) {
  if (!f.garch) return -1;
  int code = 100 * f.arch_in_mean + 10 * f.student_t + f.startup_estimated;
  int weight = 1000;
  for (const ProcessFlag& entry : kProcessFlags) {
    code += weight * f.*(entry.flag);
    weight *= 10;
  }
  return code;
}

void ClearProcessBytes(ModelFlags& f) {
  for (const ProcessFlag& entry : kProcessFlags) SetProcessBytes(entry, f, 0);
}

// The variance flags that say what any MODEL of the step asks for; the main
// walk sets them again from every MODEL statement.
void ClearStepVarianceFlags(ModelFlags& f) {
  ClearProcessBytes(f);
  f.garch = f.arch_in_mean = 0;
  f.student_t = f.startup_estimated = f.startup_initial = f.ar_not_stationary_noted = 0;
}

void NoteStepVarianceOptions(const nuv::ParsedStatement& m, ModelFlags& f) {
  if (SlotPresent(m, ModelSlot::kGarchType)) {
    const ProcessFlag* process = ProcessFlagOfKeyword(
        static_cast<ModelGarchType>(SlotInt(m, ModelSlot::kGarchType)));
    if (process != nullptr) SetProcessBytes(*process, f, 1);
  }
  if (HasBit(m, ModelBit::kGarchMean)) f.arch_in_mean = 1;
  if (SlotPresent(m, ModelSlot::kStartup)) {
    const int startup = SlotInt(m, ModelSlot::kStartup);
    if (startup == OptionValue(ModelStartup::kEstimate)) f.startup_estimated = 1;
    if (startup == OptionValue(ModelStartup::kInitone) || startup == OptionValue(ModelStartup::kInittwo)) {
      f.startup_initial = 1;
    }
  }
  if (SlotInt(m, ModelSlot::kDist) == OptionValue(ModelDist::kT)) f.student_t = 1;
}

}  // namespace

std::int64_t InMemoryLimit(const nuv::ParsedStatement& proc) {
  if (!SlotPresent(proc, ProcSlot::kInmemcut)) return kDefaultMemoryLimit;
  double value = SlotNumber(proc, ProcSlot::kInmemcut);
  switch (static_cast<ProcInmemcutUnit>(SlotNumber(proc, ProcSlot::kInmemcutUnit))) {
    case ProcInmemcutUnit::kK:
      value *= 1024.0;
      break;
    case ProcInmemcutUnit::kM:
      value *= 1048576.0;
      break;
    case ProcInmemcutUnit::kG:
      value *= 1073741824.0;
      break;
    default:
      break;
  }
  if (!(value > 0)) return kDefaultMemoryLimit;
  if (value >= kLargestMemoryLimit) return INT64_MAX;
  return static_cast<std::int64_t>(value);
}

bool NormalizeModelLagOptions(nuv::ParsedStatement& m, StatementPassState& state) {
  const bool arch = SlotPresent(m, ModelSlot::kArchQ) || SlotNumber(m, ModelSlot::kArchQSingle) > 0;
  const bool garch = SlotPresent(m, ModelSlot::kGarchP) || SlotNumber(m, ModelSlot::kGarchPSingle) > 0;
  bool garch_without_arch = false;
  if (arch) {
    NormalizeLagList(m, ModelSlot::kArchQSingle, ModelSlot::kArchQ, state.lag_storage);
    CollectUniqueLags(state.arch_lags, m, ModelSlot::kArchQ);
  }
  if (garch) {
    NormalizeLagList(m, ModelSlot::kGarchPSingle, ModelSlot::kGarchP, state.lag_storage);
    CollectUniqueLags(state.garch_lags, m, ModelSlot::kGarchP);
    if (!arch) {
      // GARCH=(P=...) alone runs as ARCH(1).
      garch_without_arch = true;
      state.lag_storage.emplace_back(1, 1.0);
      nuv::OptionSlot& arch_lags = MutableSlot(m, ModelSlot::kArchQ);
      arch_lags.list.count = 1;
      arch_lags.list.capacity = 1;
      arch_lags.items = state.lag_storage.back().data();
      nuv::OptionSlot& garch_lags = MutableSlot(m, ModelSlot::kGarchP);
      garch_lags.list.count = 0;
      garch_lags.list.capacity = 0;
      CollectUniqueLags(state.arch_lags, m, ModelSlot::kArchQ);
    }
  }
  if (SlotNumber(m, ModelSlot::kChowSingle) > 0) {
    FillLagListFromOrder(m, ModelSlot::kChowSingle, ModelSlot::kChow, state.lag_storage);
  }
  if (SlotNumber(m, ModelSlot::kPchowSingle) > 0) {
    FillLagListFromOrder(m, ModelSlot::kPchowSingle, ModelSlot::kPchow, state.lag_storage);
  }
  if ((HasBit(m, ModelBit::kPhillips) && !SlotPresent(m, ModelSlot::kPhillips) &&
       !SlotPresent(m, ModelSlot::kPhillipsSingle)) ||
      SlotNumber(m, ModelSlot::kPhillipsSingle) > 0) {
    if (!SlotPresent(m, ModelSlot::kPhillipsSingle) ||
        !std::isfinite(SlotNumber(m, ModelSlot::kPhillipsSingle))) {
      SetSlotValue(m, ModelSlot::kPhillipsSingle, 0);
    }
    // Written as a present order so that the list is made from it.
    nuv::OptionSlot& order = MutableSlot(m, ModelSlot::kPhillipsSingle);
    const std::uint8_t present = order.present;
    order.present = 0;
    FillLagListFromOrder(m, ModelSlot::kPhillipsSingle, ModelSlot::kPhillips, state.lag_storage);
    order.present = present;
  }
  if (HasBit(m, ModelBit::kAdf) &&
      !(SlotPresent(m, ModelSlot::kAdf) && !SlotPresent(m, ModelSlot::kAdfSingle))) {
    const double order = SlotNumber(m, ModelSlot::kAdfSingle);
    if (!SlotPresent(m, ModelSlot::kAdfSingle) || !std::isfinite(order) || order < 0) {
      SetSlotValue(m, ModelSlot::kAdfSingle, 0);
    }
    if (!SlotPresent(m, ModelSlot::kAdf)) {
      state.lag_storage.emplace_back(1, std::trunc(SlotNumber(m, ModelSlot::kAdfSingle)));
      nuv::OptionSlot& adf_lags = MutableSlot(m, ModelSlot::kAdf);
      adf_lags.list.count = 1;
      adf_lags.list.capacity = 1;
      adf_lags.items = state.lag_storage.back().data();
    }
  }
  // The default largest lag is written without marking the slot as given:
  // the stationarity section lets the test clip a default to a short sample
  // silently and warns only about a lag the user gave.
  if (HasBit(m, ModelBit::kErs) && !SlotPresent(m, ModelSlot::kErs))
    SetSlotValue(m, ModelSlot::kErs, kestrel_options::model_default::kErs);
  if (HasBit(m, ModelBit::kNp) && !SlotPresent(m, ModelSlot::kNp))
    SetSlotValue(m, ModelSlot::kNp, kestrel_options::model_default::kNp);
  return garch_without_arch;
}

void InheritProcOptionBits(nuv::ParsedStatement& model, const nuv::ParsedStatement& proc) {
  for (std::size_t i = 0; i < sizeof model.option_bits; ++i) model.option_bits[i] |= proc.option_bits[i];
}

void FillModelOptionDefaults(nuv::ParsedStatement& model, const nuv::ParsedStatement& proc,
                             double estimation_method) {
  InheritProcOptionBits(model, proc);
  // Which of the options both statements take the MODEL statement gives
  // itself, before the PROC values complete it.
  const bool method_given = SlotPresent(model, ModelSlot::kMethod);
  const bool maxiter_given = SlotPresent(model, ModelSlot::kMaxiter);
  const bool singular_given = SlotPresent(model, ModelSlot::kSingular);
  const bool converge_given = SlotPresent(model, ModelSlot::kConverge);
  const bool dw_given = SlotPresent(model, ModelSlot::kDw);
  // The default goes to the value field; the present byte stays as parsed.
  auto complete = [&model](ModelSlot slot, double default_value) {
    SetSlotValue(model, slot, ReadOptionValue(model, slot, default_value));
  };
  complete(ModelSlot::kMethod, estimation_method);
  complete(ModelSlot::kMaxiter, SlotNumber(proc, ProcSlot::kMaxiter));
  const double singular = ReadOptionValue(model, ModelSlot::kSingular, SlotNumber(proc, ProcSlot::kSingular));
  SetSlotValue(model, ModelSlot::kSingular,
               std::isnan(singular) ? singular : std::max(kToleranceFloor, singular));
  const double converge = ReadOptionValue(model, ModelSlot::kConverge, SlotNumber(proc, ProcSlot::kConverge));
  SetSlotValue(model, ModelSlot::kConverge,
               std::isnan(converge) ? converge : std::max(kToleranceFloor, converge));
  SetSlotValue(model, ModelSlot::kSlstay,
               Clamp(ReadOptionValue(model, ModelSlot::kSlstay, kestrel_options::model_default::kSlstay),
                     1e-5, 0.99999));
  complete(ModelSlot::kDw, SlotNumber(proc, ProcSlot::kDw));
  complete(ModelSlot::kGarchType, OptionValue(kestrel_options::model_default::kGarchType));
  complete(ModelSlot::kUpdate, OptionValue(kestrel_options::model_default::kUpdate));
  complete(ModelSlot::kLsmethod, kestrel_options::model_default::kLsmethod);
  complete(ModelSlot::kGarchMeanForm, OptionValue(kestrel_options::model_default::kGarchMeanForm));
  complete(ModelSlot::kStartup, OptionValue(kestrel_options::model_default::kStartup));
  complete(ModelSlot::kDist, OptionValue(kestrel_options::model_default::kDist));
  complete(ModelSlot::kCovest, OptionValue(kestrel_options::model_default::kCovest));
  complete(ModelSlot::kNsimul, kestrel_options::model_default::kNsimul);
  complete(ModelSlot::kSeed, kestrel_options::model_default::kSeed);
  // A value the PROC statement gives is the MODEL statement's own where the
  // MODEL statement gives none: whoever asks whether MAXITER= or CONVERGE=
  // was given (the likelihood engine's limits) must see it as given.
  const auto given_on_proc = [&model, &proc](bool model_gives, ModelSlot slot, ProcSlot proc_slot) {
    if (!model_gives && SlotPresent(proc, proc_slot)) MutableSlot(model, slot).present = 1;
  };
  given_on_proc(method_given, ModelSlot::kMethod, ProcSlot::kMethod);
  given_on_proc(maxiter_given, ModelSlot::kMaxiter, ProcSlot::kMaxiter);
  given_on_proc(singular_given, ModelSlot::kSingular, ProcSlot::kSingular);
  given_on_proc(converge_given, ModelSlot::kConverge, ProcSlot::kConverge);
  given_on_proc(dw_given, ModelSlot::kDw, ProcSlot::kDw);
}

namespace {

// Parses the step's statements with the procedure's grammar (the PLOTS
// request and, for KESTREL, the effects and restriction sets made ready
// first); a parse error ends the step.
nuv::ParsedStatement& ParseStepStatements(StepRunState& run) {
  HostListingState();
  DecideProcedureMode(run);
  const bool kestrel = IsMainProcedure(run);
  nuv::ParseWorkArea work_area{};
  if (kestrel) {
    PrepareParseWorkArea(&work_area);
    CreateProcEffectList();
  }
  auto* plots = CreatePlotRequest(Host()->second_pool, run.manager, kPlotActionKind);
  run.plot_request = plots;
  SetDefaultPlots(plots);
  if (kestrel) {
    run.plots_action = &HandlePlotsAction;
    run.model_statements_seen = 0;
    AddRestrictionSet(run);
  } else {
    run.context->action_hook = reinterpret_cast<void*>(&HandlePlotsAction);
  }
  run.context->parse_options = CreateParseOptionRecord(run.allocator_pool, 1);
  if (kestrel) {
    run.context->run_state = &run;
    RunStatementParser(BuildMainGrammar(), &work_area);
  } else {
    RunStatementParser(BuildMerlinGrammar(), nullptr);
  }
  CallManager(run, nuv::method::kManagerSync, 0, nullptr);
  nuv::ParsedStatement* proc = run.context->statements;
  if (proc == nullptr || run.context->error_code != 0) EndStep(run.context->error_code);
  return *proc;
}

// The PROC statement's bits, its input and OUTEST data sets and its BY
// variables; MERLIN counts the input variables and widens the name column to
// the longest name.
void ReadProcStatement(StepRunState& step_run, ModelRunState& model_run, const nuv::ParsedStatement& proc) {
  model_run.flags.debug = HasBit(proc, ProcBit::kDebug);
  model_run.flags.ignore_nonlin = HasBit(proc, ProcBit::kIgnoreNonlin);
  model_run.flags.debug_constraints = HasBit(proc, ProcBit::kDebugConstraints);
  step_run.constraint_trace_asked = model_run.flags.debug_constraints != 0;
  model_run.flags.covout = HasBit(proc, ProcBit::kCovout);
  model_run.flags.jacobout = HasBit(proc, ProcBit::kJacobout);

  step_run.input = static_cast<nuv::Handle>(Slot(proc, ProcSlot::kData).data_set);
  step_run.reader.element = static_cast<nuv::PipeElement*>(step_run.input);
  nuv::ByInformation by_information{};
  HostDataSetByGroups(step_run.input, &by_information, 0);
  step_run.input_variable_count = by_information.variable_count;
  step_run.name_print_width = 12;
  if (!IsMainProcedure(step_run)) {
    step_run.input_variable_count = 0;
    for (int v = 1; v <= by_information.variable_count; ++v) {
      nuv::VariableAttributes* attributes = nullptr;
      if (IsNoSuchVariable(HostVariableAttributes(step_run.input, v, &attributes))) continue;
      ++step_run.input_variable_count;
      if (attributes != nullptr) {
        step_run.name_print_width = std::max<std::int32_t>(step_run.name_print_width,
                                                           attributes->name_length);
      }
    }
  }
  step_run.outest = SlotPresent(proc, ProcSlot::kOutest) ? Slot(proc, ProcSlot::kOutest).data_set : nullptr;
  if (step_run.outest == nullptr) model_run.flags.covout = 0;
  step_run.by_variable_count = ListCount(proc, ProcSlot::kBy);
  step_run.by_variable_numbers = static_cast<const std::int32_t*>(Slot(proc, ProcSlot::kBy).items);
}

// Counts the MODEL statements, makes KESTREL's model slots and writes the
// procedure title.
void OpenProcedureOutput(StepRunState& step_run, ByGroupRunState& group_run) {
  CountModelStatements(step_run);
  // The model slots read the MODEL statements' options (NOINT shapes the
  // design): the PROC statement's option bits, defaults of every MODEL
  // statement, are in them before the slots are made.
  const nuv::ParsedStatement& proc = *step_run.context->statements;
  for (nuv::ParsedStatement* s = proc.next; s != nullptr; s = s->next) {
    if (IsStatement(*s, StatementKind::kModel)) InheritProcOptionBits(*s, proc);
  }
  if (IsMainProcedure(step_run) && AllocateModelSlots(step_run, group_run) != 0) EndStep(completion::kFailed);
  CallManager(step_run, nuv::method::kManagerSync, 0, nullptr);
  nuv::OutputAttribute title[4] = {
      IntAttribute(nuv::key::kProcedureFlag, 1), IntAt12Attribute(nuv::key::kTitleFlag, 1),
      IntAttribute(nuv::key::kManagerParent, -1),
      TextValueAttribute(
          nuv::key::kNoteText,
          CatalogueOutputText(IsMainProcedure(step_run) ? messages::kKestrelTitle : messages::kMerlinTitle))};
  CallManager(step_run, nuv::method::kManagerProcedureTitle, 4, title);
  if (auto* listing = static_cast<ListingStateRecord*>(HostListingState())) listing->statement_pass_flag = 1;
}

// The PROC statement's estimation options, completed with their defaults
// (the MODEL statements take them from there). Returns METHOD=, 0 when
// absent.
double CompleteProcEstimationOptions(StepRunState& step_run, ModelRunState& model_run,
                                     nuv::ParsedStatement& proc) {
  model_run.ar_lag_count = 0;
  model_run.settings = ModelSettings{};

  const double estimation_method = std::trunc(ReadOptionValue(proc, ProcSlot::kMethod, 0));
  step_run.engine_choice = static_cast<std::int32_t>(
      ReadOptionValue(proc, ProcSlot::kOptimizer, OptionValue(kestrel_options::proc_default::kOptimizer)));
  if (step_run.engine_choice == OptionValue(ProcOptimizer::kQzor)) {
    IssueMessage(messages::kQzorEngineNotSupported);
    step_run.engine_choice = 0;
  }
  SetSlotValue(proc, ProcSlot::kMaxiter,
               ReadOptionValue(proc, ProcSlot::kMaxiter, kestrel_options::proc_default::kMaxiter));
  SetSlotValue(proc, ProcSlot::kConverge,
               ReadOptionValue(proc, ProcSlot::kConverge, kestrel_options::proc_default::kConverge));
  SetSlotValue(proc, ProcSlot::kSingular,
               ReadOptionValue(proc, ProcSlot::kSingular, kestrel_options::proc_default::kSingular));
  SetSlotValue(proc, ProcSlot::kDw, ReadOptionValue(proc, ProcSlot::kDw, 0));
  return estimation_method;
}

// The covariance extension and, where the models need it, the engine
// bridge; false (the step's status set) when the bridge does not load.
bool LoadStepExtensions(RunState& run) {
  ClearStepVarianceFlags(run.flags);
  LoadCovarianceExtension(run, run);
  if (UsesEngineBridge(run) && !LoadEngineBridge(run)) {
    run.step_status = completion::kWarning;
    return false;
  }
  run.in_memory_limit = kDefaultMemoryLimit;
  if (IsMainProcedure(run)) {
    run.name_print_width = MeasureSlotNameWidth(run);
    run.in_memory_limit = InMemoryLimit(*run.context->statements);
  }
  return true;
}

// The main walk: every MODEL statement's options are noted and normalised,
// the LAG or LAGLIST and HETERO statements after it are taken up, OUTPUT
// statements are measured and MERLIN compiles its RESTRICT and TEST
// statements. False when a statement ends the step (its status set).
bool WalkModelStatements(RunState& run, StatementPassState& state, double estimation_method) {
  const bool kestrel = IsMainProcedure(run);
  ResetModelIndex(run);
  run.pdl_head = NewNode<PdlSpec>();
  run.pdl_cursor = run.pdl_head;
  nuv::ParsedStatement* previous_model = nullptr;
  nuv::ParsedStatement* pending_lag = nullptr;
  nuv::ParsedStatement* pending_hetero = nullptr;
  int models = 0;
  int outputs = 0;
  for (nuv::ParsedStatement* s = run.context->statements->next; s != nullptr; s = s->next) {
    const StatementKind kind = KindOf(*s);
    if (kind == StatementKind::kModel) {
      AdvanceModelIndex(run, run);
      nuv::ParsedStatement& m = *s;
      run.flags.method_ml = run.flags.method_ml ||
                            static_cast<int>(ReadOptionValue(m, ModelSlot::kMethod, estimation_method)) ==
                                OptionValue(kestrel_options::ModelMethod::kMl);
      run.flags.ar_not_stationary_noted = 0;
      if (kestrel) CheckGarchStatementOptions(run, m);
      NoteStepVarianceOptions(m, run.flags);
      const bool had_arch = SlotPresent(m, ModelSlot::kArchQ) || SlotNumber(m, ModelSlot::kArchQSingle) > 0;
      const bool had_garch = SlotPresent(m, ModelSlot::kGarchP) ||
                             SlotNumber(m, ModelSlot::kGarchPSingle) > 0;
      if (NormalizeModelLagOptions(m, state)) IssueMessage(messages::kGarchWithoutArch);
      if (had_arch || had_garch) run.flags.garch = 1;

      if (previous_model != nullptr) {
        TakeUpPendingStatements(run, state, previous_model, pending_lag, pending_hetero,
                                GetModelIndex(run) - 1);
        if (run.hetero_cursor != nullptr) run.hetero_cursor = run.hetero_cursor->next;
      }
      ++models;
      pending_lag = nullptr;
      pending_hetero = nullptr;
      previous_model = s;

      const ModelStatementSlot* slot = kestrel ? ModelSlotAt(run, run.current_model_index) : nullptr;
      if (run.outest != nullptr) {
        if (!kestrel) {
          CollectMerlinOutestVariables(m, state.outest_variables);
        } else if (slot != nullptr) {
          CollectKestrelOutestVariables(*slot, state.outest_variables);
        }
      }
      if (!kestrel) {
        const int status = SetupPdlTerms(run, &m);
        if (status != 0) {
          run.step_status = status;
          return false;
        }
      }
      BuildColumnMap(run, kestrel ? CountKeptColumns(slot) - 1 : ListCount(m, merlin::ModelSlot::kVariables));
      AppendModelNodes(run, run);
    } else if (kind == StatementKind::kNloptions) {
      run.nloptions = s;
    } else if (kind == StatementKind::kOutput) {
      std::int32_t count = 0, width = 0;
      CountOutputVariables(run, s, &count, &width);
      if (run.step_status != 0) return false;
      ++outputs;
      // Room for CEV= and CPEV= whatever the models: the row is laid out
      // with them when any model of the step has a conditional variance.
      state.largest_output_width = std::max(state.largest_output_width, width + kVarianceValueCount);
    } else if (!kestrel && (kind == StatementKind::kRestrict || kind == StatementKind::kTest)) {
      const int status = kind == StatementKind::kRestrict ? CompileRestrict(run, run, s, previous_model)
                                                          : CompileTest(run, run, s, previous_model);
      if (status != 0) {
        // The statement names what the model cannot take (its error is in
        // the log): the step ends without estimates, as KESTREL's does,
        // not with the warning code that a fit stopped short would give.
        run.step_status = completion::kFailed;
        return false;
      }
    } else if (kind == StatementKind::kHetero) {
      pending_hetero = s;
    } else if (IsLagStatement(*s)) {
      pending_lag = s;
    }
  }
  run.model_statement_count = models;
  run.output_statement_count = outputs;
  state.garch_family_code = GarchFamilyCode(run.flags);
  if (state.garch_family_code < 0) {
    // No model of the step has a GARCH part: none of the step's readers
    // before the first decode (the OUTEST columns, the row width) reads the
    // process bytes then, and each decode starts from clear flags.
    run.flags.startup_initial = run.flags.startup_estimated = run.flags.arch_in_mean = 0;
    ClearProcessBytes(run.flags);
  }
  TakeUpPendingStatements(run, state, previous_model, pending_lag, pending_hetero, GetModelIndex(run));
  return true;
}

// The final walk: every MODEL completed from the PROC statement, and every
// OUTPUT statement's variables defined. False when an OUTPUT statement ends
// the step (its status set).
bool CompleteStepStatements(RunState& run, const nuv::ParsedStatement& proc, double estimation_method) {
  const bool kestrel = IsMainProcedure(run);
  ResetModelIndex(run);
  run.hetero_cursor = run.hetero_head;
  int output_index = 0;
  for (nuv::ParsedStatement* s = proc.next; s != nullptr; s = s->next) {
    if (IsStatement(*s, StatementKind::kModel)) {
      AdvanceModelIndex(run, run);
      nuv::ParsedStatement& m = *s;
      FillModelOptionDefaults(m, proc, estimation_method);
      RecordStartupFlag(run, run, m);
      // The PROC bits are OR-ed into the MODEL statement by now.
      run.flags.jacobout = HasBit(m, ProcBit::kJacobout);
      run.flags.sandwich_covariance = run.covest_code >= OptionValue(ModelCovest::kHc0);
      run.flags.score_rows = run.flags.sandwich_covariance || HasBit(m, ProcBit::kJacobout);
      run.flags.break_rows = HasBit(m, ModelBit::kBp);
      if (!kestrel) DefineMerlinRowLayout(run, m);
      run.flags.model_has_arch = SlotPresent(m, ModelSlot::kArchQ) ||
                                 SlotNumber(m, ModelSlot::kArchQSingle) > 0 ||
                                 SlotPresent(m, ModelSlot::kGarchP) ||
                                 SlotNumber(m, ModelSlot::kGarchPSingle) > 0;
      run.flags.model_has_hetero = run.hetero_cursor != nullptr && run.hetero_cursor->parameter_count > 0;
      if (run.hetero_cursor != nullptr) run.hetero_cursor = run.hetero_cursor->next;
    } else if (IsStatement(*s, StatementKind::kOutput)) {
      run.current_output_index = output_index++;
      DefineOutputVariables(run, s);
      if (run.step_status != 0) return false;
    }
  }
  return true;
}

}  // namespace

void RunStatementPass(RunState& run) {
  StatementPassState& state = run.pass;
  nuv::ParsedStatement& proc = ParseStepStatements(run);
  ReadProcStatement(run, run, proc);
  OpenProcedureOutput(run, run);
  const double estimation_method = CompleteProcEstimationOptions(run, run, proc);

  run.nloptions = nullptr;
  if (!DropStatementsBeforeFirstModel(run)) {
    IssueMessage(messages::kNoModelCanBeFitted);
    run.step_status = completion::kRejectedStatement;
    return;
  }
  if (!LoadStepExtensions(run)) return;
  if (!WalkModelStatements(run, state, estimation_method)) return;
  // NLOPTIONS sets the default engine's options; with OPTIMIZER=NLP no
  // model reads them, which the user is told rather than left to guess.
  if (run.nloptions != nullptr && IsMainProcedure(run) && !UsesEngineBridge(run)) {
    IssueMessage(messages::kNloptionsDefaultEngineOnly);
  }

  OpenUtilityFiles(run);
  if (run.step_status != 0) return;
  DefineOutputs(run, state);
  if (run.step_status != 0) return;

  if (!CompleteStepStatements(run, proc, estimation_method)) return;
  run.step_status = 0;
}

}  // namespace kestrel
