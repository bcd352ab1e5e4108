// Options the PROC statement and the MODEL statement both take are, on the
// PROC statement, the defaults of every MODEL statement: a model fitted
// under PROC KESTREL ... OPTION shows what it shows with the option written
// on its MODEL statement, through the real host. NOINT on the PROC statement
// was once lost (the model slots were made before the PROC bits reached the
// MODEL statements), and MAXITER= and CONVERGE= on the PROC statement did not
// reach the likelihood engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "tests/support/fixed_sequence.h"
#include "tests/support/model_objects.h"
#include "tests/support/program_fixture.h"

namespace {

using nuvhost::StepRecord;
using testing_support::ExactNumber;
using testing_support::ExpectSameObjects;
using testing_support::ModelObjects;

struct OptionCase {
  const char* name;
  const char* option;            // as written on either statement
  const char* class_statement;   // "" or a CLASS statement
  const char* model;             // the MODEL statement up to its options, without the slash
  const char* model_options;     // further MODEL options
  const char* after_model = "";  // statements of the model after its MODEL statement (HETERO)
};

void PrintTo(const OptionCase& option_case, std::ostream* out) { *out << option_case.name; }

class ProcOptionData : public testing_support::ProgramTest {
 protected:
  ProcOptionData() : ProgramTest("proc_option_defaults") {
    // 120 rows from a fixed linear congruential sequence: a CLASS variable
    // g of three levels, regressors x1 and x2, a response y with a mild
    // variance clustering.
    std::ofstream csv(directory_ / "d.csv");
    csv << "t,g,x1,x2,y\n";
    testing_support::FixedSequence sequence(2024);
    const auto next = [&sequence] { return sequence.Next(); };
    double scale = 1.0;
    for (int t = 1; t <= 120; ++t) {
      const char* g = t % 3 == 0 ? "a" : (t % 3 == 1 ? "b" : "c");
      const double x1 = 2.0 + 3.0 * next();
      const double x2 = 1.0 + 4.0 * next();
      const double shock = next();
      scale = 0.5 + 0.6 * scale * (0.5 + std::fabs(shock));
      const double y = 1.5 + 0.8 * x1 - 0.5 * x2 + (t % 3) * 0.4 + 2.0 * scale * shock;
      csv << t << ',' << g << ',' << ExactNumber(x1) << ',' << ExactNumber(x2) << ',' << ExactNumber(y)
          << '\n';
    }
  }
};

class ProcOptionDefaults : public ProcOptionData, public testing::WithParamInterface<OptionCase> {};

TEST_P(ProcOptionDefaults, ModelShowsWhatTheOptionOnItsModelStatementShows) {
  const OptionCase& c = GetParam();
  const std::string on_model_options = std::string(c.option) + " " + c.model_options;
  const StepRecord& on_model = Run(std::string("proc kestrel data=d; ") + c.class_statement + " " + c.model +
                                   " / " + on_model_options + "; " + c.after_model + " run;");
  // 0, or 4 where an iteration limit is reached.
  EXPECT_LE(on_model.completion, 4);
  const int completion = on_model.completion;
  const auto expected = ModelObjects(on_model, "Model1");
  const std::string slash = *c.model_options != '\0' ? std::string(" / ") + c.model_options : "";
  const StepRecord& on_proc = Run(std::string("proc kestrel data=d ") + c.option + "; " + c.class_statement +
                                  " " + c.model + slash + "; " + c.after_model + " run;");
  EXPECT_EQ(on_proc.completion, completion);
  ExpectSameObjects(ModelObjects(on_proc, "Model1"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    OnEitherStatement, ProcOptionDefaults,
    testing::Values(OptionCase{"NointLeastSquares", "noint", "", "model y = x1 x2", ""},
                    OptionCase{"NointClassEffect", "noint", "class g;", "model y = g x1", ""},
                    OptionCase{"NointAutoregressive", "noint", "", "model y = x1 x2", "nlag=2"},
                    OptionCase{"NointGarch", "noint", "", "model y = x1 x2", "garch=(q=1)"},
                    OptionCase{"MaxiterGarch", "maxiter=2", "", "model y = x1", "garch=(q=1,p=1)"},
                    OptionCase{"ConvergeGarch", "converge=0.5", "", "model y = x1", "garch=(q=1,p=1)"},
                    OptionCase{"MaxiterHetero", "maxiter=1", "", "model y = x1", "", "hetero x2;"},
                    OptionCase{"ConvergeHetero", "converge=0.5", "", "model y = x1", "", "hetero x2;"},
                    OptionCase{"MaxiterAutoregressiveMl", "maxiter=1", "", "model y = x1",
                               "nlag=1 method=ml"},
                    OptionCase{"MethodMl", "method=ml", "", "model y = x1", "nlag=1"},
                    OptionCase{"DwOrder", "dw=3", "", "model y = x1 x2", "dwprob"},
                    OptionCase{"CenterAndCovb", "center covb corrb", "", "model y = x1 x2", ""},
                    OptionCase{"ArchTestAndNormal", "archtest normal loglikl", "", "model y = x1 x2", ""}),
    [](const testing::TestParamInfo<OptionCase>& case_info) { return std::string(case_info.param.name); });

// The MODEL statement's own value wins over the PROC statement's.
TEST_F(ProcOptionData, ModelValueWinsOverProcValue) {
  const StepRecord& own = Run("proc kestrel data=d; model y = x1 / garch=(q=1,p=1) maxiter=3; run;");
  const auto expected = ModelObjects(own, "Model1");
  const StepRecord& both = Run(
      "proc kestrel data=d maxiter=1; model y = x1 / garch=(q=1,p=1) maxiter=3; run;");
  ExpectSameObjects(ModelObjects(both, "Model1"), expected);
}

}  // namespace
