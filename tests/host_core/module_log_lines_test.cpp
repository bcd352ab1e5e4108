// Notes, warnings and errors the module once wrote to the log as free text
// are catalogue messages now. A user reads the same log line as before, byte
// for byte: the level word the free-text service took from the text's
// "ERROR:", "WARNING:" or "NOTE:" head (a NOTE without one), then the text
// with its arguments. The expected lines below are those free-text lines as
// they were written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/core/catalogue.h"
#include "host/core/session.h"

namespace {

struct LogLineCase {
  const char* name;
  std::function<void()> issue;  // the message as the module issues it
  const char* line;             // the log line written before
};

// A text argument as the message service takes it: length, then pointer.
void IssueWithText(int number, const std::string& text) {
  nuvhost::IssueHostMessage(328, number, static_cast<int>(text.size()), text.c_str());
}

std::vector<LogLineCase> Cases() {
  return {
      {"OutestColumnNameNotFound", [] { nuvhost::IssueHostMessage(328, 8141, 7); },
       "WARNING: The OUTEST data set has no column for model variable number 7: its name cannot be found.\n"},
      {"OutestColumnNamedAsIntercept", [] { IssueWithText(8142, "Intercept"); },
       "WARNING: The variable Intercept has no column in the OUTEST data set: its name is that of the "
       "intercept's column, which holds the intercept estimate.\n"},
      {"JacobianRowsNotWritten", [] { IssueWithText(8143, "the GARCH model"); },
       "NOTE: The JACOB rows of the OUTEST data set are not written for the GARCH model: its scores could "
       "not be evaluated at the estimates, because the fit failed; the other rows are written.\n"},
      {"QzorEngineNotSupported", [] { nuvhost::IssueHostMessage(328, 8144); },
       "NOTE: Sorry, QZOR optimization engine is not supported at this time.  Reverting to default "
       "optimizer.\n"},
      {"EngineBridgeAlreadyLoaded", [] { nuvhost::IssueHostMessage(328, 8145); },
       "NOTE: Server is already loaded: you only load once.\n"},
      {"EngineBridgeNotLoaded", [] { IssueWithText(8146, "nuvnlobr"); },
       "NOTE: could not load nuvnlobr bridge: Your installation of NUV is likely not correct.\n"},
      {"WaldStatisticOverflow", [] { nuvhost::IssueHostMessage(328, 8147); },
       "NOTE: Unable to compute Wald statistic due to floating point overflow.\n"},
      {"FStatisticOverflow", [] { nuvhost::IssueHostMessage(328, 8148); },
       "NOTE: Unable to compute F statistic due to floating point overflow.\n"},
      {"TransformNotInModel", [] { IssueWithText(8149, "LR"); },
       "ERROR: The TRANSFORM= variable LR is not a variable of the model before the OUTPUT statement.\n"},
      {"ModelHasNoDesign", [] { nuvhost::IssueHostMessage(328, 8150); },
       "ERROR: PROC KESTREL has no design for this MODEL statement.\n"},
      {"MessageTextTooLong", [] { nuvhost::IssueHostMessage(328, 8151, 256); },
       "NOTE: message length exceeds maximum allowed length of 256.\n"},
      {"MessagePieceTooLong", [] { nuvhost::IssueHostMessage(328, 8152, 2, 40, 32); },
       "NOTE: length of substring 2 is 40 which exceeds maximum allowed length of 32.\n"},
      {"MessagePieceCountDiffers", [] { nuvhost::IssueHostMessage(328, 8153, 3, 2); },
       "NOTE: found 3 strings when exactly 2 were required.\n"},
      {"MoreMessageTextFaults", [] { nuvhost::IssueHostMessage(328, 8154, 5); },
       "NOTE: 5 more faults in the same message file text are not listed.\n"},
      {"TreeWalkStackOverflow", [] { nuvhost::IssueHostMessage(328, 8155); },
       "ERROR: Internal error: ZTREORD: overflow stack\n"},
      {"TreeInvalidCompare", [] { nuvhost::IssueHostMessage(328, 8156); },
       "ERROR: Internal error: ztrebld: invalid compare\n"},
      {"PackedMatrixInvalidShape", [] { IssueWithText(8157, "q"); },
       "ERROR: Internal error: zpmval: invalid shape=q\n"},
      {"InternalGuardReached",
       [] {
         const std::string procedure = "KESTREL", what = "a model without a design";
         nuvhost::IssueHostMessage(328, 8158, static_cast<int>(procedure.size()), procedure.c_str(),
                                   static_cast<int>(what.size()), what.c_str());
       },
       "ERROR: Internal error: PROC KESTREL reached a model without a design.\n"},
      {"EstimationStageMissing", [] { IssueWithText(8159, "the final statistics"); },
       "ERROR: Internal error: the model's estimation was given no routine for the final statistics.\n"},
      {"EffectsParseStateInconsistent", [] { nuvhost::IssueHostMessage(328, 8160); },
       "ERROR: Internal error: the effects library found its parse state inconsistent.\n"},
      {"MessageFileFault",
       [] {
         const std::string by = "error detected by zmsgtxa.";
         nuvhost::IssueHostMessage(328, 8161, 328, 12, 300, static_cast<int>(by.size()), by.c_str());
       },
       "ERROR: Internal error: error in message file: group=328 message=12 length=300; error detected by "
       "zmsgtxa.\n"},
      // Written before as a NOTE line beginning "%Out of memory": the text's
      // "%1z" head is no conversion of this host, and the step did not fail.
      {"MessageTextOutOfMemory", [] { nuvhost::IssueHostMessage(328, 8162, 328, 12, 300, 256); },
       "ERROR: Out of memory in zmsgsav for group=328 message=12 msglen=300 len=256.\n"},
      {"VarianceVariableNotWritten",
       [] {
         const std::string option = "CEV", name = "vhat";
         nuvhost::IssueHostMessage(328, 8163, static_cast<int>(option.size()), option.c_str(),
                                   static_cast<int>(name.size()), name.c_str());
       },
       "WARNING: CEV= needs a model with a GARCH or HETERO part; the variable vhat is not written.\n"},
      {"CrossProductsTooLarge", [] { IssueWithText(8164, "3037000500"); },
       "ERROR: The cross-products matrix of this model (order 3037000500) is too large to allocate.\n"},
      {"ResponseNotNumeric", [] { IssueWithText(8165, "name"); },
       "ERROR: Variable name in list does not match type prescribed for this list: the response must be "
       "numeric.\n"},
      {"ModelVariableNotInData", [] { nuvhost::IssueHostMessage(328, 8166); },
       "ERROR: A variable of the model is not in the input data set.\n"},
      {"PlotsChoiceNoMemory", [] { nuvhost::IssueHostMessage(328, 8167); },
       "ERROR: No memory for the PLOTS choice of a MODEL statement.\n"},
      {"StepStoppedByFault", [] { IssueWithText(8168, "floating-point overflow"); },
       "ERROR: The step was stopped by a floating-point overflow.\n"},
      {"OutestTypeNotSet", [] { nuvhost::IssueHostMessage(328, 8169, -3); },
       "ERROR: xoinfo(set data set type) with rc = -3\n"},
      {"OutestLabelNotSet", [] { nuvhost::IssueHostMessage(328, 8170, 2); },
       "ERROR: xoinfo(set data set label) with rc = 2\n"},
      {"GraphDataNotReleased",
       [] {
         const std::string name = "FitPlot";
         nuvhost::IssueHostMessage(328, 8171, static_cast<int>(name.size()), name.c_str(), 5);
       },
       "WARNING: The graph data object of FitPlot could not be released (status 5).\n"},
  };
}

TEST(ModuleLogLines, CatalogueMessagesWriteTheFreeTextLinesTheyReplace) {
  for (const LogLineCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    nuvhost::Session session;
    nuvhost::Session::SetCurrent(&session);
    session.BeginStep("kestrel");
    testing::internal::CaptureStderr();
    c.issue();
    const std::string written = testing::internal::GetCapturedStderr();
    session.EndStep(0);
    nuvhost::Session::SetCurrent(nullptr);
    EXPECT_EQ(written, c.line);
  }
}

// An internal fault found where the procedure cannot be told (a tree walk,
// the matrix printer) ends its step failed, as the free-text ERROR line it
// replaces did; the procedure's own ERROR messages leave the completion code
// to the procedure.
TEST(ModuleLogLines, FaultMessagesEndTheStepFailedAsFreeTextErrorsDo) {
  struct Case {
    const char* name;
    nuvhost::LogEntry entry;
    bool ends_step;
  };
  const Case cases[] = {
      {"FreeTextError", {nuvhost::LogLevel::Error, -1, -1, "x"}, true},
      {"FreeTextWarning", {nuvhost::LogLevel::Warning, -1, -1, "x"}, false},
      {"CatalogueError", {nuvhost::LogLevel::Error, 328, 8150, "x"}, false},
      {"CatalogueFault", {nuvhost::LogLevel::Error, 328, 8155, "x"}, true},
      {"OutestTypeFault", {nuvhost::LogLevel::Error, 328, 8169, "x"}, true},
      {"UnknownCatalogueError", {nuvhost::LogLevel::Error, 328, 99999, "x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nuvhost::EndsStepFailed(c.entry), c.ends_step);
  }
  const nuvhost::CatalogueEntry* fault = nuvhost::FindMessage(328, 8162);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->level, nuvhost::LogLevel::Error);
  EXPECT_TRUE(fault->ends_step);
}

}  // namespace
