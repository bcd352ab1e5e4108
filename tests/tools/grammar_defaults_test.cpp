// Option defaults written in the statement grammars (<slot NAME=n default=v>):
// the generator carries them into the option-names header without touching
// the parser tables; every default of the two grammars reaches the compiled
// tables the code reads; and a statement that leaves an option unset is
// completed with the grammar's value. The oracle throughout is the grammar
// file itself, read with the generator's reader and its numbers parsed here
// with strtod.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/statement_pass/statement_pass.h"
#include "procedure/step_features.h"
#include "procedure/table_columns/significance_levels.h"
#include "support/statement_builder.h"
#include "support/test_host.h"
#include "tools/grammar/grammar_expander.h"
#include "tools/grammar/grammar_options.h"
#include "tools/grammar/grammar_reader.h"
#include "tools/grammar/grammar_tables.h"

namespace {

using grammargen::OptionNames;

grammargen::ExpandedGrammar ExpandedDefaultsGrammar(const std::string& text) {
  static int counter = 0;
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("defaults_" + std::to_string(::getpid()) + "_" +
                                      std::to_string(counter++) + ".grammar");
  std::ofstream(path) << text;
  grammargen::ExpandedGrammar grammar = grammargen::ExpandGrammar(grammargen::ReadGrammar(path.string()));
  std::filesystem::remove(path);
  return grammar;
}

// A MODEL statement with a plain default, a context's default beside it, a
// default written on one of two spellings of one option, a named value as
// the default of its slot, and an option without a default.
const char* const kDefaultsGrammar = R"(
start: statements "$$$" ;
statements: statement statements | ;
statement: proc_statement ENDJB | model_statement ENDJB ;
proc_statement: "P" <start_chain> <statement 50> <end> ;
model_statement: "MODEL" <statement 200> model_option* <end> ;
model_option:
    "CONVERGE" <slot CONVERGE=9 default=0.001 default(ENGINE)=1e-5> NBR
  | "MAXITER" <slot MAXITER=7 default=50> INT
  | "MAXIT" <slot MAXITER=7> INT
  | "DW" <slot DW=12> INT
  | "ML" <set METHOD=48 ML=3 default>
  | "ULS" <set METHOD=48 ULS=2>
  ;
)";

TEST(GrammarDefaults, ReachTheHeaderOncePerOptionAndContext) {
  const grammargen::ExpandedGrammar grammar = ExpandedDefaultsGrammar(kDefaultsGrammar);
  const OptionNames names = grammargen::CollectOptionNames(grammar, "defaults.grammar");
  const grammargen::StatementOptions& model = names.at("Model");
  using ByContext = std::map<std::string, std::string>;
  EXPECT_EQ(model.defaults,
            (std::map<std::string, ByContext>{{"CONVERGE", ByContext{{"", "0.001"}, {"ENGINE", "1e-5"}}},
                                              {"MAXITER", ByContext{{"", "50"}}},
                                              {"METHOD", ByContext{{"", "ML"}}}}));
  EXPECT_TRUE(names.at("Proc").defaults.empty());

  const std::string header = grammargen::OptionNamesHeader(names, "defaults.grammar", "defaults_options");
  for (const char* expected : {"namespace model_default {\n"
                               "inline constexpr double kConverge = 0.001;  // CONVERGE=\n"
                               "inline constexpr double kConvergeEngine = 1e-5;  // CONVERGE= (ENGINE)\n"
                               "inline constexpr std::int32_t kMaxiter = 50;  // MAXITER=\n"
                               "inline constexpr ModelMethod kMethod = ModelMethod::kMl;  // METHOD=\n"
                               "}  // namespace model_default\n",
                               "inline constexpr GrammarDefault<ModelSlot> kModelDefaults[] = {\n"
                               "    {ModelSlot::kConverge, \"\", 0.001},\n"
                               "    {ModelSlot::kConverge, \"ENGINE\", 1e-5},\n"
                               "    {ModelSlot::kMaxiter, \"\", 50},\n"
                               "    {ModelSlot::kMethod, \"\", 3},\n"
                               "};\n"}) {
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\nin:\n" << header;
  }
  // A record without defaults has neither namespace nor table; DW has none.
  EXPECT_EQ(header.find("proc_default"), std::string::npos);
  EXPECT_EQ(header.find("kProcDefaults"), std::string::npos);
  EXPECT_EQ(header.find("{ModelSlot::kDw,"), std::string::npos);
}

// A default written inside a template is the default of each option the
// template is used for, by the option's own name: a named value by its
// number, a number as written.
TEST(GrammarDefaults, ATemplatesDefaultBelongsToEachOptionItIsUsedFor) {
  const grammargen::ExpandedGrammar grammar = ExpandedDefaultsGrammar(R"(
start: statements "$$$" ;
statements: statement statements | ;
statement: proc_statement ENDJB | model_statement ENDJB ;
proc_statement: "P" <start_chain> <statement 50> <end> ;
model_statement: "MODEL" <statement 200> model_option* <end> ;
model_option:
    "BPKERNEL" kernel(BP_KERNEL=79) | "HACKERNEL" kernel(HAC_KERNEL=91)
  | "BPC" width(BP_C=87) | "HACC" width(HAC_C=94) ;
kernel(%slot): "QS" <set %slot QS=4 default> | "PARZEN" <set %slot PARZEN=2> ;
width(%c): <slot %c default=12.0> NBR ;
)");
  const OptionNames names = grammargen::CollectOptionNames(grammar, "template.grammar");
  using ByContext = std::map<std::string, std::string>;
  EXPECT_EQ(names.at("Model").defaults,
            (std::map<std::string, ByContext>{{"BP_C", ByContext{{"", "12.0"}}},
                                              {"BP_KERNEL", ByContext{{"", "QS"}}},
                                              {"HAC_C", ByContext{{"", "12.0"}}},
                                              {"HAC_KERNEL", ByContext{{"", "QS"}}}}));
  const std::string header = grammargen::OptionNamesHeader(names, "template.grammar", "template_options");
  for (const char* expected :
       {"inline constexpr double kBpC = 12.0;  // BP_C=\n",
        "inline constexpr ModelBpKernel kBpKernel = ModelBpKernel::kQs;  // BP_KERNEL=\n",
        "inline constexpr double kHacC = 12.0;  // HAC_C=\n",
        "inline constexpr ModelHacKernel kHacKernel = ModelHacKernel::kQs;  // HAC_KERNEL=\n",
        "    {ModelSlot::kBpKernel, \"\", 4},\n", "    {ModelSlot::kHacC, \"\", 12.0},\n"}) {
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\nin:\n" << header;
  }
}

// Defaults are for the code only: the host parser's tables of a grammar are
// the same with and without them.
TEST(GrammarDefaults, LeaveTheParserTablesAsTheyAre) {
  std::string plain = kDefaultsGrammar;
  for (const std::string written : {" default=0.001 default(ENGINE)=1e-5", " default=50", " default>"}) {
    plain.erase(plain.find(written), written.size() - (written.back() == '>' ? 1 : 0));
  }
  ASSERT_EQ(plain.find("default"), std::string::npos);
  const grammargen::GrammarTablesOut with = grammargen::BuildTables(ExpandedDefaultsGrammar(kDefaultsGrammar),
                                                                    "a");
  const grammargen::GrammarTablesOut without = grammargen::BuildTables(ExpandedDefaultsGrammar(plain), "b");
  EXPECT_EQ(with.keywords, without.keywords);
  EXPECT_EQ(with.t1, without.t1);
  EXPECT_EQ(with.t2, without.t2);
  EXPECT_EQ(with.t3, without.t3);
  EXPECT_EQ(with.t4, without.t4);
  EXPECT_EQ(with.t5, without.t5);
  EXPECT_EQ(with.t6, without.t6);
  EXPECT_EQ(with.t7, without.t7);
  EXPECT_EQ(with.t8, without.t8);
  EXPECT_EQ(with.t9, without.t9);
  EXPECT_EQ(with.t10, without.t10);
  EXPECT_EQ(with.t11, without.t11);
  EXPECT_EQ(with.t12, without.t12);
  EXPECT_EQ(with.t13, without.t13);
  EXPECT_EQ(with.t14, without.t14);
  EXPECT_EQ(with.t15, without.t15);
}

OptionNames NamesOfShippedGrammar(const char* file) {
  const std::string path = std::string(KESTREL_SOURCE_DIR) + "/procedure/grammar/" + file;
  return grammargen::CollectOptionNames(grammargen::ExpandGrammar(grammargen::ReadGrammar(path)), path);
}

double GrammarNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << text;
  return value;
}

// Every default a record of the grammar file writes is in the compiled
// table of that record, with its slot number, context and value, and the
// table holds nothing else.
template <typename Slot, std::size_t N>
void ExpectCompiledTable(const OptionNames& names, const char* record,
                         const kestrel::GrammarDefault<Slot> (&table)[N]) {
  SCOPED_TRACE(record);
  const grammargen::StatementOptions& options = names.at(record);
  std::size_t written = 0;
  for (const auto& [slot, by_context] : options.defaults) {
    for (const auto& [context, value] : by_context) {
      ++written;
      bool found = false;
      // A named value stands for its number in the slot.
      const auto values = options.values.find(slot);
      const bool named = values != options.values.end() && values->second.count(value) != 0;
      const double expected = named ? values->second.at(value) : GrammarNumber(value);
      for (const kestrel::GrammarDefault<Slot>& entry : table) {
        if (kestrel::OptionNumber(entry.slot) != options.slots.at(slot) || context != entry.context) continue;
        found = true;
        EXPECT_EQ(entry.value, expected) << slot << " " << context;
      }
      EXPECT_TRUE(found) << slot << " " << context;
    }
  }
  EXPECT_EQ(written, N);
}

TEST(GrammarDefaults, EveryGrammarDefaultReachesTheCompiledTables) {
  const OptionNames kestrel_grammar = NamesOfShippedGrammar("kestrel.grammar");
  const OptionNames merlin_grammar = NamesOfShippedGrammar("merlin.grammar");
  ExpectCompiledTable(kestrel_grammar, "Proc", kestrel::kestrel_options::kProcDefaults);
  ExpectCompiledTable(kestrel_grammar, "Model", kestrel::kestrel_options::kModelDefaults);
  ExpectCompiledTable(kestrel_grammar, "Output", kestrel::kestrel_options::kOutputDefaults);
  ExpectCompiledTable(merlin_grammar, "Proc", kestrel::merlin_options::kProcDefaults);
  ExpectCompiledTable(merlin_grammar, "Model", kestrel::merlin_options::kModelDefaults);
  ExpectCompiledTable(merlin_grammar, "Output", kestrel::merlin_options::kOutputDefaults);
  // No other record of either grammar writes a default (a new one needs its
  // table checked here).
  for (const OptionNames* names : {&kestrel_grammar, &merlin_grammar}) {
    for (const auto& [record, options] : *names) {
      if (record != "Proc" && record != "Model" && record != "Output") {
        EXPECT_TRUE(options.defaults.empty()) << record;
      }
    }
  }
}

// A MODEL statement that leaves SLSTAY=, NSIMUL=, SEED=, LSMETHOD= and the
// keyword-valued options (TYPE=, UPDATE=, MEAN=, STARTUP=, DIST=, COVEST=)
// unset, a PROC statement without INMEMCUT=, and an
// OUTPUT statement without ALPHACLM=, ALPHACLI= or ALPHACSM=, are completed
// with the values the grammar file writes. (MAXITER=, CONVERGE= and
// SINGULAR= of a MODEL come from its PROC statement first; the statement
// pass test ModelOptionsCompletedFromProc shows that; NSIMUL= and SEED= are
// also checked there against their documented values.)
TEST(GrammarDefaults, UnsetOptionsTakeTheGrammarsValue) {
  using kestrel::kestrel_options::ModelSlot;
  using kestrel::kestrel_options::OutputSlot;
  const OptionNames kestrel_grammar = NamesOfShippedGrammar("kestrel.grammar");
  auto grammar_default = [&kestrel_grammar](const char* record, const char* slot) {
    return GrammarNumber(kestrel_grammar.at(record).defaults.at(slot).at(""));
  };
  testing_support::StatementBuilder proc("PROC");
  testing_support::StatementBuilder model("MODEL");
  kestrel::FillModelOptionDefaults(*model.get(), *proc.get(), 0);
  const nuv::ParsedStatement& m = *model.get();
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kSlstay), grammar_default("Model", "SLSTAY"));
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kNsimul), grammar_default("Model", "NSIMUL"));
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kSeed), grammar_default("Model", "SEED"));
  EXPECT_EQ(kestrel::SlotNumber(m, ModelSlot::kLsmethod), grammar_default("Model", "LSMETHOD"));
  for (const auto& [name, slot] :
       {std::pair{"GARCH_TYPE", ModelSlot::kGarchType}, std::pair{"UPDATE", ModelSlot::kUpdate},
        std::pair{"GARCH_MEAN_FORM", ModelSlot::kGarchMeanForm}, std::pair{"STARTUP", ModelSlot::kStartup},
        std::pair{"DIST", ModelSlot::kDist}, std::pair{"COVEST", ModelSlot::kCovest}}) {
    const grammargen::StatementOptions& options = kestrel_grammar.at("Model");
    EXPECT_EQ(kestrel::SlotNumber(m, slot), options.values.at(name).at(options.defaults.at(name).at("")))
        << name;
  }
  EXPECT_EQ(kestrel::InMemoryLimit(*proc.get()), grammar_default("Proc", "INMEMCUT"));

  testing_support::StatementBuilder output("OUTPUT");
  EXPECT_EQ(kestrel::GetAlphaClm(*output.get()), grammar_default("Output", "ALPHACLM"));
  EXPECT_EQ(kestrel::GetAlphaCli(*output.get()), grammar_default("Output", "ALPHACLI"));
  EXPECT_EQ(kestrel::GetAlphaCsm(*output.get()), grammar_default("Output", "ALPHACSM"));
  // A value the statement gives wins over the default.
  testing_support::StatementBuilder given("OUTPUT");
  given.Value(OutputSlot::kAlphaclm, 0.1);
  EXPECT_EQ(kestrel::GetAlphaClm(*given.get()), 0.1);
}

// A MODEL statement that asks for the BDS, rank von Neumann, runs, turning
// point, break-point, KPSS and Godfrey tests, the HAC covariance and the
// ARCH-in-mean term without giving any of their settings decodes to the
// values the grammar file writes for them (a named value by its number).
TEST(GrammarDefaults, UnsetTestSettingsDecodeToTheGrammarsValue) {
  using kestrel::kestrel_options::ModelBit;
  using kestrel::kestrel_options::ModelSlot;
  const OptionNames kestrel_grammar = NamesOfShippedGrammar("kestrel.grammar");
  const grammargen::StatementOptions& options = kestrel_grammar.at("Model");
  auto grammar_default = [&options](const std::string& slot) {
    const std::string& value = options.defaults.at(slot).at("");
    const auto values = options.values.find(slot);
    const bool named = values != options.values.end() && values->second.count(value) != 0;
    return named ? static_cast<double>(values->second.at(value)) : GrammarNumber(value);
  };
  testing_support::TestHost host;
  // MERLIN counts its regressors from the statement, so no design is needed.
  kestrel::RunState run{};
  run.mode = kestrel::ProcedureMode::Merlin;
  testing_support::StatementBuilder model("MODEL");
  model.Bit(ModelBit::kBds)
      .Bit(ModelBit::kVnrrank)
      .Bit(ModelBit::kRuns)
      .Bit(ModelBit::kTp)
      .Bit(ModelBit::kBp)
      .Bit(ModelBit::kKpss)
      .Bit(ModelBit::kGodfrey)
      .Bit(ModelBit::kGarchMean)
      .Value(ModelSlot::kCovest, kestrel::OptionValue(kestrel::kestrel_options::ModelCovest::kHac));
  kestrel::DecodeModelSettings(run, model.get());
  const kestrel::ModelSettings& m = run.settings;
  const std::pair<const char*, double> decoded[] = {
      {"BDS_M", m.bds_limit},
      {"BDS_D", m.bds_distance},
      {"BDS_PVALUE", m.bds_pvalue_method},
      {"BDS_Z", m.bds_series},
      {"VNRRANK_PVALUE", m.vnr_pvalue_method},
      {"VNRRANK_Z", m.vnr_series},
      {"RUNS_Z", m.runs_series},
      {"TP_Z", m.tp_series},
      {"BP_M", m.bp_m},
      {"BP_P", m.bp_p},
      {"BP_EPS", m.bp_eps},
      {"BP_PRINTEST", m.bp_printest},
      {"BP_SEQ", m.bp_seq_level},
      {"BP_KERNEL", m.bp_hac_kernel},
      {"BP_KERNELLB", m.bp_kernel_lb},
      {"BP_BANDWIDTH", m.bp_bandwidth},
      {"BP_C", m.bp_c},
      {"BP_GAMMA", m.bp_gamma},
      {"BP_RATE", m.bp_rate},
      {"BP_CONSTANT", m.bp_constant},
      {"COVEST_KERNEL", run.hac_kernel},
      {"COVEST_KERNELLB", run.hac_kernel_lb},
      {"COVEST_BANDWIDTH", run.hac_bandwidth},
      {"COVEST_C", run.hac_c},
      {"COVEST_GAMMA", run.hac_gamma},
      {"COVEST_RATE", run.hac_rate},
      {"COVEST_CONSTANT", run.hac_constant},
      {"KPSS_KERNEL", m.kpss_kernel},
      // The Newey-West kernel takes Schwert's method, whose lag defaults.
      {"KPSS_LAG", m.kpss_lag},
      {"GODFREY", m.godfrey_order},
      {"GARCH_MEAN_FORM", m.arch_m_form},
  };
  for (const auto& [slot, value] : decoded) EXPECT_EQ(value, grammar_default(slot)) << slot;
  EXPECT_EQ(m.kpss_bandwidth_method, options.values.at("KPSS_METHOD").at("SCHW"));
}

}  // namespace
