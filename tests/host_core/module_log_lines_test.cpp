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

}  // namespace
