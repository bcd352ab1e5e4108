// The option names of the statement grammars: every bit and slot an action
// sets is named, one name stands for one number per statement record, and
// the two grammars agree on the numbers of the options they share (the
// module reads MERLIN statements by the KESTREL names where they coincide).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tools/grammar/grammar_expander.h"
#include "tools/grammar/grammar_options.h"
#include "tools/grammar/grammar_reader.h"

namespace {

using grammargen::OptionNames;

// A grammar source written to a file of its own, read, expanded and named.
class GrammarFile {
 public:
  explicit GrammarFile(const std::string& text) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("options_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".grammar");
    std::ofstream(path_) << text;
  }
  ~GrammarFile() { std::filesystem::remove(path_); }
  OptionNames Names() const {
    const grammargen::GrammarSource source = grammargen::ReadGrammar(path_.string());
    return grammargen::CollectOptionNames(grammargen::ExpandGrammar(source), path_.string());
  }
  std::string Error() const {
    try {
      Names();
    } catch (const grammargen::GrammarError& e) {
      return e.what();
    }
    return "";
  }

 private:
  std::filesystem::path path_;
};

// A PROC statement, a MODEL statement whose NLAG= order is passed through a
// template, and a BY statement that continues the PROC record.
const char* const kSmallGrammar = R"(
start: statements "$$$" ;
statements: statement statements | ;
statement: proc_statement ENDJB | model_statement ENDJB | by_statement ENDJB ;
proc_statement: "P" <start_chain> <statement 50> [ "DATA" <slot DATA=6> INT ] <end> ;
model_statement: "MODEL" <statement 200> model_option* <end> ;
model_option:
    "NOINT" <bit NOINT=2>
  | "MAXITER" <slot MAXITER=7> INT
  | "NLAG" order(NLAG=8)
  | "ML" <set METHOD=48 ML=3>
  | "ULS" <set METHOD=48 ULS=2>
  ;
order(%slot): <slot %slot> INT ;
by_statement: "BY" <continue_proc> <list BY=0 3> NAMEX ;
)";

TEST(GrammarOptions, NamesCollectedPerStatementRecord) {
  const OptionNames names = GrammarFile(kSmallGrammar).Names();
  ASSERT_EQ(names.size(), 2u);
  const grammargen::StatementOptions& model = names.at("Model");
  EXPECT_EQ(model.bits, (std::map<std::string, int>{{"NOINT", 2}}));
  EXPECT_EQ(model.slots, (std::map<std::string, int>{{"MAXITER", 7}, {"METHOD", 48}, {"NLAG", 8}}));
  EXPECT_EQ(model.values.at("METHOD"), (std::map<std::string, int>{{"ML", 3}, {"ULS", 2}}));
  // BY continues the PROC record, so its list is a PROC slot.
  const grammargen::StatementOptions& proc = names.at("Proc");
  EXPECT_TRUE(proc.bits.empty());
  EXPECT_EQ(proc.slots, (std::map<std::string, int>{{"BY", 0}, {"DATA", 6}}));
}

TEST(GrammarOptions, HeaderHoldsTypedEnumsAndTheirMarkers) {
  const std::string header = grammargen::OptionNamesHeader(GrammarFile(kSmallGrammar).Names(),
                                                           "small.grammar", "small_options");
  for (const char* expected :
       {"namespace small_options {", "enum class ModelBit : int {\n  kNoint = 2,  // NOINT\n};",
        "enum class ModelSlot : int {\n  kMaxiter = 7,  // MAXITER\n  kNlag = 8,  // NLAG\n  kMethod = 48,  "
        "// METHOD\n};",
        "enum class ProcSlot : int {\n  kBy = 0,  // BY\n  kData = 6,  // DATA\n};",
        "enum class ModelMethod : int {\n  kUls = 2,  // ULS\n  kMl = 3,  // ML\n};",
        "inline constexpr bool kIsOptionValueName<small_options::ModelMethod> = true;",
        "inline constexpr bool kIsOptionBitName<small_options::ModelBit> = true;",
        "inline constexpr bool kIsOptionSlotName<small_options::ProcSlot> = true;"}) {
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\nin:\n" << header;
  }
  // A record without bits has no bit enum.
  EXPECT_EQ(header.find("ProcBit"), std::string::npos);
}

// The keywords that open each record: the one before <statement>, without
// the $ of a hidden spelling, or every first keyword of a keyword rule; the
// record that starts the chain is the PROC statement.
TEST(GrammarOptions, OpeningKeywordsNameEachRecord) {
  const char* const grammar = R"(
start: statements "$$$" ;
statements: statement statements | ;
statement: proc_statement ENDJB | lag_statement ENDJB | out_statement ENDJB ;
proc_statement: "P$" <start_chain> <statement 50> <end> ;
lag_statement: lag_keyword <statement 1> NAMEX <end> ;
lag_keyword: "LAG" | "ZLAG" <set KIND=3 Z=1> ;
out_statement: "OUT$" <statement 5> <slot DATA=1> NAMEX <end> ;
)";
  const OptionNames names = GrammarFile(grammar).Names();
  EXPECT_EQ(names.at("Proc").keywords, (std::set<std::string>{"PROC"}));
  EXPECT_EQ(names.at("Lag").keywords, (std::set<std::string>{"LAG", "ZLAG"}));
  EXPECT_EQ(names.at("Out").keywords, (std::set<std::string>{"OUT"}));
  const std::string header = grammargen::OptionNamesHeader(names, "small.grammar", "small_options");
  EXPECT_NE(header.find("{\"ZLAG\", StatementKind::kLag},"), std::string::npos) << header;
}

struct BadGrammar {
  const char* name;
  const char* model_option;  // replaces the MODEL options of the small grammar
  const char* message;       // part of the error
};
void PrintTo(const BadGrammar& grammar, std::ostream* out) { *out << grammar.name; }

class GrammarOptionErrors : public ::testing::TestWithParam<BadGrammar> {};

TEST_P(GrammarOptionErrors, FailTheBuild) {
  std::string text = kSmallGrammar;
  const std::string::size_type from = text.find("model_option:");
  const std::string::size_type to = text.find(";", from);
  text.replace(from, to - from + 1, GetParam().model_option);
  const std::string error = GrammarFile(text).Error();
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Grammars, GrammarOptionErrors,
    ::testing::Values(
        BadGrammar{"UnnamedBit", R"(model_option: "NOINT" <bit 2> ;)",
                   "the option bit 2 of a Model statement has no name (write NAME=2)"},
        BadGrammar{"UnnamedTemplateArgument", R"(model_option: "NLAG" order(8) ;)",
                   "the option slot 8 of a Model statement has no name"},
        BadGrammar{"OneNameTwoNumbers",
                   R"(model_option: "MAXITER" <slot MAXITER=7> INT | "MAXIT" <slot MAXITER=8> INT ;)",
                   "option slot MAXITER of a Model statement is both"},
        BadGrammar{"TemplateNamedTwice", R"(model_option: "NLAG" order(NLAG=8) | "P" order(P=8) ;)",
                   "order(8) is used with different option names"},
        BadGrammar{"OneValueNameTwoValues",
                   R"(model_option: "ML" <set METHOD=48 ML=3> | "MLE" <set METHOD=48 ML=4> ;)",
                   "value ML of option slot METHOD of a Model statement is both"},
        BadGrammar{"LowerCaseName", R"(model_option: "NOINT" <bit noint=2> ;)", "bad option name 'noint'"},
        BadGrammar{
            "OneOptionTwoDefaults",
            R"(model_option: "MAXITER" <slot MAXITER=7 default=50> INT | "MAXIT" <slot MAXITER=7 default=40> INT ;)",
            "the default of option slot MAXITER of a Model statement is both"},
        BadGrammar{
            "OneContextTwoDefaults",
            R"(model_option: "C" <slot C=9 default(ENGINE)=1e-5> INT | "CV" <slot C=9 default(ENGINE)=1e-6> INT ;)",
            "the default (ENGINE) of option slot C of a Model statement is both"},
        BadGrammar{"DefaultOnABit", R"(model_option: "NOINT" <bit NOINT=2 default=1> ;)",
                   "a default belongs on a <slot> action"},
        BadGrammar{"DefaultNotANumber", R"(model_option: "MAXITER" <slot MAXITER=7 default=fifty> INT ;)",
                   "bad default value 'fifty'"},
        BadGrammar{"BareDefaultOnASlot", R"(model_option: "MAXITER" <slot MAXITER=7 default> INT ;)",
                   "a bare default belongs on a <set> action"},
        BadGrammar{"DefaultContextInLowerCase", R"(model_option: "C" <slot C=9 default(engine)=1> INT ;)",
                   "bad default context 'engine'"}),
    [](const ::testing::TestParamInfo<BadGrammar>& case_info) { return std::string(case_info.param.name); });

TEST(GrammarOptions, AliasesShareANumber) {
  std::string text = kSmallGrammar;
  text.replace(text.find("\"NOINT\" <bit NOINT=2>"), std::string("\"NOINT\" <bit NOINT=2>").size(),
               "\"NOINT\" <bit NOINT=2> | \"NOCONST\" <bit NOCONST=2>");
  const OptionNames names = GrammarFile(text).Names();
  EXPECT_EQ(names.at("Model").bits, (std::map<std::string, int>{{"NOCONST", 2}, {"NOINT", 2}}));
}

// The module reads PROC, MODEL, OUTPUT and LAGLIST statements of both
// procedures by the KESTREL names where the options coincide: every name the
// two grammars share in these records must have the same number in both.
// (TEST and RESTRICT records differ: each procedure reads its own.)
TEST(GrammarOptions, KestrelAndMerlinAgreeOnSharedNames) {
  const std::string dir = std::string(KESTREL_SOURCE_DIR) + "/procedure/grammar/";
  auto names_of = [](const std::string& path) {
    const grammargen::GrammarSource source = grammargen::ReadGrammar(path);
    return grammargen::CollectOptionNames(grammargen::ExpandGrammar(source), path);
  };
  const OptionNames kestrel = names_of(dir + "kestrel.grammar");
  const OptionNames merlin = names_of(dir + "merlin.grammar");
  int shared = 0;
  for (const char* record : {"Proc", "Model", "Output", "Laglist"}) {
    const grammargen::StatementOptions& options = merlin.at(record);
    using Numbers = std::map<std::string, int> grammargen::StatementOptions::*;
    for (Numbers kinds : {&grammargen::StatementOptions::bits, &grammargen::StatementOptions::slots}) {
      for (const auto& [name, number] : options.*kinds) {
        const auto& other = kestrel.at(record).*kinds;
        auto it = other.find(name);
        if (it == other.end()) continue;
        ++shared;
        EXPECT_EQ(it->second, number) << record << " " << name;
      }
    }
  }
  EXPECT_GT(shared, 40);  // the common options of PROC and MODEL and the OUTPUT names
  // Spot checks against the statement records the host parser fills.
  EXPECT_EQ(kestrel.at("Model").slots.at("MAXITER"), 7);
  EXPECT_EQ(kestrel.at("Nloptions").slots.at("MAXITER"), 31);
  EXPECT_EQ(kestrel.at("Model").bits.at("GARCH_NOINT"), 22);
  EXPECT_EQ(kestrel.at("Hetero").bits.at("NOCONST"), 1);
  EXPECT_EQ(merlin.at("Model").slots.at("LAG_TERMS"), 17);
  // Named values: every spelling of a keyword writes the value of its name.
  EXPECT_EQ(kestrel.at("Model").values.at("GARCH_TYPE").at("EGARCH"), 10);
  EXPECT_EQ(kestrel.at("Model").values.at("COVEST").at("NEWEYWEST"), 187);
  EXPECT_EQ(kestrel.at("Model").values.at("BP_KERNEL").at("QS"), 4);  // through the hac_kernel template
}

}  // namespace
