#include "procedure/statement_pass/statement_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/host/parser.h"
#include "procedure/grammar/grammar_builder.h"
#include "procedure/run_state.h"
#include "procedure/settings/decode_model_settings.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/settings/option_access.h"
#include "procedure/statement_pass/pass_neighbours.h"
#include "procedure/statements/grammar_hooks.h"
#include "procedure/statements/plot_request.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

constexpr std::int64_t kDefaultMemoryLimit = 67108864;
constexpr double kLargestMemoryLimit = 9.223372036854776e18;
constexpr double kToleranceFloor = 1.7763568394002513e-15;
constexpr int kPlotActionKind = 62;
constexpr int kEngineQzor = 2;
constexpr int kAllocatorKind = 0x3002;
constexpr int kListKind = 0x2004;

// PROC option bits and slots.
namespace proc_bit {
constexpr int kCovout = 1, kDebug = 39, kIgnoreNonlin = 46, kDebugConstraints = 47, kJacobout = 68;
}
namespace proc_slot {
constexpr int kBy = 0, kOutest = 5, kData = 6, kMaxiter = 7, kConverge = 9, kSingular = 11,
              kDw = 12, kOptimizer = 15, kInmemcut = 29, kInmemcutUnit = 30, kMethod = 48;
}
// MODEL option bits and slots used by the pass.
namespace model_bit {
constexpr int kGarchMean = 21, kPhillips = 32, kAdf = 41, kErs = 42, kNp = 43, kJacobout = 68, kBp = 69;
}
namespace model_slot {
constexpr int kRegressors = 3, kArchOrder = 18, kArchList = 19, kGarchOrder = 20, kGarchList = 21,
              kType = 22, kDist = 27, kChowList = 28, kPhillipsList = 29, kPchowList = 34,
              kChow = 35, kPchow = 36, kPhillips = 37, kStartup = 40, kAdfList = 44, kAdf = 45,
              kErs = 66, kNp = 67;
}

bool IsStatement(const nuv::ParsedStatement* s, char letter) { return s->name[0] == letter; }
bool IsNamed(const nuv::ParsedStatement* s, const char* name) {
  const std::size_t n = std::strlen(name);
  return std::strncmp(s->name, name, n) == 0 && (n == sizeof s->name || s->name[n] == ' ' || s->name[n] == '\0');
}

void SetSlotValue(nuv::ParsedStatement& s, int n, double value) { s.slots[n].number = value; }

double Clamp(double value, double low, double high) {
  if (std::isnan(value)) return value;
  return std::min(std::max(value, low), high);
}

// The first token must read PROC (compared through the host's upper-case
// table); the procedure name's first letter K selects KESTREL.
void DecideProcedureMode(RunState& run) {
  void* parse_context = HostParseContext();
  nuv::TokenNode* first = HostParseFirstNode(parse_context);
  const std::uint8_t* upcase = Host()->upcase_table;
  static const char kProc[] = "PROC";
  if (first == nullptr || first->text == nullptr || first->length < 4) EndStep(completion::kNotProcStatement);
  for (int i = 0; i < 4; ++i) {
    if (upcase[static_cast<unsigned char>(first->text[i])] != kProc[i]) EndStep(completion::kNotProcStatement);
  }
  nuv::TokenNode* name = HostParseNextToken(parse_context, first, nullptr);
  const bool kestrel = name != nullptr && name->text != nullptr && name->length > 0 && name->text[0] == 'K';
  run.mode = kestrel ? ProcedureMode::Kestrel : ProcedureMode::Merlin;
}

void CallManager(RunState& run, int method, std::int64_t count, nuv::OutputAttribute* attributes) {
  const std::int32_t status = CallObjectMethod(run.manager, nullptr, method, count, attributes);
  if (status < 0) ReportOutputError(status);
}

// The statements between PROC and the first MODEL leave the chain, each
// kind with its message; NLOPTIONS there is kept.
bool DropStatementsBeforeFirstModel(RunState& run) {
  nuv::ParsedStatement* proc = run.context->statements;
  bool output = false, lag = false, restrict = false, hetero = false, test = false;
  nuv::ParsedStatement* s = proc->next;
  for (; s != nullptr && !IsStatement(s, 'M'); s = s->next) {
    if (IsNamed(s, "NLOPTIONS")) run.nloptions = s;
    switch (s->name[0]) {
      case 'O': output = true; break;
      case 'L': lag = true; break;
      case 'R': restrict = true; break;
      case 'H': hetero = true; break;
      case 'T': test = true; break;
      default: break;
    }
  }
  proc->next = s;
  if (output) HostMessage(msg::kProcedure, 4);
  if (lag) HostMessage(msg::kProcedure, 5);
  if (restrict) HostMessage(msg::kProcedure, 6);
  if (hetero) HostMessage(msg::kProcedure, 329);
  if (test) HostMessage(msg::kProcedure, 330);
  return s != nullptr;
}

template <typename Node>
Node* NewNode() {
  auto* node = static_cast<Node*>(AllocateHostBlock(Host()->default_pool, sizeof(Node), kPoolFlagsStep));
  if (node == nullptr) EndStep(completion::kOutOfMemory);
  new (node) Node{};
  return node;
}

void AppendModelNodes(RunState& run) {
  auto* pdl = NewNode<PdlSpec>();
  run.pdl_cursor->next = pdl;
  run.pdl_cursor = pdl;
  // The HETERO cursor has already moved past its node when the next MODEL
  // appends (the pending HETERO statement of the previous model is taken up
  // first), so the tail is found from the head, never from the cursor.
  auto append = [](auto*& head, auto*& cursor, auto* node) {
    if (head == nullptr) {
      head = node;
    } else {
      auto* tail = head;
      while (tail->next != nullptr) tail = tail->next;
      tail->next = node;
    }
    cursor = node;
  };
  append(run.restrict_head, run.restrict_cursor, NewNode<RestrictListNode>());
  append(run.test_head, run.test_cursor, NewNode<TestListNode>());
  append(run.hetero_head, run.hetero_cursor, NewNode<HeteroSpec>());
}

// A model's column map: the first design column of each regressor, with a
// distributed-lag regressor taking its term's degree + 1 columns.
void BuildColumnMap(RunState& run, int regressor_count) {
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
  MergeStatementLags(model, lag, state.lag_storage);
  CollectModelLags(state.ar_lags, model);
  const int n = ReadHeteroOptions(run, run.hetero_cursor, hetero, model, model_index);
  if (n > 0) ++state.models_with_hetero;
  state.largest_hetero_parameters = std::max(state.largest_hetero_parameters, n);
  if (run.hetero_cursor != nullptr && run.hetero_cursor->xbeta != 0) ++state.xbeta_models;
}

void OpenUtilityFiles(RunState& run) {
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

int GarchFamilyCode(const ModelFlags& f) {
  if (!f[27]) return -1;
  return 1000000 * f[35] + 100000 * f[34] + 10000 * f[33] + 1000 * f[32] + 100 * f[37] +
         10 * f[40] + f[67];
}

}  // namespace

std::int64_t InMemoryLimit(const nuv::ParsedStatement& proc) {
  if (!SlotPresent(proc, proc_slot::kInmemcut)) return kDefaultMemoryLimit;
  double value = SlotNumber(proc, proc_slot::kInmemcut);
  switch (static_cast<int>(SlotNumber(proc, proc_slot::kInmemcutUnit))) {
    case 1: value *= 1024.0; break;
    case 2: value *= 1048576.0; break;
    case 3: value *= 1073741824.0; break;
    default: break;
  }
  if (!(value > 0)) return kDefaultMemoryLimit;
  if (value >= kLargestMemoryLimit) return INT64_MAX;
  return static_cast<std::int64_t>(value);
}

bool NormalizeModelLagOptions(nuv::ParsedStatement& m, StatementPassState& state) {
  using namespace model_slot;
  const bool arch = SlotPresent(m, kArchList) || SlotNumber(m, kArchOrder) > 0;
  const bool garch = SlotPresent(m, kGarchList) || SlotNumber(m, kGarchOrder) > 0;
  bool garch_without_arch = false;
  if (arch) {
    NormalizeLagList(m, kArchOrder, kArchList, state.lag_storage);
    CollectUniqueLags(state.arch_lags, m, kArchList);
  }
  if (garch) {
    NormalizeLagList(m, kGarchOrder, kGarchList, state.lag_storage);
    CollectUniqueLags(state.garch_lags, m, kGarchList);
    if (!arch) {
      // GARCH=(P=...) alone runs as ARCH(1).
      garch_without_arch = true;
      state.lag_storage.emplace_back(1, 1.0);
      m.slots[kArchList].list.count = 1;
      m.slots[kArchList].list.capacity = 1;
      m.slots[kArchList].items = state.lag_storage.back().data();
      m.slots[kGarchList].list.count = 0;
      m.slots[kGarchList].list.capacity = 0;
      CollectUniqueLags(state.arch_lags, m, kArchList);
    }
  }
  if (SlotNumber(m, kChow) > 0) FillLagListFromOrder(m, kChow, kChowList, state.lag_storage);
  if (SlotNumber(m, kPchow) > 0) FillLagListFromOrder(m, kPchow, kPchowList, state.lag_storage);
  if ((HasBit(m, model_bit::kPhillips) && !SlotPresent(m, kPhillipsList) && !SlotPresent(m, kPhillips)) ||
      SlotNumber(m, kPhillips) > 0) {
    if (!SlotPresent(m, kPhillips) || !std::isfinite(SlotNumber(m, kPhillips))) SetSlotValue(m, kPhillips, 0);
    // Written as a present order so that the list is made from it.
    const std::uint8_t present = m.slots[kPhillips].present;
    m.slots[kPhillips].present = 0;
    FillLagListFromOrder(m, kPhillips, kPhillipsList, state.lag_storage);
    m.slots[kPhillips].present = present;
  }
  if (HasBit(m, model_bit::kAdf) && !(SlotPresent(m, kAdfList) && !SlotPresent(m, kAdf))) {
    const double order = SlotNumber(m, kAdf);
    if (!SlotPresent(m, kAdf) || !std::isfinite(order) || order < 0) SetSlotValue(m, kAdf, 0);
    if (!SlotPresent(m, kAdfList)) {
      state.lag_storage.emplace_back(1, std::trunc(SlotNumber(m, kAdf)));
      m.slots[kAdfList].list.count = 1;
      m.slots[kAdfList].list.capacity = 1;
      m.slots[kAdfList].items = state.lag_storage.back().data();
    }
  }
  if (HasBit(m, model_bit::kErs) && !SlotPresent(m, kErs)) SetSlotValue(m, kErs, 8);
  if (HasBit(m, model_bit::kNp) && !SlotPresent(m, kNp)) SetSlotValue(m, kNp, 8);
  return garch_without_arch;
}

void CompleteModelOptions(nuv::ParsedStatement& model, const nuv::ParsedStatement& proc,
                          double estimation_method) {
  for (std::size_t i = 0; i < sizeof model.option_bits; ++i) model.option_bits[i] |= proc.option_bits[i];
  auto set = [&model](int n, double value) { model.slots[n].number = value; };
  set(48, ReadOptionValue(model, 48, estimation_method));
  set(7, ReadOptionValue(model, 7, SlotNumber(proc, proc_slot::kMaxiter)));
  const double singular = ReadOptionValue(model, 11, SlotNumber(proc, proc_slot::kSingular));
  set(11, std::isnan(singular) ? singular : std::max(kToleranceFloor, singular));
  const double converge = ReadOptionValue(model, 9, SlotNumber(proc, proc_slot::kConverge));
  set(9, std::isnan(converge) ? converge : std::max(kToleranceFloor, converge));
  set(10, Clamp(ReadOptionValue(model, 10, 0.05), 1e-5, 0.99999));
  set(12, ReadOptionValue(model, 12, SlotNumber(proc, proc_slot::kDw)));
  set(22, ReadOptionValue(model, 22, 6));
  set(24, ReadOptionValue(model, 24, 1));
  set(25, ReadOptionValue(model, 25, 2));
  set(26, ReadOptionValue(model, 26, 2));
  set(40, ReadOptionValue(model, 40, 1));
  set(27, ReadOptionValue(model, 27, 1));
  set(39, ReadOptionValue(model, 39, 1));
  set(31, ReadOptionValue(model, 31, 5000));
  set(32, ReadOptionValue(model, 32, 100));
}

void RunStatementPass(RunState& run) {
  StatementPassState& state = run.pass;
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
  if (kestrel) {
    run.plots_action = reinterpret_cast<void*>(&HandlePlotsAction);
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

  run.flags.debug = HasBit(*proc, proc_bit::kDebug);
  run.flags[90] = HasBit(*proc, proc_bit::kIgnoreNonlin);
  run.flags[91] = HasBit(*proc, proc_bit::kDebugConstraints);
  run.flags.covout = HasBit(*proc, proc_bit::kCovout);
  run.flags[72] = HasBit(*proc, proc_bit::kJacobout);

  run.input = static_cast<nuv::Handle>(Slot(*proc, proc_slot::kData).data_set);
  run.reader.element = static_cast<nuv::PipeElement*>(run.input);
  nuv::ByInformation by_information{};
  HostDataSetByGroups(run.input, &by_information, 0);
  run.input_variable_count = by_information.variable_count;
  run.name_print_width = 12;
  if (!kestrel) {
    run.input_variable_count = 0;
    for (int v = 1; v <= by_information.variable_count; ++v) {
      nuv::VariableAttributes* attributes = nullptr;
      if (IsNoSuchVariable(HostVariableAttributes(run.input, v, &attributes))) continue;
      ++run.input_variable_count;
      if (attributes != nullptr) {
        run.name_print_width = std::max<std::int32_t>(run.name_print_width, attributes->name_length);
      }
    }
  }
  run.outest = SlotPresent(*proc, proc_slot::kOutest) ? Slot(*proc, proc_slot::kOutest).data_set : nullptr;
  if (run.outest == nullptr) run.flags.covout = 0;
  run.by_variable_count = ListCount(*proc, proc_slot::kBy);
  run.by_variable_numbers = static_cast<const std::int32_t*>(Slot(*proc, proc_slot::kBy).items);

  if (CountModelStatements(run) != 0) EndStep(completion::kFailed);
  if (kestrel && AllocateModelSlots(run) != 0) EndStep(completion::kFailed);
  CallManager(run, nuv::method::kManagerSync, 0, nullptr);
  nuv::OutputAttribute title[4] = {
      IntAttribute(nuv::key::kProcedureFlag, 1), IntAt12Attribute(nuv::key::kTitleFlag, 1),
      IntAttribute(nuv::key::kManagerParent, -1),
      TextValueAttribute(nuv::key::kNoteText,
                         HostOutputTextFromMessage(msg::kTitles, static_cast<int>(run.mode)))};
  CallManager(run, nuv::method::kManagerProcedureTitle, 4, title);
  if (auto* listing = static_cast<ListingStateRecord*>(HostListingState())) listing->statement_pass_flag = 1;

  run.ar_lags_body = ArLagSet{};
  run.ar_lags = nullptr;
  run.settings = ModelSettings{};

  const double estimation_method = std::trunc(ReadOptionValue(*proc, proc_slot::kMethod, 0));
  run.engine_choice = static_cast<std::int32_t>(ReadOptionValue(*proc, proc_slot::kOptimizer, 0));
  if (run.engine_choice == kEngineQzor) {
    HostLogPrintf("Sorry, QZOR optimization engine is not supported at this time.  Reverting to default optimizer.");
    run.engine_choice = 0;
  }
  SetSlotValue(*proc, proc_slot::kMaxiter, ReadOptionValue(*proc, proc_slot::kMaxiter, 50));
  SetSlotValue(*proc, proc_slot::kConverge, ReadOptionValue(*proc, proc_slot::kConverge, 0.001));
  SetSlotValue(*proc, proc_slot::kSingular, ReadOptionValue(*proc, proc_slot::kSingular, 1e-12));
  SetSlotValue(*proc, proc_slot::kDw, ReadOptionValue(*proc, proc_slot::kDw, 0));

  run.nloptions = nullptr;
  if (!DropStatementsBeforeFirstModel(run)) {
    HostMessage(msg::kProcedure, 3);
    run.step_status = completion::kRejectedStatement;
    return;
  }

  for (int k : {27, 32, 33, 34, 35, 36, 37, 40, 67, 68, 92}) run.flags[k] = 0;
  run.print_width = 12;
  run.by_print_width = 12;

  LoadCovarianceExtension(run);
  if (UsesEngineBridge(run) && !LoadEngineBridge(run)) {
    run.step_status = completion::kWarning;
    return;
  }

  run.in_memory_limit = kDefaultMemoryLimit;
  if (kestrel) {
    run.name_print_width = MeasureParameterNameWidth(run);
    run.in_memory_limit = InMemoryLimit(*proc);
  }

  // Main walk.
  ResetModelIndex(run);
  run.pdl_head = NewNode<PdlSpec>();
  run.pdl_cursor = run.pdl_head;
  nuv::ParsedStatement* previous_model = nullptr;
  nuv::ParsedStatement* pending_lag = nullptr;
  nuv::ParsedStatement* pending_hetero = nullptr;
  int models = 0;
  int outputs = 0;
  for (nuv::ParsedStatement* s = proc->next; s != nullptr; s = s->next) {
    if (IsStatement(s, 'M')) {
      AdvanceModelIndex(run);
      nuv::ParsedStatement& m = *s;
      run.flags[6] = run.flags[6] || static_cast<int>(ReadOptionValue(m, 48, estimation_method)) == kMethodMl;
      run.flags[92] = 0;
      if (SlotPresent(m, model_slot::kType)) {
        switch (static_cast<int>(SlotNumber(m, model_slot::kType))) {
          case 7: run.flags[33] = 1; break;
          case 8: run.flags[34] = 1; break;
          case 9: run.flags[35] = 1; break;
          case 10: run.flags[36] = 1; run.flags[32] = 1; break;
          default: break;
        }
      }
      if (HasBit(m, model_bit::kGarchMean)) run.flags[37] = 1;
      if (SlotPresent(m, model_slot::kStartup)) {
        const int startup = static_cast<int>(SlotNumber(m, model_slot::kStartup));
        if (startup == 2) run.flags[67] = 1;
        if (startup == 3 || startup == 4) run.flags[68] = 1;
      }
      if (static_cast<int>(SlotNumber(m, model_slot::kDist)) == 2) run.flags[40] = 1;
      const bool had_arch = SlotPresent(m, model_slot::kArchList) || SlotNumber(m, model_slot::kArchOrder) > 0;
      const bool had_garch = SlotPresent(m, model_slot::kGarchList) || SlotNumber(m, model_slot::kGarchOrder) > 0;
      if (NormalizeModelLagOptions(m, state)) HostMessage(msg::kProcedure, 105);
      if (had_arch || had_garch) run.flags[27] = 1;

      if (previous_model != nullptr) {
        TakeUpPendingStatements(run, state, previous_model, pending_lag, pending_hetero,
                                GetModelIndex(run) - 1);
        if (run.hetero_cursor != nullptr) run.hetero_cursor = run.hetero_cursor->next;
      }
      ++models;
      pending_lag = nullptr;
      pending_hetero = nullptr;
      previous_model = s;

      if (run.outest != nullptr) CollectOutestVariables(run, m, state.outest_variables);
      if (!kestrel) {
        const int status = SetupPdlTerms(run, &m);
        if (status != 0) {
          run.step_status = status;
          return;
        }
      }
      BuildColumnMap(run, kestrel ? CountKeptColumns(run) - 1 : ListCount(m, model_slot::kRegressors));
      AppendModelNodes(run);
    } else if (IsNamed(s, "NLOPTIONS")) {
      run.nloptions = s;
    } else if (IsStatement(s, 'O')) {
      std::int32_t count = 0, width = 0;
      CountOutputVariables(run, s, &count, &width);
      if (run.step_status != 0) return;
      ++outputs;
      state.largest_output_width = std::max(state.largest_output_width, width);
    } else if (!kestrel && (IsStatement(s, 'R') || IsStatement(s, 'T'))) {
      const int status = IsStatement(s, 'R') ? CompileRestrict(run, s, previous_model)
                                             : CompileTest(run, s, previous_model);
      if (status != 0) {
        run.step_status = status;
        return;
      }
    } else if (IsStatement(s, 'H')) {
      pending_hetero = s;
    } else if (IsStatement(s, 'L')) {
      pending_lag = s;
    }
  }
  run.model_statement_count = models;
  run.output_statement_count = outputs;
  state.garch_family_code = GarchFamilyCode(run.flags);
  if (state.garch_family_code < 0) {
    for (int k : {68, 67, 37, 32}) run.flags[k] = 0;
  }
  TakeUpPendingStatements(run, state, previous_model, pending_lag, pending_hetero, GetModelIndex(run));

  OpenUtilityFiles(run);
  if (run.step_status != 0) return;

  DefineOutputs(run, state);
  if (run.step_status != 0) return;

  // Final walk: every MODEL completed from the PROC statement.
  ResetModelIndex(run);
  run.hetero_cursor = run.hetero_head;
  int output_index = 0;
  for (nuv::ParsedStatement* s = proc->next; s != nullptr; s = s->next) {
    if (IsStatement(s, 'M')) {
      AdvanceModelIndex(run);
      nuv::ParsedStatement& m = *s;
      CompleteModelOptions(m, *proc, estimation_method);
      run.flags[72] = HasBit(m, model_bit::kJacobout);
      run.flags[73] = run.covest_code >= 100;
      run.flags[71] = run.flags[73] || HasBit(m, model_bit::kJacobout);
      run.flags[77] = HasBit(m, model_bit::kBp);
      if (!kestrel) DefineMerlinRowLayout(run, m);
      run.flags[28] = SlotPresent(m, model_slot::kArchList) || SlotNumber(m, model_slot::kArchOrder) > 0 ||
                      SlotPresent(m, model_slot::kGarchList) || SlotNumber(m, model_slot::kGarchOrder) > 0;
      run.flags[29] = run.hetero_cursor != nullptr && run.hetero_cursor->parameter_count > 0;
      if (run.hetero_cursor != nullptr) run.hetero_cursor = run.hetero_cursor->next;
    } else if (IsStatement(s, 'O')) {
      run.current_output_index = output_index++;
      DefineOutputVariables(run, s);
      if (run.step_status != 0) return;
    }
  }
  run.print_width = std::min(run.print_width, 256);
  run.step_status = 0;
}

}  // namespace kestrel
