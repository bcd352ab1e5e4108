/*
 * Steers the host's statement parse through callbacks that the parser makes. HookStatementParse
 * looks ahead at a statement's keyword and sets up what that statement needs, and
 * DispatchGrammarAction routes grammar actions to the effects, plots or restriction code.
 * CheckParseError, the end hook, closes what the last statement left open. These callbacks share
 * the procedure context and the run state: the count of MODEL statements that the statement hook
 * raises decides where later actions go. Errors that cannot be parsed past end the step through
 * EndStep, and the code after such calls relies on not being reached.
 */
#include "procedure/statements/grammar_hooks.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "design/effect_actions.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/parser.h"
#include "procedure/grammar/grammar_builder.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/run_state.h"
#include "procedure/statements/plot_request.h"
#include "procedure/statements/procedure_context.h"
#include "procedure/statements/restriction_set.h"

namespace kestrel {

namespace {

constexpr std::int64_t kEffectStatePoolFlags = 0x3002;
constexpr std::int64_t kRestrictionNodeFlags = 0x3002;
constexpr std::int32_t kProcNameLimit = 20;
constexpr std::int32_t kModelNameLimit = 32;
constexpr std::int32_t kContinuousMembers = 1;
// The default effect action of the context sits in the 8 bytes after the
// action hook.
constexpr std::size_t kDefaultEffectActionOffset = 152;
constexpr char kResetText[] = "RESET";

// Reads the routine as raw bytes at a fixed offset, so the context's layout must keep that pointer
// at byte 152. The context must not be null; a null result means that no routine is installed.
EffectActionRoutine DefaultEffectActionOf(nuv::ProcedureContext* context) {
  EffectActionRoutine routine = nullptr;
  std::memcpy(&routine, reinterpret_cast<std::uint8_t*>(context) + kDefaultEffectActionOffset,
              sizeof routine);
  return routine;
}

RunState* RunOf(nuv::ProcedureContext* context) {
  return context == nullptr ? nullptr : static_cast<RunState*>(context->run_state);
}

// Only the token's side goes through the host's upcase table, so the word must be passed in upper
// case. The lengths must agree as well: neither RES nor RESETS matches RESET.
bool TokenIs(const nuv::TokenNode* node, std::string_view word) {
  if (node == nullptr || node->text == nullptr || node->length != word.size()) return false;
  const std::uint8_t* upcase = Host()->upcase_table;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (upcase[static_cast<unsigned char>(node->text[i])] != static_cast<unsigned char>(word[i]))
      return false;
  }
  return true;
}

// Compares the leading characters alone: CLASSES passes for CLASS, while CLAS is too short and
// fails before a character is read.
bool TokenBegins(const nuv::TokenNode* node, std::string_view word) {
  if (node == nullptr || node->text == nullptr || node->length < word.size()) return false;
  const std::uint8_t* upcase = Host()->upcase_table;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (upcase[static_cast<unsigned char>(node->text[i])] != static_cast<unsigned char>(word[i]))
      return false;
  }
  return true;
}

EffectStateHead* NewEffectState(nuv::ProcedureContext* context, std::int32_t name_limit) {
  auto* state = static_cast<EffectStateHead*>(
      AllocateHostBlock(Host()->second_pool, sizeof(EffectStateHead), kEffectStatePoolFlags));
  if (state == nullptr) EndStep(completion::kOutOfMemory);
  std::memset(state, 0, sizeof *state);
  state->name_limit = name_limit;
  state->default_kind = kContinuousMembers;
  // An empty list has its tail pointing at its own head field, so the first append through the
  // tail fills the head. A byte copy of the state would still point into the old block.
  state->pending_tail = &state->pending_head;
  state->chain_tail = &state->chain_head;
  // Tested before effect_list is replaced below; afterwards even the first state would look like a
  // later one.
  if (context->effect_list != nullptr) state->not_first_state = 1;
  context->effect_list = state;
  context->action_hook = reinterpret_cast<void*>(&DispatchGrammarAction);
  SetDefaultEffectAction(context);
  return state;
}

// "REST" as a MODEL option means RESET. Only an option word is taken so: a
// token after the "/" of the options, outside parentheses, and not the
// value of an option (LAGDEP=REST names a variable). The token is pointed
// at a replacement text; the host's token is not written.
void RewriteRestOption(void* parse_context, nuv::TokenNode* first, nuv::GrammarDescriptor* descriptor) {
  bool in_options = false;
  int depth = 0;
  const nuv::TokenNode* previous = nullptr;
  // The step expression also runs after a continue, so previous is the token directly before node
  // even when that token was empty.
  for (nuv::TokenNode* node = first; node != nullptr;
       previous = node, node = HostParseNextToken(parse_context, node, descriptor)) {
    if (node->text == nullptr || node->length == 0) continue;
    if (node->text[0] == ';') break;
    if (TokenIs(node, "(")) ++depth;
    // A stray closing parenthesis leaves the depth at 0; a negative depth would keep the options
    // after it from being recognised.
    if (TokenIs(node, ")") && depth > 0) --depth;
    if (depth == 0 && TokenIs(node, "/")) in_options = true;
    if (in_options && depth == 0 && TokenIs(node, "REST") && !TokenIs(previous, "=")) {
      IssueMessage(messages::kRestTakenAsReset);
      // The text has static storage, so the token may keep the pointer after this function
      // returns. In "y = x / REST" the token becomes RESET with length 6 - 1 = 5, the terminating
      // zero left out.
      node->text = kResetText;
      node->length = static_cast<std::uint16_t>(sizeof kResetText - 1);
    }
  }
}

}  // namespace

void PrepareParseWorkArea(nuv::ParseWorkArea* work_area) {
  // Clearing has to come first, as it would otherwise wipe the two hooks.
  std::memset(work_area, 0, sizeof *work_area);
  work_area->end_hook = &CheckParseError;
  work_area->statement_hook = &HookStatementParse;
}

void RunStatementParser(nuv::GrammarDescriptor* descriptor, nuv::ParseWorkArea* work_area) {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  // Fills a slot only once, so a descriptor used for a second run keeps the thunks it has. A zero
  // status with a null thunk counts as a failure too.
  auto make_thunk = [](nuv::ServiceRoutine routine, void*& slot) {
    if (slot != nullptr) return;
    nuv::ServiceRoutine thunk = nullptr;
    if (HostMakeThunk(routine, &thunk) != 0 || thunk == nullptr) {
      IssueMessage(messages::kThunkFailed);
      EndStep(completion::kFailed);
    }
    slot = reinterpret_cast<void*>(thunk);
  };
  make_thunk(reinterpret_cast<nuv::ServiceRoutine>(&HostParserRoutineB), descriptor->parser_routine_b);
  make_thunk(reinterpret_cast<nuv::ServiceRoutine>(&HostParserRoutineA), descriptor->parser_routine_a);
  if (descriptor->parse_context == nullptr) descriptor->parse_context = HostParseContext();
  const int mask = (context->semantic_trace != 0 ? nuv::kSemanticTrace : 0) |
                   (context->syntax_trace != 0 ? nuv::kSyntaxTrace : 0);
  HostRunStatementParser(descriptor, context, mask, work_area);
}

int DispatchGrammarAction(void* parser_state, nuv::TokenNode* node, nuv::GrammarAction* action) {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  if (context == nullptr || action == nullptr) return 0;
  if (action->kind < kFirstRestrictionKind) {
    // The context's own effect action when one is installed, else the
    // effects library's.
    EffectActionRoutine routine = DefaultEffectActionOf(context);
    if (routine == nullptr) routine = &EffectStatementAction;
    // What the action found goes to the log as soon as it returns, before
    // the parser goes on. A failure the effects library cannot parse past
    // ends the step at once, with the completion code it handed back.
    Findings findings;
    const int outcome = routine(parser_state, node, action, context, findings);
    IssueFindings(findings);
    if (outcome != completion::kSuccess) {
      if (outcome == completion::kInternalCheck) {
        IssueMessage(messages::kEffectsParseStateInconsistent);
      }
      EndStep(outcome);
    }
    return 0;
  }
  RunState* run = RunOf(context);
  if (run == nullptr) return 0;
  // Kinds from kFirstRestrictionKind up change hands with the first MODEL statement. While the
  // count is 0 they go to the run's plots action; from then on they go to the restriction handler,
  // provided that the context has a set. Without a receiver the action is dropped and 0 returned.
  if (run->model_statements_seen <= 0) {
    auto plots = run->plots_action;
    return plots != nullptr ? plots(parser_state, node, action) : 0;
  }
  if (context->restriction_set != nullptr) return HandleRestrictionAction(parser_state, node, action);
  return 0;
}

int HookStatementParse() {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  void* parse_context = HostParseContext();
  nuv::TokenNode* first = HostParseFirstNode(parse_context);
  if (first == nullptr || context == nullptr) return 0;
  // The statement keyword follows the label of a labelled statement.
  nuv::TokenNode* keyword = first;
  // For "m1: MODEL y = x;" the second token is the colon, so the keyword is the third token.
  // Without a label the first token stays the keyword.
  nuv::TokenNode* second = HostParseNextToken(parse_context, first, nullptr);
  if (TokenIs(second, ":")) keyword = HostParseNextToken(parse_context, second, nullptr);
  RunState* run = RunOf(context);
  FitPlotRequest* plots = static_cast<FitPlotRequest*>(context->plot_request);
  if (TokenBegins(keyword, "CLASS")) {
    IssueMessage(messages::kClassNote);
    if (run != nullptr && run->model_statements_seen > 0) {
      IssueMessage(messages::kClassAfterModel);
      EndStep(completion::kRejectedStatement);
    }
  }
  const bool model = TokenBegins(keyword, "MODEL");
  if (!model && !TokenBegins(keyword, "HETERO")) {
    // A statement of another kind ends the plot choice of the MODEL before it; with none open the
    // call does nothing.
    EndModelPlots(plots);
    return 0;
  }
  NewEffectState(context, kModelNameLimit);
  if (!model) {
    EndModelPlots(plots);
    return 0;
  }
  if (run != nullptr) {
    // The count is tested before it goes up, so the first MODEL adds no set here and three MODEL
    // statements add two.
    if (run->model_statements_seen > 0) AddRestrictionSet(*run);
    ++run->model_statements_seen;
  }
  BeginModelPlots(plots);
  nuv::GrammarDescriptor* descriptor = BuildMainGrammar();
  RewriteRestOption(parse_context, first, descriptor);
  return 0;
}

// The last MODEL has no later statement to close it, so its plot choice is saved here. The pending
// graphics warning is issued before the error test, since ending the step would otherwise lose it.
int CheckParseError() {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  if (context == nullptr) return 0;
  WarnWhenGraphicsOff(static_cast<FitPlotRequest*>(context->plot_request));
  EndModelPlots(static_cast<FitPlotRequest*>(context->plot_request));
  if (context->error_code != 0) EndStep(context->error_code);
  return 0;
}

// Also installs the action hook and the default effect action in the current context, which must
// exist by then.
void* CreateProcEffectList() { return NewEffectState(CurrentProcedureContext(), kProcNameLimit); }

void AddRestrictionSet(StepRunState& run) {
  auto* node = static_cast<RestrictionSetNode*>(
      AllocateHostBlock(run.allocator_pool, sizeof(RestrictionSetNode), kRestrictionNodeFlags));
  if (node == nullptr) EndStep(completion::kOutOfMemory);
  node->next = nullptr;
  // The set is made before the node is linked, so a failure here leaves the list as it was.
  node->set = NewRestrictionSet(run.allocator_pool, run.plots_action);
  if (node->set == nullptr) EndStep(completion::kOutOfMemory);
  if (run.restriction_sets == nullptr) {
    run.restriction_sets = node;
    run.restriction_sets_tail = node;
    run.restriction_set_count = 1;
    return;
  }
  // A list put together without its tail is walked to its end once.
  RestrictionSetNode* tail = run.restriction_sets_tail != nullptr ? run.restriction_sets_tail
                                                                  : run.restriction_sets;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = node;
  run.restriction_sets_tail = node;
  ++run.restriction_set_count;
}

}  // namespace kestrel
