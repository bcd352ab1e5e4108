// The pieces of rendering: the embedded templates, value formats and the
// JSON writer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/output/json_writer.h"
#include "host/output/listing.h"
#include "host/output/template_catalogue.h"
#include "host/output/value_format.h"
#include "interface/missing_values.h"
#include "json_reader.h"
#include "tests/support/private_directory.h"

namespace ozr_test {
namespace {

using nuvhost::OutputCell;
using nuvhost::ozr::FormatValue;
using nuvhost::ozr::TemplateCatalogue;

// Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string, not an error, so the caller has to check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Templates, EmbeddedTextIsTemplatesTxt) {
  const std::string file = ReadFile(std::string(KESTREL_SOURCE_DIR) + "/host/output/templates.txt");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(nuvhost::ozr::EmbeddedTemplateText(), file)
      << "the host does not hold templates.txt as it stands";
}

TEST(Templates, EveryTemplateTheModuleUsesIsDefined) {
  // Starts with a text so that the check for an empty error proves Parse clears it on success.
  std::string error = "unset";
  const TemplateCatalogue catalogue = TemplateCatalogue::Parse(nuvhost::ozr::EmbeddedTemplateText(), &error);
  EXPECT_EQ(error, "");
  const char* kestrel_tables[] = {"ADF",
                                  "ARCHTest",
                                  "ARCHTestAR",
                                  "ARParameterEstimates",
                                  "BackStep",
                                  "BDSTest",
                                  "BreakDatesSCBP",
                                  "CholeskyFactor",
                                  "ChowTest",
                                  "ClassLevels",
                                  "Coefficients",
                                  "ConvergenceStatus",
                                  "CorrB",
                                  "CorrGraph",
                                  "CovB",
                                  "DependenceEquations",
                                  "Dependent",
                                  "DWTest",
                                  "EngleGranger",
                                  "ERS",
                                  "ExpAutocorr",
                                  "FitSummary",
                                  "FitSummarySCBP",
                                  "FTest",
                                  "GammaInverse",
                                  "Godfrey",
                                  "InvXPX",
                                  "IterHistory",
                                  "KPSS",
                                  "LagDist",
                                  "MiscStat",
                                  "NgPerron",
                                  "ParameterEstimates",
                                  "ParameterEstimatesGivenAR",
                                  "ParameterEstimatesSCBP",
                                  "PartialAutoCorr",
                                  "PhilOul",
                                  "PhilPerron",
                                  "PreMSE",
                                  "ResetTest",
                                  "Restrict",
                                  "RunsTest",
                                  "SeqFSCBP",
                                  "SummaryDepVarCen",
                                  "SummaryNoIntercept",
                                  "SupFSCBP",
                                  "TestResults",
                                  "TurningPointTest",
                                  "UDmaxFSCBP",
                                  "VNRRankTest",
                                  "WaldTest",
                                  "WDmaxFSCBP",
                                  "XPX",
                                  "YWIterSSE"};
  // Each name is looked up under its full path, and EXPECT lets one run report every missing
  // template by name.
  for (const char* name : kestrel_tables) {
    EXPECT_NE(catalogue.Find(std::string("fyn.kestrel.") + name), nullptr) << name;
  }
  const char* optimiser_tables[] = {"DepBoundCons", "DepNonlinCon", "FiniteDiff",  "Grad",
                                    "GradTest",     "IterHist",     "IterStart",   "Lagrange",
                                    "LinCon",       "LinConDel",    "LinConSol",   "LinDepGradNonLin",
                                    "LinDepLinCon", "NonLinCons",   "OptStartRes", "ParameterEstimates",
                                    "ProjGrad",     "ResDistr",     "SymDif",      "SymDifRO"};
  // ParameterEstimates is in both lists; the path prefix keeps the two templates apart.
  for (const char* name : optimiser_tables) {
    EXPECT_NE(catalogue.Find(std::string("Hubo.NLP.") + name), nullptr) << name;
  }
  // Paths are matched without regard to case.
  const auto* chow = catalogue.Find("FYN.KESTREL.CHOWTEST");
  // Fatal, because the next lines dereference the pointer. The column is then found both as
  // "probf" and as "ProbF", so column names ignore case too.
  ASSERT_NE(chow, nullptr);
  ASSERT_NE(chow->Column("probf"), nullptr);
  EXPECT_EQ(chow->Column("ProbF")->format, "PVALUE6.4");
}

TEST(Templates, UnreadableLinesAreNamed) {
  std::string error;
  // A title needs an open template. The refusal leaves the catalogue empty and the error names the
  // line.
  EXPECT_EQ(TemplateCatalogue::Parse("title before any template\n", &error).size(), 0u);
  EXPECT_NE(error.find("line 1"), std::string::npos);
  EXPECT_EQ(TemplateCatalogue::Parse("template a\ncolumn | x\n", &error).size(), 0u);
  EXPECT_NE(error.find("line 2"), std::string::npos);
  // "a" and "A" are one path when case is ignored, so the second definition is a duplicate and the
  // text is rejected.
  EXPECT_EQ(TemplateCatalogue::Parse("template a\ntemplate A\n", &error).size(), 0u);
  // Comment and blank lines are skipped, leaving one template. The error still holds text from the
  // parses above, so this also shows that a good parse empties it.
  EXPECT_EQ(TemplateCatalogue::Parse("# only a comment\n\ntemplate a\ntitle T\n", &error).size(), 1u);
  EXPECT_EQ(error, "");
}

TEST(ValueFormats, WidthsDecimalsAndFormatNames) {
  struct Case {
    double value;
    nuvhost::ozr::ValueFormat format;
    const char* expected;
  };
  // The first two format fields are width and decimals, the third a format name used with both at
  // -1. Results are not padded: 3.0 in width 6 is just "3". Width still limits the digits:
  // 72.62163529 fills exactly ten characters as "72.6216353", and 123456789012 fits eight only as
  // "1.23e+11". With PVALUE6.4, 0.00001234 lies below the smallest four-decimal step and becomes
  // "<.0001", while PVALUE6. without decimals still shows four.
  const Case cases[] = {
      {2.3456789, {10, 4, ""}, "2.3457"},
      {3.0, {6, 0, ""}, "3"},
      {1234.5678, {10, 99, ""}, "1234.5678"},
      {72.62163529, {10, 98, ""}, "72.6216353"},
      {123456789012.0, {8, 99, ""}, "1.23e+11"},
      {0.0812345, {-1, -1, "PVALUE6.4"}, "0.0812"},
      {0.00001234, {-1, -1, "PVALUE6.4"}, "<.0001"},
      {0.5, {-1, -1, "PVALUE6."}, "0.5000"},
      {-0.1234567, {-1, -1, "F10.3"}, "-0.123"},
      {1.0, {-1, -1, "BEST4."}, "1"},
      {0.0, {8, 98, ""}, "0"},
      {std::numeric_limits<double>::infinity(), {8, 2, ""}, "Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatValue(OutputCell::FromDouble(c.value), c.format), c.expected) << c.value;
  }
}

TEST(ValueFormats, MissingValuesInBothTagForms) {
  struct Case {
    std::uint64_t bits;
    const char* expected;
  };
  // The tag is the third byte from the top. 0x41 is the letter A itself, while 0xBD is the
  // complement of 0x42, the letter B, and 0xB2 that of 0x4D, the letter M. The two forms do not
  // collide for letters, since a letter's code has its top bit clear and a complement has it set.
  // Every pattern here is a NaN, so only the tag tells the cases apart.
  const Case cases[] = {
      {0xFFFFD10000000000ull, "."},   // ordinary
      {0xFFFF410000000000ull, ".A"},  // tag = letter (interface form)
      {0xFFFF5F0000000000ull, "._"},
      {0xFFFFBD0000000000ull, ".B"},  // tag = complement of the letter (result
                                      // tables)
      {0xFFFFB20000000000ull, ".M"},
      {0xFFFFB60000000000ull, ".I"},
      {0xFFFFD20000000000ull, "._"},
      {0xFFFF010000000000ull, "."},  // unknown tag reads as ordinary
  };
  for (const Case& c : cases) {
    // bit_cast keeps the pattern; an ordinary conversion would turn the integer into a large
    // finite number.
    EXPECT_EQ(FormatValue(OutputCell::FromDouble(std::bit_cast<double>(c.bits)), {}), c.expected);
  }
  // A NaN that is not a missing value is not taken for one.
  EXPECT_EQ(OutputCell::FromDouble(std::numeric_limits<double>::quiet_NaN()).kind, nuvhost::CellKind::Number);
}

TEST(JsonWriter, EscapesTextsAndNeverWritesBareNonFiniteNumbers) {
  nuvhost::ozr::JsonWriter json;
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the c of "ctl" is one. The final 0x7f needs no escape in JSON but must come back unchanged as
  // well.
  const std::string tricky = std::string(
                                 "quote\" back\\slash\nnew\ttab\x01"
                                 "ctl") +
                             '\x7f';
  json.BeginObject();
  json.Key("text");
  json.String(tricky);
  json.Key("numbers");
  json.BeginArray();
  json.Number(0.1);
  json.Number(-2.5e-300);
  json.Number(std::numeric_limits<double>::quiet_NaN());
  json.Number(-std::numeric_limits<double>::infinity());
  json.Integer(-42);
  json.EndArray();
  json.Key("empty");
  json.BeginObject();
  json.EndObject();
  json.EndObject();
  // A bare NaN in the array would be followed directly by a comma. The quoted form has a quote
  // mark there, so it does not match.
  EXPECT_EQ(json.text().find("NaN,"), std::string::npos);
  const JsonValue value = ParseJson(json.text());
  EXPECT_EQ(value["text"].string, tricky);
  // number_text holds the digits as written, so the notation is checked apart from the value.
  // Seventeen significant digits are enough to read any double back exactly, which the comparisons
  // with == below depend on.
  EXPECT_EQ(value["numbers"][0].number_text, "0.10000000000000001");  // 17 significant digits
  EXPECT_EQ(value["numbers"][0].number, 0.1);
  EXPECT_EQ(value["numbers"][1].number, -2.5e-300);
  // JSON has no literal for NaN or infinity, so each is written as an object whose "nonfinite"
  // member names it, sign included.
  EXPECT_EQ(value["numbers"][2]["nonfinite"].string, "NaN");
  EXPECT_EQ(value["numbers"][3]["nonfinite"].string, "-Infinity");
  EXPECT_EQ(value["numbers"][4].number_text, "-42");
  EXPECT_EQ(value["empty"].size(), 0u);
}

TEST(JsonWriter, SessionWithLogLinesAndNoOutput) {
  nuvhost::Session session;
  nuvhost::Session::SetCurrent(&session);
  session.BeginStep("merlin");
  // Whatever the log calls send to stderr is captured and dropped, which keeps it out of the test
  // run's own output.
  testing::internal::CaptureStderr();
  session.Log(nuvhost::LogLevel::Warning, "free text");
  session.Log(nuvhost::LogLevel::Note, "numbered", 328, 4);
  testing::internal::GetCapturedStderr();
  session.EndStep(4);
  nuvhost::Session::SetCurrent(nullptr);
  const testing_support::PrivateDirectory directory("session-json");
  const std::string path = (directory.path() / "ozr_session.json").string();
  std::string error;
  ASSERT_TRUE(nuvhost::WriteJson(session, path, &error)) << error;
  const JsonValue json = ParseJson(ReadFile(path));
  const JsonValue& step = json["steps"][0];
  // The step was begun as "merlin"; the JSON gives the name in capitals.
  EXPECT_EQ(step["procedure"].string, "MERLIN");
  EXPECT_EQ(step["completion"].number_text, "4");
  EXPECT_EQ(step["objects"].size(), 0u);
  EXPECT_EQ(step["log"][0]["level"].string, "WARNING");
  // A line logged without a message group and number has null for both, so a reader can tell it
  // from a numbered message.
  EXPECT_TRUE(step["log"][0]["group"].is_null());
  EXPECT_TRUE(step["log"][0]["number"].is_null());
  EXPECT_EQ(step["log"][1]["group"].number_text, "328");
  EXPECT_EQ(step["log"][1]["number"].number_text, "4");
  EXPECT_EQ(step["log"][1]["text"].string, "numbered");
  // A path whose directory does not exist must be reported through the return value and the error
  // text.
  EXPECT_FALSE(nuvhost::WriteJson(session, "/nonexistent-directory/x.json", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ozr_test

namespace {

// A template's {Name} stands for the object's template variable Name in a
// column heading as in a title: the lag-distribution graph column is headed
// by its scale.
TEST(Listing, ColumnHeadingTakesTheTemplateVariable) {
  // The item is built by hand, without a session. Its column has a name but is given no heading
  // here, so the heading has to come from the template found by template_path.
  nuvhost::OutputItem item;
  item.name = "LagDist";
  item.template_path = "fyn.kestrel.LagDist";
  nuvhost::ColumnDefinition graph;
  graph.name = "Graph";
  graph.type = 20;
  item.columns.push_back(graph);
  item.rows.push_back({nuvhost::OutputCell::FromText("|**  |")});
  item.variables.emplace_back("GraphHeader", nuvhost::OutputCell::FromText("-1.5      2.0"));
  const std::string listing = nuvhost::ozr::RenderItem(item);
  // The value must appear with its inner spaces intact, as they place the two ends of the scale.
  // The next check makes sure the placeholder itself is gone.
  EXPECT_NE(listing.find("-1.5      2.0"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("{GraphHeader}"), std::string::npos) << listing;
}

}  // namespace
