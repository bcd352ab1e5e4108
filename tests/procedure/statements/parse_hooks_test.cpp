// The module's parse hooks around the host parser: REST read as RESET only
// where it is an option word, CLASS after MODEL, a RESTRICT/TEST set per
// MODEL, the parser's error code ending the step, and the traces.
#include <cstring>
#include <ostream>

#include "design/effect_actions.h"
#include "design/effect_node.h"
#include "interface/design_slots.h"
#include "interface/kestrel_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/findings.h"
#include "procedure/settings/option_access.h"
#include "procedure/statements/grammar_hooks.h"
#include "procedure/statements/statement_readers.h"
#include "tests/procedure/statements/parse_hooks_support.h"

namespace kestrel::testing {
namespace {

using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;

TEST_F(ParseHooksTest, RestIsResetOnlyAsAnOptionWord) {
  EXPECT_EQ(Parse("proc kestrel data=a; model y = rest restart / rest lagdep=rest;"), 0);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  const nuv::ParsedStatement& model = *records[1];
  EXPECT_TRUE(kestrel::HasBit(model, ModelBit::kReset));
  EXPECT_EQ(SlotText(model, ModelSlot::kLagdepName), "rest");  // LAGDEP=rest names the variable
  EXPECT_TRUE(Logged(328, 166));
  // The variables named REST and RESTART keep their names in the effects
  // (the MODEL statement's effect list).
  const auto* list = reinterpret_cast<const nuv::GrowableList*>(
      &kestrel::Slot(model, ModelSlot::kRegressors).list);
  std::vector<std::string> names;
  for (int i = 0; i < list->count; ++i) {
    const auto* node = static_cast<EffectNode* const*>(list->items)[i];
    names.emplace_back(node->name, static_cast<std::size_t>(node->name_length));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"rest", "restart"}));
}

TEST_F(ParseHooksTest, RestOnItsOwnIsNotRewrittenElsewhere) {
  EXPECT_EQ(Parse("proc kestrel data=a; model y = rest;"), 0);
  EXPECT_FALSE(nuv::OptionBit(*Records()[1], 29));
  EXPECT_FALSE(Logged(328, 166));
}

TEST_F(ParseHooksTest, ClassBeforeModelIsNotedAndClassAfterModelEndsTheStep) {
  EXPECT_EQ(Parse("proc kestrel data=a; class c; model y = x1;"), 0);
  EXPECT_TRUE(Logged(328, 701));
  EXPECT_FALSE(Logged(328, 700));
  EXPECT_EQ(Parse("proc kestrel data=a; model y = x1; class c;"), 3000);
  EXPECT_TRUE(Logged(328, 700));
}

TEST_F(ParseHooksTest, EveryModelAfterTheFirstGetsItsOwnSet) {
  EXPECT_EQ(Parse("proc kestrel data=a; m1: model y = x1; test x1 = 0; model y = x2; test x2 = 0; "
                  "lab: model y = x3;"),
            0);
  EXPECT_EQ(run_.model_statements_seen, 3);
  EXPECT_EQ(run_.restriction_set_count, 3);
  EXPECT_EQ(SetOfModel(0)->test_count, 1);
  EXPECT_EQ(SetOfModel(1)->test_count, 1);
  EXPECT_EQ(SetOfModel(2)->test_count, 0);
  EXPECT_NE(SetOfModel(0), SetOfModel(1));
  EXPECT_EQ(context_->restriction_set, SetOfModel(2));
}

TEST_F(ParseHooksTest, ParserErrorEndsTheStepWithItsCode) {
  EXPECT_EQ(Parse("proc kestrel data=a; model y = x1 / maxiter=40000;"), nuv::kParserErrorCode);
  EXPECT_EQ(context_->error_code, nuv::kParserErrorCode);
}

TEST_F(ParseHooksTest, DebugOptionSwitchesOnTheTraces) {
  host_.session.SetOption("DEBUG", "syn,sem");
  EXPECT_EQ(Parse("proc kestrel data=a; model y = x1;"), 0);
  EXPECT_EQ(context_->syntax_trace, 1);
  EXPECT_EQ(context_->semantic_trace, 1);
  bool syntax = false;
  bool semantic = false;
  for (const auto& entry : host_.session.current_step()->log) {
    syntax = syntax || entry.text.rfind("SYN:", 0) == 0;
    semantic = semantic || entry.text.rfind("SEM:", 0) == 0;
  }
  EXPECT_TRUE(syntax);
  EXPECT_TRUE(semantic);
}

TEST_F(ParseHooksTest, DescriptorGetsTheParserHandlesAndContext) {
  nuv::GrammarDescriptor* descriptor = nullptr;
  context_ = CreateProcedureContext();
  run_ = RunState{};
  context_->run_state = &run_;
  nuvhost::SetStepSource("proc merlin data=a; model y = x1;", 1);
  descriptor = BuildMerlinGrammar();
  EXPECT_EQ(descriptor->one, 1);
  EXPECT_EQ(descriptor->keyword_count, 122);
  EXPECT_EQ(descriptor->first_nonterminal, 123);
  EXPECT_EQ(descriptor->value_127, 127);
  EXPECT_EQ(descriptor->value_63, 63);
  EXPECT_EQ(descriptor->token_class_count, 19);
  EXPECT_EQ(descriptor->parser_routine_b, nullptr);
  context_->action_hook = reinterpret_cast<void*>(&HandlePlotsAction);
  RunStatementParser(descriptor, nullptr);
  EXPECT_NE(descriptor->parser_routine_a, nullptr);
  EXPECT_NE(descriptor->parser_routine_b, nullptr);
  EXPECT_NE(descriptor->parse_context, nullptr);
  EXPECT_EQ(context_->error_code, 0);
  ASSERT_NE(context_->statements, nullptr);
  EXPECT_NE(context_->statements->next, nullptr);
}

// The effects library hands back the completion code of a failure the
// parse cannot go past; the dispatcher ends the step with it at once (an
// internal check with its log line), and goes on when the action answers 0.
int g_effect_answer = 0;
// The action also finds something worth a message: the dispatcher issues it
// when the action returns, before it ends the step.
int AnsweringEffectAction(void*, nuv::TokenNode*, const nuv::GrammarAction*, nuv::ProcedureContext*,
                          Findings& findings) {
  findings.Add(messages::kListOperators);
  return g_effect_answer;
}

struct EffectEndingCase {
  const char* name;
  int answer;
  bool internal_error_line;
};
void PrintTo(const EffectEndingCase& ending, std::ostream* out) { *out << ending.name; }

class EffectActionEnding : public ParseHooksTest, public ::testing::WithParamInterface<EffectEndingCase> {};

TEST_P(EffectActionEnding, DispatcherEndsTheStepWithTheCodeHandedBack) {
  context_ = CreateProcedureContext();
  run_ = RunState{};
  context_->run_state = &run_;
  // The context's own effect action: the 8 bytes after the action hook.
  constexpr std::size_t kEffectActionOffset = 152;
  const EffectActionRoutine routine = &AnsweringEffectAction;
  std::memcpy(reinterpret_cast<std::uint8_t*>(context_) + kEffectActionOffset, &routine, sizeof routine);
  nuv::GrammarAction action{};
  action.kind = 39;  // an effect operation
  g_effect_answer = GetParam().answer;
  int ended = 0;
  try {
    EXPECT_EQ(DispatchGrammarAction(nullptr, nullptr, &action), 0);
  } catch (const nuvhost::StepExit& exit) {
    ended = exit.code;
  }
  EXPECT_EQ(ended, GetParam().answer);
  const auto& log = host_.session.current_step()->log;
  bool finding_line = false;
  bool internal_error_line = false;
  for (const auto& entry : log) {
    if (entry.group == messages::kListOperators.group && entry.number == messages::kListOperators.number) {
      EXPECT_FALSE(internal_error_line);  // the finding comes first
      finding_line = true;
    }
    internal_error_line = internal_error_line || entry.text.find("Internal error") != std::string::npos;
  }
  EXPECT_TRUE(finding_line);
  EXPECT_EQ(internal_error_line, GetParam().internal_error_line);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EffectActionEnding,
    ::testing::Values(EffectEndingCase{"GoesOn", 0, false},
                      EffectEndingCase{"StringStore", nuv::completion::kStringStore, false},
                      EffectEndingCase{"Failed", nuv::completion::kFailed, false},
                      EffectEndingCase{"OutOfMemory", nuv::completion::kOutOfMemory, false},
                      EffectEndingCase{"InternalCheck", nuv::completion::kInternalCheck, true}),
    [](const ::testing::TestParamInfo<EffectEndingCase>& ending) { return ending.param.name; });

}  // namespace
}  // namespace kestrel::testing
