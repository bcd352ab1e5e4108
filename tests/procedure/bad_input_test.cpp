// What a user sees for input the procedures cannot use: for each bad input
// the first ERROR line of the log, word for word, the step's completion code
// and the exit code nuv ends with. And files as spreadsheets, R and pandas
// write them (quoted numbers, byte-order mark, CRLF, NA, trailing empty
// lines) fit exactly as the plain file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;

// Data files of the cases: the plain data set and its bad relatives.
const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files = {
      {"d.csv", "y,x,c,g\n1,2,a,1\n2,3,b,2\n3,5,a,1\n4,4,b,2\n5,7,a,1\n6,6,b,2\n"},
      {"ragged.csv", "y,x\n1,2\n2\n3,5\n"},
      {"empty.csv", ""},
      {"header.csv", "y,x\n"},
      {"header_by.csv", "y,x,g,c\n"},
      {"huge_response.csv",
       "y,x\n1.2e147,0.28\n-8.3e147,6.98\n2.7e148,-15.2\n-1.5e148,1.68\n-1.5e148,-0.16\n8.1e147,-1.19\n"
       "5.2e147,0.37\n-7.4e146,0.27\n"},
      {"infinite.csv", "y,x\n1,2\n2,inf\n3,5\n"},
      {"tiny_by_class.csv",
       "y,x,c\n1,1e-170,a\n2,2e-170,b\n3,1.5e-170,a\n4,3e-170,b\n5,2.5e-170,a\n6,1e-170,b\n"},
      // Enough rows for a GARCH(1,1) fit to reach its optimiser.
      {"forty.csv",
       "y,x\n-3.0,0\n5.1,4\n6.2,8\n1.8,1\n2.9,5\n4.0,9\n-0.4,2\n"
       "0.7,6\n8.8,10\n4.4,3\n5.5,7\n1.1,0\n2.2,4\n3.3,8\n-1.1,1\n"
       "7.0,5\n8.1,9\n3.7,2\n4.8,6\n5.9,10\n1.5,3\n2.6,7\n5.2,0\n"
       "6.3,4\n7.4,8\n3.0,1\n4.1,5\n5.2,9\n0.8,2\n8.9,6\n10.0,10\n"
       "5.6,3\n6.7,7\n2.3,0\n3.4,4\n4.5,8\n7.1,1\n8.2,5\n9.3,9\n"
       "4.9,2\n"},
      {"comma.csv", "y,x\n1,2\n2,\"1,5\"\n3,5\n"},
      {"unsorted.csv", "y,x,g\n1,2,2\n2,3,1\n3,5,2\n4,4,1\n"},
      {"latin1.csv", "y,x,name\n1,2,ok\n2,3,Z\xFCrich\n"},
  };
  return files;
}

struct BadInput {
  const char* name;
  const char* program;
  const char* error;  // the first ERROR line; "{dir}" stands for the library directory
  int completion;
  int exit_code;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const BadInput& test_case, std::ostream* out) { *out << test_case.name; }

class BadInputs : public testing_support::ProgramTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  BadInputs() : ProgramTest("bad_input") {
    for (const auto& [name, text] : Files()) std::ofstream(directory_ / name, std::ios::binary) << text;
  }
};

class BadInputsLog : public testing_support::ProgramTest {
 protected:
  BadInputsLog() : ProgramTest("bad_input_log") {
    for (const auto& [name, text] : Files()) std::ofstream(directory_ / name, std::ios::binary) << text;
  }
};

std::string Expanded(std::string text, const std::string& directory) {
  const std::string placeholder = "{dir}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), directory);
  }
  return text;
}

// Once the equations that leave no feasible point are named, the
// optimiser's "The start point cannot be made feasible" adds nothing: the
// log has the one explanation.
TEST_F(BadInputsLog, RestrictionClashIsExplainedOnce) {
  for (const char* program :
       {"proc kestrel data=forty; model y = x / garch=(q=1,p=1);\n  restrict ARCH1 + ARCH0 = 0, ARCH0 = 0.5; "
        "run;",
        "proc kestrel data=forty; model y = x / garch=(q=1,p=1);\n  restrict ARCH1 + GARCH1 = -0.1; run;"}) {
    static_cast<void>(nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program)));
    const nuvhost::StepRecord& step = *host_.session.steps().back();
    int named = 0;
    for (const nuvhost::LogEntry& entry : step.log) {
      EXPECT_EQ(entry.text.find("cannot be made feasible"), std::string::npos) << program;
      named += entry.text.find("RESTRICT equation") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(named, 1) << program;
  }
}

TEST_P(BadInputs, GiveOneClearErrorLineAndTheirCodes) {
  const BadInput& c = GetParam();
  const nuvhost::RunOutcome outcome = nuvhost::RunProgram(*host_.host, host_.session,
                                                          nuvhost::ReadProgram(c.program));
  const nuvhost::StepRecord& step = *host_.session.steps().back();
  std::string first_error;
  for (const nuvhost::LogEntry& entry : step.log) {
    EXPECT_EQ(entry.text.find("no text in this host's catalogue"), std::string::npos) << entry.text;
    if (entry.level == nuvhost::LogLevel::Error && first_error.empty()) first_error = entry.text;
  }
  EXPECT_EQ(first_error, Expanded(c.error, directory_.string()));
  EXPECT_EQ(step.completion, c.completion);
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputs,
    ::testing::Values(
        BadInput{"UnknownModelVariable", "proc kestrel data=d; model y = x zz; run;",
                 "Line 1, MODEL statement: Variable zz is not in the input data set.", 2000, 2},
        // A missing semicolon before RUN makes RUN a variable of the MODEL
        // statement: the place to look is RUN's line.
        BadInput{
            "MissingSemicolonBeforeRun", "proc kestrel data=d;\n  model y = x\nrun;",
            "Line 3: Variable run is not in the input data set. RUN is a statement keyword, read here as "
            "a variable of the MODEL statement on line 2: a semicolon may be missing before RUN.",
            2000, 2},
        BadInput{"MerlinMissingSemicolonBeforeQuit", "proc merlin data=d;\n  model y = x\n  quit;",
                 "Line 3, column 3, MODEL statement: Variable quit is not in the data set WORK.D. QUIT is a "
                 "statement keyword, read here as a variable: a semicolon may be missing before QUIT.",
                 22, 2},
        BadInput{"UnknownDependentVariable", "proc kestrel data=d;\n  model zz = x; run;",
                 "Line 2, MODEL statement: The dependent variable zz is not in the input data set.", 2000, 2},
        BadInput{"TestOfNoParameter", "proc kestrel data=d; model y = x;\n  test x9 = 1; run;",
                 "Line 2, TEST statement: A restriction or test equation names x9, which is not a parameter "
                 "of the model.",
                 1012, 2},
        BadInput{"RestrictionOfNoParameter", "proc kestrel data=d; model y = x;\n  restrict x9 = 1; run;",
                 "Line 2, RESTRICT statement: A restriction or test equation names x9, which is not a "
                 "parameter of the model.",
                 1012, 2},
        // MERLIN's RESTRICT, TEST and OUTPUT errors name the statement's line.
        BadInput{
            "MerlinRestrictOfALaggedVariable",
            "proc merlin data=d; model y = x(2,1);\n  restrict x = 0; run;",
            "Line 2, RESTRICT statement: The RESTRICT statement names x, which has a distributed lag; its "
            "lag polynomial is restricted through the end restrictions only.",
            1012, 2},
        BadInput{"MerlinTestOfNoRegressor", "proc merlin data=d; model y = x;\n  test g = 0; run;",
                 "Line 2, TEST statement: The TEST statement names g, which is not a regressor of the model.",
                 1012, 2},
        BadInput{
            "MerlinTransformOfNoRegressor", "proc merlin data=d; model y = x;\n  output out=o p=p t=g; run;",
            "Line 2, OUTPUT statement: The TRANSFORM= variable g is not a variable of the model before the "
            "OUTPUT statement.",
            1012, 2},
        // A constant whose square leaves the range of the cross products.
        BadInput{"RestrictionConstantBeyondCrossProducts",
                 "proc kestrel data=d; model y = x;\n  restrict 2 * x = 1e300; run;",
                 "The cross products of the model and its RESTRICT equations overflow: RESTRICT equation 1 "
                 "sets the value 1e+300, beyond what they can hold; the model is not estimated.",
                 1012, 2},
        // The cross products hold, but the restricted fit's residuals
        // (near 1e300) do not: their sum of squares is infinite. The AR
        // estimation after it once searched for a shrink factor forever.
        BadInput{"RestrictedResidualsBeyondDouble",
                 "proc kestrel data=huge_response; model y = x / nlag=1;\n  restrict x = 1e300; run;",
                 "The cross products of the model and its RESTRICT equations overflow: RESTRICT equation 1 "
                 "sets the value 1e+300, beyond what they can hold; the model is not estimated.",
                 1012, 2},
        // Contradictory RESTRICT equations name the line of the second's
        // statement; the equation count runs over all RESTRICT equations,
        // those on the GARCH parameters too.
        BadInput{"ContradictoryRestrictionOnALaterLine",
                 "proc kestrel data=d; model y = x;\n  restrict x = 1;\n  restrict x = 2; run;",
                 "Line 3, RESTRICT statement: RESTRICT equation 2 contradicts the restrictions before it: "
                 "together they have no solution. The model is not estimated.",
                 1012, 2},
        BadInput{"ContradictionAfterAGarchRestriction",
                 "proc kestrel data=d; model y = x / garch=(q=1);\n  restrict arch1 = 0.1, x = 1;\n"
                 "  restrict x = 2; run;",
                 "Line 3, RESTRICT statement: RESTRICT equation 3 contradicts the restrictions before it: "
                 "together they have no solution. The model is not estimated.",
                 1012, 2},
        // The likelihood takes a relation on one parameter as its bound:
        // a lower bound above an upper one was fitted on the upper bound,
        // the lower one broken, with completion code 0.
        BadInput{"CrossingBoundsOfAGarchParameter",
                 "proc kestrel data=d; model y = x / garch=(q=1);\n  restrict arch1 >= 0.5;\n"
                 "  restrict arch1 <= 0.2; run;",
                 "Line 3, RESTRICT statement: RESTRICT equation 2 contradicts the restrictions before it: "
                 "together they have no solution. The model is not estimated.",
                 1012, 2},
        // Equations that fix a parameter beyond the model's own bound
        // (ARCH1 >= 0) left only "The start point cannot be made
        // feasible", which names neither equation nor bound.
        BadInput{
            "RestrictionsFixAGarchParameterBeyondItsBound",
            "proc kestrel data=forty; model y = x / garch=(q=1,p=1);\n  restrict ARCH1 + ARCH0 = 0, ARCH0 = "
            "0.5; run;",
            "Line 2, RESTRICT statement: RESTRICT equation 2, with the equations before it, fixes ARCH1 at "
            "-0.5, which is below its bound 0 in this model: together they leave no feasible point, and the "
            "model cannot be estimated under them.",
            1012, 2},
        // Equations that fix no single parameter but a combination the
        // bounds cannot reach (ARCH1, GARCH1 >= 0), or that leave the
        // model's own rows (the IGARCH sum, the stationarity row) no point:
        // "The start point cannot be made feasible" was all the log said.
        BadInput{
            "RestrictionFixesACombinationTheBoundsCannotReach",
            "proc kestrel data=forty; model y = x / garch=(q=1,p=1);\n  restrict ARCH1 + GARCH1 = -0.1; run;",
            "Line 2, RESTRICT statement: RESTRICT equation 1, with the equations before it, fixes ARCH1 + "
            "GARCH1 at -0.1, which the bounds of this model (ARCH1 >= 0, GARCH1 >= 0) keep at or above 0: "
            "together they leave no feasible point, and the model cannot be estimated under them.",
            1012, 2},
        BadInput{
            "RestrictionAgainstTheIntegratedSum",
            "proc kestrel data=forty; model y = x / garch=(q=1,p=1,type=integ);\n  restrict ARCH1 = 1.2; "
            "run;",
            "Line 2, RESTRICT statement: RESTRICT equation 1, with the equations before it, leaves no point "
            "within the bounds of this model (ARCH1 >= 1.05367e-08, GARCH1 >= 1.05367e-08) at which its own "
            "constraint ARCH1 + GARCH1 = 1 holds: together they leave no feasible point, and the model "
            "cannot be estimated under them.",
            1012, 2},
        BadInput{
            "RestrictionsAgainstTheStationarityRow",
            "proc kestrel data=forty; model y = x / garch=(q=1,p=1,type=stationary);\n"
            "  restrict ARCH1 = 0.7, GARCH1 = 0.5; run;",
            "Line 2, RESTRICT statement: RESTRICT equation 2, with the equations before it, leaves no point "
            "within the bounds of this model (ARCH1 >= 0, GARCH1 >= 0) at which its own constraint ARCH1 + "
            "GARCH1 <= 1 holds: together they leave no feasible point, and the model cannot be estimated "
            "under them.",
            1012, 2},
        BadInput{"MerlinContradictoryRestrictionOnALaterLine",
                 "proc merlin data=d; model y = x;\n  restrict x = 1;\n  restrict x = 2; run;",
                 "Line 3, RESTRICT statement: RESTRICT equation 2 contradicts the restrictions before it: "
                 "together they have no solution. The model is not estimated.",
                 1012, 2},
        // x near 1e-170 squares below the range of double: the column of x
        // within a CLASS level is named as its estimates row shows it.
        BadInput{
            "UnderflowOfAClassLevelColumn", "proc kestrel data=tiny_by_class; class c; model y = x*c; run;",
            "The values of x_c_a (c=a) are so small that their squares fall below the range of double "
            "precision; the model is not estimated. Rescale the variable (multiply it by a power of 10).",
            112, 2},
        BadInput{"UnknownClassVariable", "proc kestrel data=d; class qq; model y = x; run;",
                 "Line 1, column 28, CLASS statement: Variable qq is not in the data set WORK.D.", 22, 2},
        BadInput{"UnknownByVariable", "proc kestrel data=d; by qq; model y = x; run;",
                 "Line 1, column 25, BY statement: Variable qq is not in the data set WORK.D.", 22, 2},
        BadInput{
            "CharacterDependentVariable", "proc kestrel data=d; model c = x; run;",
            "Line 1, MODEL statement: The dependent variable c is a character variable; it must be numeric. "
            "WORK.D (d.csv) holds 'a' for c on line 2, which is not a number.",
            108, 2},
        BadInput{"CharacterRegressor", "proc kestrel data=d; model y = x c; run;",
                 "Line 1, MODEL statement: Variable c is a character variable; it must be numeric here. "
                 "WORK.D (d.csv) holds 'a' for c on line 2, which is not a number.",
                 2000, 2},
        BadInput{"ColumnOfInfText", "proc kestrel data=infinite; model y = x; run;",
                 "Line 1, MODEL statement: Variable x is a character variable; it must be numeric here. "
                 "WORK.INFINITE (infinite.csv) holds 'inf' for x on line 3, which is not a number.",
                 2000, 2},
        BadInput{"DecimalCommaInQuotes", "proc merlin data=comma; model y = x; run;",
                 "Line 1, MODEL statement: Variable x is a character variable; it must be numeric here. "
                 "WORK.COMMA (comma.csv) holds '1,5' for x on line 3, which is not a number.",
                 108, 2},
        BadInput{
            "MerlinCharacterDependentVariable", "proc merlin data=d; model c = x; run;",
            "Line 1, MODEL statement: The dependent variable c is a character variable; it must be numeric. "
            "WORK.D (d.csv) holds 'a' for c on line 2, which is not a number.",
            108, 2},
        BadInput{"RaggedRow", "proc kestrel data=ragged; model y = x; run;",
                 "Line 1, column 19, PROC KESTREL statement: the data set WORK.RAGGED cannot be read: "
                 "{dir}/ragged.csv, line 3, column 2: "
                 "the row has 1 value but the header names 2 variables",
                 22, 2},
        BadInput{
            "NotUtf8", "proc kestrel data=latin1; model y = x; run;",
            "Line 1, column 19, PROC KESTREL statement: the data set WORK.LATIN1 cannot be read: "
            "{dir}/latin1.csv, line 3, column 3: "
            "the value is not UTF-8 text (byte 0xFC at position 2 of the value); save the file with UTF-8 "
            "encoding",
            22, 2},
        BadInput{"EmptyFile", "proc kestrel data=empty; model y = x; run;",
                 "Line 1, column 19, PROC KESTREL statement: the data set WORK.EMPTY cannot be read: "
                 "{dir}/empty.csv "
                 "is empty: the first line "
                 "must name the variables, separated by commas",
                 22, 2},
        BadInput{"HeaderOnly", "proc kestrel data=header; model y = x; run;",
                 "PROCEDURE KESTREL ended with completion code 112.", 112, 2},
        // Read by BY groups the same file has no group, and ends alike.
        BadInput{"HeaderOnlyByGroups", "proc kestrel data=header_by; by g; model y = x; run;",
                 "PROCEDURE KESTREL ended with completion code 112.", 112, 2},
        BadInput{"MerlinHeaderOnlyByGroups", "proc merlin data=header_by; by g; model y = x; run;",
                 "PROCEDURE MERLIN ended with completion code 112.", 112, 2},
        BadInput{"ByVariableNotSorted", "proc kestrel data=unsorted; by g; model y = x; run;",
                 "Line 1, column 29, BY statement: the data set WORK.UNSORTED is not sorted in ascending "
                 "order of the BY "
                 "variable g: "
                 "observation 2 (file line 3) has g = 1 after g = 2 in observation 1 (file line 2) (sort the "
                 "data set "
                 "or add NOTSORTED to the BY statement)",
                 22, 2},
        // A whole number the procedure reads as an int must lie in int's
        // range, whatever the option's own bounds; one error per value.
        BadInput{"ChowPointBeyondInt", "proc kestrel data=d; model y = x / chow=(3 3000000000); run;",
                 "Line 1, column 44, MODEL statement: The value 3000000000 of CHOW= is out of range: a whole "
                 "number must lie between -2147483648 and 2147483647.",
                 22, 2},
        BadInput{
            "PchowPointBeyondInt", "proc kestrel data=d; model y = x / pchow=3000000000; run;",
            "Line 1, column 42, MODEL statement: The value 3000000000 of PCHOW= is out of range: a whole "
            "number must lie between -2147483648 and 2147483647.",
            22, 2},
        BadInput{"MerlinDwBeyondInt", "proc merlin data=d; model y = x / dw=3000000000; run;",
                 "Line 1, column 38, MODEL statement: The value 3000000000 of DW= is out of range: a whole "
                 "number must lie between -2147483648 and 2147483647.",
                 22, 2},
        // Within a distributed lag the error names the field, not the
        // statement's "=".
        BadInput{
            "MerlinLagLengthBeyondInt", "proc merlin data=d; model y = x(3000000000); run;",
            "Line 1, column 33, MODEL statement: The lag length 3000000000 of the distributed lag x(...) is "
            "out of range: a whole number must lie between -2147483648 and 2147483647.",
            22, 2},
        BadInput{"MerlinDegreeBeyondInt", "proc merlin data=d; model y = x(3,3000000000); run;",
                 "Line 1, column 35, MODEL statement: The degree 3000000000 of the distributed lag x(...) is "
                 "out of range: a whole number must lie between -2147483648 and 2147483647.",
                 22, 2},
        BadInput{
            "BreakPointThreadsAboveTheLargest", "proc kestrel data=d; model y = x / bp=(nthreads=2000); run;",
            "Line 1, column 49, MODEL statement: The value 2000 of NTHREADS= is out of range: it must lie "
            "between 0 and 1024.",
            22, 2},
        // Lags and parameters the six rows cannot support are refused before
        // the autoregressive or GARCH passes.
        BadInput{
            "ArLagsTheRowsCannotSupport", "proc kestrel data=d; model y = x / nlag=2; run;",
            "NLAG=2 asks more than the 6 rows of the model can support: 4 parameters would be left 4 rows "
            "once the lags have started; the model with autoregressive or GARCH errors is not estimated.",
            112, 2},
        BadInput{"ArchOrderTheRowsCannotSupport", "proc kestrel data=d; model y = x / garch=(q=2); run;",
                 "GARCH Q=2 asks more than the 6 rows of the model can support: 5 parameters would be left 4 "
                 "rows once the lags have started; the model with autoregressive or GARCH errors is not "
                 "estimated.",
                 112, 2},
        BadInput{"OutestIntoUndefinedLibrary", "proc kestrel data=d outest=nolib.est; model y = x; run;",
                 "Line 1, column 28, PROC KESTREL statement: the library NOLIB is not defined (define it "
                 "with LIBNAME "
                 "or --lib NOLIB=DIR)",
                 22, 2}),
    [](const ::testing::TestParamInfo<BadInput>& case_info) { return std::string(case_info.param.name); });

// The header-only file is not an error of the file: the procedure says,
// once, that no observation is usable, with BY variables (when the file has
// no group to say it for) as without them.
TEST_F(BadInputs, HeaderOnlySaysNoObservationIsUsable) {
  for (const char* program :
       {"proc kestrel data=header; model y = x; run;", "proc kestrel data=header_by; by g; model y = x; run;",
        "proc kestrel data=header_by; by g; class c; model y = x c; run;",
        "proc merlin data=header; model y = x; run;",
        "proc merlin data=header_by; by g; model y = x; run;"}) {
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    int said = 0;
    for (const nuvhost::LogEntry& entry : host_.session.steps().back()->log) {
      if (entry.level == nuvhost::LogLevel::Warning &&
          entry.text == "No observations are usable for the model; it is not estimated.")
        ++said;
    }
    EXPECT_EQ(said, 1) << program;
  }
}

// A data set that cannot be read is the one error of a MERLIN step whose
// MODEL has distributed lags: the terms, whose variables could not be looked
// up, do not add an error that blames their place in the statement.
TEST_F(BadInputs, UnreadableDataSetIsTheOnlyErrorBeforeTheStepEnds) {
  for (const char* data : {"empty", "ragged"}) {
    nuvhost::RunProgram(
        *host_.host, host_.session,
        nuvhost::ReadProgram(std::string("proc merlin data=") + data + "; model y = x(2,1) x(3); run;"));
    std::vector<std::string> errors;
    for (const nuvhost::LogEntry& entry : host_.session.steps().back()->log) {
      if (entry.level == nuvhost::LogLevel::Error) errors.push_back(entry.text);
    }
    ASSERT_EQ(errors.size(), 2u) << data << ": " << (errors.empty() ? "" : errors.back());
    EXPECT_NE(errors[0].find("cannot be read"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("ended with completion code"), std::string::npos) << errors[1];
  }
}

// A header-only file read by BY groups has no group: the CLASS variables'
// levels are those of no rows, and the step ends as it does without CLASS
// variables, with no error about the reader's state (the one error line is
// the step's completion code, as for any step that estimates nothing).
TEST_F(BadInputs, HeaderOnlyWithByGroupsEndsAsWithoutClassVariables) {
  std::vector<int> completions;
  for (const char* program : {"proc kestrel data=header_by; by g; model y = x; run;",
                              "proc kestrel data=header_by; by g; class c; model y = x c; run;"}) {
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    const nuvhost::StepRecord& step = *host_.session.steps().back();
    for (const nuvhost::LogEntry& entry : step.log) {
      if (entry.text.starts_with("PROCEDURE KESTREL ended with completion code")) continue;
      EXPECT_NE(entry.level, nuvhost::LogLevel::Error) << program << ": " << entry.text;
    }
    completions.push_back(step.completion);
  }
  EXPECT_EQ(completions[1], completions[0]);
}

// A lag statement before the first MODEL statement is ignored with a
// warning, whichever of its spellings opens it.
TEST_F(BadInputs, EveryLagSpellingBeforeTheFirstModelIsIgnoredWithAWarning) {
  for (const char* lag :
       {"lag x[1]", "zlag x[1]", "xlagvar x(2)", "slag x[1]", "clagstmt x[1]", "laglist 1"}) {
    nuvhost::RunProgram(
        *host_.host, host_.session,
        nuvhost::ReadProgram(std::string("proc kestrel data=d; ") + lag + "; model y = x / noprint; run;"));
    const nuvhost::StepRecord& step = *host_.session.steps().back();
    int warnings = 0;
    for (const nuvhost::LogEntry& entry : step.log) {
      if (entry.text == "The lag statement before the first MODEL statement is ignored.") ++warnings;
    }
    EXPECT_EQ(warnings, 1) << lag;
    EXPECT_EQ(step.completion, 0) << lag;
  }
}

struct FileForm {
  const char* name;
  const char* text;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const FileForm& test_case, std::ostream* out) { *out << test_case.name; }

// y = 1 + 2 x + e with small residuals, written in several ways.
constexpr const char* kPlain = "y,x\n3.1,1\n4.9,2\n7.2,3\n8.8,4\n11.1,5\n.,6\n";

class FileForms : public testing_support::ProgramTest, public ::testing::WithParamInterface<FileForm> {
 protected:
  FileForms() : ProgramTest("file_forms") {}

  std::vector<double> Estimates(const std::string& member) {
    const auto& step = Run("proc kestrel data=" + member + "; model y = x; run;");
    EXPECT_EQ(step.completion, 0);
    std::vector<double> values;
    for (const auto* table : Named(step, "ParameterEstimates")) {
      for (const auto& row : table->rows) values.push_back(row[Column(*table, "Estimate")].number);
    }
    return values;
  }
};

TEST_P(FileForms, FitExactlyAsThePlainFile) {
  std::ofstream(directory_ / "plain.csv", std::ios::binary) << kPlain;
  std::ofstream(directory_ / "form.csv", std::ios::binary) << GetParam().text;
  const std::vector<double> plain = Estimates("plain");
  ASSERT_EQ(plain.size(), 2u);
  // Least squares through the five complete rows, worked by hand: xbar 3,
  // ybar 7.02, Sxx 10, Sxy 19.9, so slope 1.99 and intercept 1.05.
  EXPECT_NEAR(plain[1], 1.99, 1e-12);
  EXPECT_NEAR(plain[0], 1.05, 1e-12);
  EXPECT_EQ(Estimates("form"), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileForms,
    ::testing::Values(
        FileForm{"QuotedValues",
                 "\"y\",\"x\"\n\"3.1\",\"1\"\n\"4.9\",\"2\"\n\"7.2\",\"3\"\n\"8.8\",\"4\"\n"
                 "\"11.1\",\"5\"\n\"\",\"6\"\n"},
        FileForm{"ByteOrderMarkAndCrlf",
                 "\xEF\xBB\xBF"
                 "y,x\r\n3.1,1\r\n4.9,2\r\n7.2,3\r\n8.8,4\r\n11.1,5\r\n.,6\r\n"},
        FileForm{"NaSpellingsAndBlanks", "y,x\nNaN, 7\n 3.1 ,1\n4.9,2\n7.2 ,3\n8.8,4\n11.1,5\nNA,6\nnan,8\n"},
        FileForm{"TrailingEmptyLines", "y,x\n3.1,1\n4.9,2\n7.2,3\n8.8,4\n11.1,5\n.,6\n\n\r\n\n"}),
    [](const ::testing::TestParamInfo<FileForm>& case_info) { return std::string(case_info.param.name); });

// A distributed lag's degree corrected by MERLIN is said with the line of
// its MODEL statement: with several statements, the one that was corrected.
TEST_F(BadInputs, DegreeCorrectionsNameTheLineOfTheirModelStatement) {
  nuvhost::RunProgram(
      *host_.host, host_.session,
      nuvhost::ReadProgram("proc merlin data=d;\n  model y = x(2,1) / noprint;\n"
                           "  model y = x(2,5) / noprint;\n  model y = x(3,1,2) / noprint;\nrun;"));
  std::vector<std::string> warnings;
  for (const nuvhost::LogEntry& entry : host_.session.steps().back()->log) {
    if (entry.level == nuvhost::LogLevel::Warning && !entry.text.starts_with("PROCEDURE MERLIN ended"))
      warnings.push_back(entry.text);
  }
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Line 3, MODEL statement: The degree 5 is above the lag length 2; the degree is set to "
                "the lag length.",
                "Line 4, MODEL statement: The minimum degree 2 is above the degree 1; the two are "
                "exchanged."}));
}

}  // namespace
