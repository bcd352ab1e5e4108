// The grammar's TYPE= alternatives of the variance processes are made from
// their descriptions: the text the generator puts in place of the marker is
// the one the grammar held written out (the keywords in its order, each
// with its process's value), and a marker left open is refused.
#include "tools/grammar/process_alternatives.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/grammar/grammar_reader.h"

namespace {

// The alternatives as kestrel.grammar wrote them before they were made from
// the descriptions.
constexpr const char* kWrittenAlternatives =
    "\"QGARCH\" <set GARCH_TYPE=22 QGARCH=7> | \"QUADR\" <set GARCH_TYPE=22 QGARCH=7> | "
    "\"QUADRATIC\" <set GARCH_TYPE=22 QGARCH=7> | "
    "\"TGARCH\" <set GARCH_TYPE=22 TGARCH=8> | \"THRES\" <set GARCH_TYPE=22 TGARCH=8> | "
    "\"THRESHOLD\" <set GARCH_TYPE=22 TGARCH=8> | \"GJR\" <set GARCH_TYPE=22 TGARCH=8> | "
    "\"GJRGARCH\" <set GARCH_TYPE=22 TGARCH=8> | "
    "\"PGARCH\" <set GARCH_TYPE=22 PGARCH=9> | \"POWER\" <set GARCH_TYPE=22 PGARCH=9> | "
    "\"EXP\" <set GARCH_TYPE=22 EGARCH=10> | \"EGARCH\" <set GARCH_TYPE=22 EGARCH=10> | "
    "\"EXPON\" <set GARCH_TYPE=22 EGARCH=10>";

TEST(VarianceProcessAlternatives, AreTheKeywordsTheGrammarWrote) {
  EXPECT_EQ(grammargen::VarianceProcessAlternatives("GARCH_TYPE=22"), kWrittenAlternatives);
}

TEST(VarianceProcessAlternatives, MarkerIsReplacedInPlace) {
  const std::string text =
      "garch_type:\n    \"NC$\" <set GARCH_TYPE=22 NELSONCAO=6>\n"
      "  | {variance_processes GARCH_TYPE=22}\n  ;\n";
  const std::string expected = std::string("garch_type:\n    \"NC$\" <set GARCH_TYPE=22 NELSONCAO=6>\n  | ") +
                               kWrittenAlternatives + "\n  ;\n";
  EXPECT_EQ(grammargen::SpliceVarianceProcesses(text, "t.grammar"), expected);
  // A grammar without the marker is read as written.
  EXPECT_EQ(grammargen::SpliceVarianceProcesses("a: \"X\" ;\n", "t.grammar"), "a: \"X\" ;\n");
}

TEST(VarianceProcessAlternatives, MarkerLeftOpenIsRefused) {
  EXPECT_THROW(grammargen::SpliceVarianceProcesses("a: \"X\" | {variance_processes T=1\n ;\n", "t.grammar"),
               grammargen::GrammarError);
}

}  // namespace
