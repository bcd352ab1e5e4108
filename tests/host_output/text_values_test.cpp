// The text-value services reached through the module's call stubs, whose
// variable arguments pass through the service root unchanged.
#include <gtest/gtest.h>

#include "host/core/catalogue.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"
#include "output_fixture.h"

namespace ozr_test {
namespace {

using TextValuesTest = OutputStepTest;

// Looks the handle up in the service's own table. An unknown handle gives a marker text, so it
// cannot pass for a value that is really empty, which the plain-text test expects for "".
std::string TextOf(void* handle) {
  const nuvhost::ozr::TextValue* value = nuvhost::ozr::OutputServices::Get().texts().Find(handle);
  return value != nullptr ? value->value.text : std::string("<not a text value>");
}

TEST_F(TextValuesTest, PlainTextTakesALengthOrATerminator) {
  // The length wins over the terminator: 4 + 8 + 10 = 22 characters end just before XYZ. A length
  // of -1 in the next case reads up to the terminator.
  EXPECT_EQ(TextOf(kestrel::HostOutputText("fyn.kestrel.FitSummaryXYZ", 22)), "fyn.kestrel.FitSummary");
  EXPECT_EQ(TextOf(kestrel::HostOutputText("CorrGraph", -1)), "CorrGraph");
  EXPECT_EQ(TextOf(kestrel::HostOutputText("")), "");
}

TEST_F(TextValuesTest, PrintfFollowsTheHostsConventions) {
  struct Case {
    void* handle;
    const char* expected;
  };
  const char* kernel = "QSxx";  // only the first two characters belong to the argument
  const char* form = "SCHW and more";
  void* inner = kestrel::HostOutputText("328/8071 text");
  // Where the host differs from C printf: in %2s and %*s the number is a length to read, not a
  // minimum width, so %*s with 4 and GradTest gives Grad. %k inserts another text value by its
  // handle, and the unknown %q is copied as it stands.
  const Case cases[] = {
      {kestrel::HostOutputTextPrintf("Model%d", 3), "Model3"},
      {kestrel::HostOutputTextPrintf("Iteration%i", 12), "Iteration12"},
      {kestrel::HostOutputTextPrintf("Hubo.NLP.%*s", 4, "GradTest"), "Hubo.NLP.Grad"},
      {kestrel::HostOutputTextPrintf("KERNEL=%2s, %4s=%i", kernel, form, 12), "KERNEL=QS, SCHW=12"},
      {kestrel::HostOutputTextPrintf("%k %k", inner, inner), "328/8071 text 328/8071 text"},
      {kestrel::HostOutputTextPrintf("%s is %5.2f%%", "rate", 2.5), "rate is  2.50%"},
      {kestrel::HostOutputTextPrintf("FYN.%s.Graphics.FitPlot", "Kestrel"), "FYN.Kestrel.Graphics.FitPlot"},
      {kestrel::HostOutputTextPrintf("%ld|%x|%c", 1234567890123L, 255u, 'Z'), "1234567890123|ff|Z"},
      {kestrel::HostOutputTextPrintf("100%% and %q"), "100% and %q"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.handle), c.expected);
}

TEST_F(TextValuesTest, CatalogueTextsRememberTheirNumber) {
  void* plain = kestrel::HostOutputTextFromMessage(0, 1);
  EXPECT_EQ(TextOf(plain), nuvhost::FormatMessageNoArgs(0, 1));
  const nuvhost::ozr::TextValue* value = nuvhost::ozr::OutputServices::Get().texts().Find(plain);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->value.group, 0);
  EXPECT_EQ(value->value.number, 1);
  // With arguments: the catalogue formats them ('%s' takes a length and a text).
  void* with_args = kestrel::HostOutputTextFromMessageArgs(328, 358, 2, "y1xx");
  // The arguments 2 and "y1xx" form one text of length 2, so y1 must appear and y1xx must not.
  EXPECT_NE(TextOf(with_args).find("y1"), std::string::npos);
  EXPECT_EQ(TextOf(with_args).find("y1xx"), std::string::npos);
}

TEST_F(TextValuesTest, TextValuesAreFreedWhenTheStepEnds) {
  void* text = kestrel::HostOutputText("kept until the step ends");
  EXPECT_EQ(TextOf(text), "kept until the step ends");
  EndStep();
  // After the step has ended the handle serves only as a lookup key; the text behind it is gone.
  EXPECT_EQ(nuvhost::ozr::OutputServices::Get().texts().Find(text), nullptr);
  EXPECT_EQ(nuvhost::ozr::OutputServices::Get().texts().size(), 0u);
}

TEST_F(TextValuesTest, OutputOpenNeedsASlotAndAStep) {
  EXPECT_EQ(kestrel::HostOutputOpen(nullptr, nullptr, nullptr), nuvhost::ozr_status::kBadAttributes);
  EndStep();
  void* out = nullptr;
  // A slot is given this time, so the refusal comes from the ended step, and the slot must stay
  // null.
  EXPECT_EQ(kestrel::HostOutputOpen(&out, nullptr, nullptr), nuvhost::ozr_status::kNoSession);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace ozr_test
