// An option given twice in one statement, or under two of its names: the
// log says so, naming both as written with their places, and the later value
// is the one the record holds. One option that writes its slots in several
// steps (a list, a number with its unit, a statement that continues the
// PROC record) is no repeat and draws no message.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host_parser/option_table.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {
namespace {

struct RepeatCase {
  const char* name;
  bool merlin;
  // The statements after "proc kestrel data=a;" (or "proc merlin data=a;");
  // a text beginning with "proc" replaces that PROC statement.
  std::string statements;
  // What each warning must say, in order; none for a statement that gives
  // no option twice.
  std::vector<std::string> warnings;
  // What the last statement record (the PROC record for CLASS) holds.
  std::vector<OptionExpectation> expectations;
};

void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.name; }

// The slot is empty: the earlier form of a number-or-list option is dropped.
template <kestrel::OptionSlotName S>
OptionExpectation Absent(S slot) {
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " absent",
          [slot](const nuv::ParsedStatement& s) { EXPECT_FALSE(SlotPresent(s, slot)); }};
}

// clang-format off
std::vector<RepeatCase> Cases() {
  using namespace expect;
  namespace k = kestrel::kestrel_options;
  namespace m = kestrel::merlin_options;
  return {
      // P= and PREDICTED= are one option: the variable a would be lost unseen.
      {"PredictedThenItsAlias", false, "output out=o p=a predicted=b",
       {"Line 1, OUTPUT statement: P= (line 1, column 35) and PREDICTED= (line 1, column 39) give the same option; "
        "only the later value is used."},
       {Names(k::OutputSlot::kPredicted, {"b"})}},
      {"CevThenHt", false, "output cev=v ht=h",
       {"CEV= (line 1, column 29) and HT= (line 1, column 35) give the same option"},
       {Names(k::OutputSlot::kCev, {"h"})}},
      {"ResidualTwiceInMerlin", true, "output r=a residual=b",
       {"R= (line 1, column 28) and RESIDUAL= (line 1, column 32)"},
       {Names(m::OutputSlot::kResidual, {"b"})}},
      {"OutTwice", false, "output out=o1 out=o2", {"OUT= (line 1, column 29) and OUT= (line 1, column 36)"},
       {DataSet(k::OutputSlot::kOut)}},
      {"MaxiterTwice", false, "model y = x1 / maxiter=10 maxiter=20",
       {"Line 1, MODEL statement: MAXITER= (line 1, column 37) and MAXITER= (line 1, column 48)"},
       {Number(k::ModelSlot::kMaxiter, 20)}},
      {"NlagTwice", false, "model y = x1 / nlag=1 nlag=2", {"NLAG= (line 1, column 37) and NLAG= (line 1, column 44)"},
       {Number(k::ModelSlot::kNlagSingle, 2)}},
      {"GarchTwice", false, "model y = x1 / garch=(q=1) garch=(q=2)", {"Q= (line 1, column 44) and Q= (line 1, column 56)"},
       {Number(k::ModelSlot::kArchQSingle, 2)}},
      {"GarchOrderTwiceInOneGarch", false, "model y = x1 / garch=(p=1, q=1, p=2)", {"P= (line 1, column 44) and P= (line 1, column 54)"},
       {Number(k::ModelSlot::kGarchPSingle, 2), Number(k::ModelSlot::kArchQSingle, 1)}},
      // The list form would win wherever it stands: the later form is kept.
      {"NumberThenListOfAlias", false, "model y = x1 / nlag=3 p=(1 4)", {"NLAG= (line 1, column 37) and P= (line 1, column 44)"},
       {Numbers(k::ModelSlot::kNlag, {1, 4}), Absent(k::ModelSlot::kNlagSingle)}},
      {"ListThenNumber", false, "model y = x1 / nlag=(1 4) nlag=2", {"NLAG= (line 1, column 37) and NLAG= (line 1, column 48)"},
       {Number(k::ModelSlot::kNlagSingle, 2), Absent(k::ModelSlot::kNlag)}},
      {"ChowNumberThenList", false, "model y = x1 / chow=2 chow=(3 4)", {"CHOW= (line 1, column 37) and CHOW= (line 1, column 44)"},
       {Numbers(k::ModelSlot::kChow, {3, 4}), Absent(k::ModelSlot::kChowSingle)}},
      {"MethodTwice", false, "model y = x1 / method=ml method=uls", {"METHOD= (line 1, column 37) and METHOD= (line 1, column 47)"},
       {Value(k::ModelSlot::kMethod, k::ModelMethod::kUls)}},
      {"CovestTwiceIsOneMessage", false, "model y = x1 / covest=hac(kernel=qs) covest=hac(kernel=parzen)",
       {"COVEST= (line 1, column 37) and COVEST= (line 1, column 59)", "KERNEL= (line 1, column 48) and KERNEL= (line 1, column 70)"},
       {Value(k::ModelSlot::kCovest, k::ModelCovest::kHac), Value(k::ModelSlot::kCovestKernel, k::ModelCovestKernel::kParzen)}},
      {"KpssTwoLagRules", false, "model y = x1 / stationarity=(kpss=(schw auto))", {"SCHW (line 1, column 57) and AUTO (line 1, column 62)"},
       {Value(k::ModelSlot::kKpssMethod, k::ModelKpssMethod::kAuto)}},
      {"LagdepNameTwice", false, "model y = x1 / lagdep=x2 lagy=x3", {"LAGDEP= (line 1, column 37) and LAGY= (line 1, column 47)"},
       {Text(k::ModelSlot::kLagdepName, "x3")}},
      {"HeteroLinkTwice", false, "model y = x1; hetero x2 / link=exp link=linear", {"LINK= (line 1, column 48) and LINK= (line 1, column 57)"},
       {Value(k::HeteroSlot::kLink, k::HeteroLink::kLinear)}},
      {"NloptionsMaxiterAndAlias", false, "nloptions maxiter=10 maxit=20", {"MAXITER= (line 1, column 32) and MAXIT= (line 1, column 43)"},
       {Number(k::NloptionsSlot::kMaxiter, 20)}},
      {"ProcDataTwice", false, "proc kestrel data=a data=a", {"Line 1, PROC KESTREL statement: DATA= (line 1, column 14) and DATA= (line 1, column 21)"},
       {DataSet(k::ProcSlot::kData)}},
      {"NcrossInTwoGroups", false, "model y = x1 / plots(unpack(ncross=2) surface(ncross=3))",
       {"NCROSS= (line 1, column 50) and NCROSS= (line 1, column 68)"}, {Number(k::ModelSlot::kNcross, 3)}},
      {"MerlinNlagAlias", true, "model y = x1 / nlag=1 p=2", {"NLAG= (line 1, column 36) and P= (line 1, column 43)"},
       {Number(m::ModelSlot::kNlagSingle, 2)}},
      {"MerlinTestTypeTwice", true, "test x1 = 0 / type=f type=wald", {"TYPE= (line 1, column 35) and TYPE= (line 1, column 42)"},
       {Value(m::TestSlot::kType, m::TestType::kWald)}},
      {"OnSecondLine", false, "output out=o\n  p=a pred=b", {"Line 1, OUTPUT statement: P= (line 2, column 3) and PRED= (line 2, column 7)"},
       {Names(k::OutputSlot::kPredicted, {"b"})}},

      // One option, written once, whose value fills its slots in several steps.
      {"ListOnce", false, "model y = x1 / nlag=(1 2 4)", {}, {Numbers(k::ModelSlot::kNlag, {1, 2, 4})}},
      {"InitialValuesWithRangesAndGroups", false, "model y = x1 / initial=(1 to 3, (4 5) 6)", {},
       {Numbers(k::ModelSlot::kInitial, {1, 2, 3, 4, 5, 6})}},
      {"EveryOutputOptionOnce", false, "output out=o p=a r=b t=x1 x2 lcl=c ucl=d parms=a1-a3 alphacli=0.1", {},
       {Names(k::OutputSlot::kPredicted, {"a"}), Names(k::OutputSlot::kParms, {"a1", "a2", "a3"}), Codes(k::OutputSlot::kTransform, {2, 3})}},
      {"InmemcutWithItsUnit", false, "proc kestrel data=a inmemcut=2 M", {},
       {Number(k::ProcSlot::kInmemcut, 2), Value(k::ProcSlot::kInmemcutUnit, k::ProcInmemcutUnit::kM)}},
      {"InmemcutInBytes", false, "proc kestrel data=a inmemcut=4096 maxiter=5", {},
       {Value(k::ProcSlot::kInmemcutUnit, k::ProcInmemcutUnit::kBytes)}},
      {"NloptionsValueWithItsCount", false, "nloptions maxiter=10 5 absfconv=0.1 3", {},
       {Number(k::NloptionsSlot::kMaxiter, 10), Number(k::NloptionsSlot::kMaxiterN, 5), Number(k::NloptionsSlot::kAbsfconvN, 3)}},
      {"KpssOneLagRule", false, "model y = x1 / stationarity=(kpss=(kernel=qs schw=4))", {},
       {Value(k::ModelSlot::kKpssMethod, k::ModelKpssMethod::kSchw), Number(k::ModelSlot::kKpssLag, 4)}},
      {"HacWithItsItems", false, "model y = x1 / covest=hac(kernel=qs, bandwidth=ss(gamma=0.5 rate=0.3 constant=1 int), pw)", {},
       {Number(k::ModelSlot::kCovestGamma, 0.5), Number(k::ModelSlot::kCovestRate, 0.3)}},
      {"PrintestWithItsLevel", false, "model y = x1 / bp=(printest=seq(0.1) m=2)", {}, {Number(k::ModelSlot::kBpSeq, 0.1)}},
      // One spelling, two options: P= of the MODEL (NLAG=) and P= of GARCH=.
      {"SameSpellingOtherOptions", false, "model y = x1 / p=2 garch=(p=1 q=1) bds=(z=r) runs=(z=sr)", {},
       {Number(k::ModelSlot::kNlagSingle, 2), Number(k::ModelSlot::kGarchPSingle, 1)}},
      {"FlagThenItsValue", false, "model y = x1 / lagdep lagdep=x2 godfrey gf=3 noint noint", {},
       {Text(k::ModelSlot::kLagdepName, "x2"), Number(k::ModelSlot::kGodfrey, 3)}},
      {"OptionOfProcAndOfModel", false, "proc kestrel data=a maxiter=10; model y = x1 / maxiter=20", {},
       {Number(k::ModelSlot::kMaxiter, 20)}},
      // CLASS continues the PROC record: each CLASS statement adds its variables.
      {"ClassStatementsContinueProc", false, "class c; class g", {}, {Codes(k::ProcSlot::kClass, {6, 7})}},
      {"MerlinLagTerms", true, "model y = x1(4,2) x2(3) / nlag=2", {},
       {Codes(m::ModelSlot::kLagTerms, {1, 2}), Number(m::ModelSlot::kNlagSingle, 2)}},
      {"MerlinRestrictEquations", true, "restrict x1 = 0, x2 = intercept", {},
       {Codes(m::RestrictSlot::kTerms, {-1, 2, -4, -1, -3, -5, -1, 3, -4, -1, 0, -5})}},
  };
}
// clang-format on

class RepeatedOptionTest : public ParserTest, public ::testing::WithParamInterface<RepeatCase> {
 protected:
  std::vector<std::string> Warnings() {
    std::vector<std::string> warnings;
    for (const LogEntry& entry : session_.current_step()->log) {
      if (entry.level == LogLevel::Warning) warnings.push_back(entry.text);
    }
    return warnings;
  }
};

TEST_P(RepeatedOptionTest, TheLogTellsARepeatAndTheLaterValueHolds) {
  const RepeatCase& c = GetParam();
  const bool is_proc = c.statements.rfind("proc", 0) == 0;
  const std::string proc = c.merlin ? "proc merlin data=a; " : "proc kestrel data=a; ";
  const std::string program = (is_proc ? "" : proc) + c.statements + ";";
  const int errors = c.merlin ? ParseMerlin(program) : ParseKestrel(program);
  EXPECT_EQ(errors, 0);
  for (const std::string& e : Errors()) ADD_FAILURE() << e;

  const std::vector<std::string> warnings = Warnings();
  ASSERT_EQ(warnings.size(), c.warnings.size()) << (warnings.empty() ? "no warning" : warnings.front());
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
  }
  auto records = Records();
  ASSERT_FALSE(records.empty());
  const nuv::ParsedStatement& s = *records.back();
  for (const OptionExpectation& e : c.expectations) {
    SCOPED_TRACE("expectation: " + e.what);
    e.check(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, RepeatedOptionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RepeatCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace nuvhost::testing
