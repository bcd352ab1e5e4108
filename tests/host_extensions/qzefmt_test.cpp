// Extension qzefmt: formatted values by the handles the host opens for a
// variable's format, checked against strings written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/datasets/format_services.h"
#include "host/extensions/registry.h"
#include "interface/data_set.h"
#include "interface/format_extension.h"
#include "interface/missing_values.h"

namespace {

// The attributes point at the caller's format string instead of copying it, so the string must
// outlive them; the tests pass literals. An empty name with width 0 describes a variable without a
// format. Fields not set here stay zero.
nuv::VariableAttributes Numeric(const char* format, int width, int decimals) {
  nuv::VariableAttributes v{};
  v.type = nuv::kVariableNumeric;
  v.length = 8;
  v.raw_value_length = 8;
  v.format_name = format;
  v.format_name_length = static_cast<std::uint16_t>(std::string(format).size());
  v.format_width = static_cast<std::uint16_t>(width);
  v.format_decimals = static_cast<std::uint16_t>(decimals);
  return v;
}

// A format_width of 0 means no format, given as an empty name of length 0; a positive width
// selects the "$" format.
nuv::VariableAttributes Character(int length, int format_width) {
  nuv::VariableAttributes v{};
  v.type = nuv::kVariableCharacter;
  v.length = length;
  v.raw_value_length = length;
  v.format_name = format_width > 0 ? "$" : "";
  v.format_name_length = format_width > 0 ? 1 : 0;
  v.format_width = static_cast<std::uint16_t>(format_width);
  return v;
}

// Each test gets a fresh extension and an engine made from it, with the encoding set before
// anything is formatted. Tests obtain handles through Open and pass them to Format or FormatText,
// which both end in Run.
class FormatEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    extension_ = reinterpret_cast<nuv::FormatExtension*>(nuvhost::LoadExtension("qzefmt"));
    ASSERT_NE(extension_, nullptr);
    engine_ = extension_->create_engine(extension_);
    ASSERT_NE(engine_, nullptr);
    // Static storage keeps the name alive after SetUp returns.
    static char encoding[] = "UTF-8";
    ASSERT_EQ(engine_->set_encoding(engine_, encoding), 0);
  }
  void TearDown() override {
    // Teardown undoes the setup in reverse: handles, then the engine, then the extension it came
    // from. GoogleTest also runs it after a fatal failure in SetUp, hence the null checks.
    for (void* handle : handles_) nuvhost::CloseVariableFormat(handle);
    if (engine_ != nullptr) engine_->release(engine_);
    if (extension_ != nullptr) extension_->release(extension_);
  }

  // The fixture keeps the handle and closes it in TearDown, so a test must not close it itself.
  const void* Open(const nuv::VariableAttributes& variable) {
    handles_.push_back(nuvhost::OpenVariableFormat(variable));
    return handles_.back();
  }

  // The formatted text, or "status <hex>" when the engine refused.
  std::string Format(const void* handle, double number, int width, int decimals = 0) {
    nuv::FormatRequest request{};
    request.kind = nuv::kFormatNumeric;
    request.number = number;
    request.width = width;
    request.decimals = decimals;
    return Run(handle, request);
  }
  std::string FormatText(const void* handle, const std::string& text, int width) {
    nuv::FormatRequest request{};
    request.kind = nuv::kFormatCharacter;
    // The request borrows the text, which stays alive until Run has returned. The length is passed
    // beside it, so an empty string is a valid value.
    request.text = text.data();
    request.length = static_cast<std::int32_t>(text.size());
    request.width = width;
    return Run(handle, request);
  }
  std::string Run(const void* handle, const nuv::FormatRequest& request) {
    // The buffer's 64 bytes are also the limit that the test of width 100 runs into.
    char out[64];
    std::int64_t length = -1;
    const std::uint32_t status = engine_->format(engine_, handle, &request, out, sizeof out, &length);
    if (status != nuv::kFormatDone) return "status " + std::to_string(status);
    // The text is taken by the reported length, with no reliance on a terminating zero.
    return std::string(out, static_cast<std::size_t>(length));
  }

  nuv::FormatExtension* extension_ = nullptr;
  nuv::FormatEngine* engine_ = nullptr;
  std::vector<void*> handles_;
};

TEST_F(FormatEngineTest, NumberWithoutFormatIsRightAlignedShortestText) {
  const void* handle = Open(Numeric("", 0, 0));
  EXPECT_EQ(Format(handle, 3.5, 12), "         3.5");
  EXPECT_EQ(Format(handle, -20, 12), "         -20");
  // Twelve columns hold "0." and ten digits, so the width decides how many digits of 1/3 appear.
  EXPECT_EQ(Format(handle, 1.0 / 3.0, 12), "0.3333333333");
  EXPECT_EQ(Format(handle, nuv::kOrdinaryMissing, 12), "           .");
  EXPECT_EQ(Format(handle, nuv::MissingValue('A'), 4), "   A");
}

TEST_F(FormatEngineTest, FixedFormatRoundsToItsDecimals) {
  const void* handle = Open(Numeric("", 8, 2));
  EXPECT_EQ(Format(handle, 3.14159, 8, 2), "    3.14");
  // The half goes away from zero: -0.005 becomes -0.01, not -0.00.
  EXPECT_EQ(Format(handle, -0.005, 8, 2), "   -0.01");
  EXPECT_EQ(Format(handle, 12, 8, 2), "   12.00");
}

TEST_F(FormatEngineTest, BestFormatKeepsTheDigitsThatFit) {
  const void* handle = Open(Numeric("BEST", 6, 0));
  // The format's 0 decimals do not round the value: 12.5 keeps its fraction because it fits in six
  // columns.
  EXPECT_EQ(Format(handle, 12.5, 6), "  12.5");
  EXPECT_EQ(Format(handle, 0.125, 6), " 0.125");
}

TEST_F(FormatEngineTest, CharacterValuesAreLeftAlignedPaddedOrCut) {
  EXPECT_EQ(FormatText(Open(Character(6, 0)), "ab", 6), "ab    ");
  // The format width, 5, is shorter than the variable's length, 8, so the text is cut to five
  // characters.
  EXPECT_EQ(FormatText(Open(Character(8, 5)), "abcdefg", 5), "abcde");
  EXPECT_EQ(FormatText(Open(Character(4, 0)), "", 4), "    ");
}

TEST_F(FormatEngineTest, RefusesWhatItCannotServe) {
  const void* handle = Open(Numeric("", 0, 0));
  EXPECT_EQ(Format(nullptr, 1, 12), "status " + std::to_string(nuv::kFormatBadHandle));
  EXPECT_EQ(Format(handle, 1, 0), "status " + std::to_string(nuv::kFormatBadRequest));
  EXPECT_EQ(Format(handle, 1, 100), "status " + std::to_string(nuv::kFormatNoRoom));
  nuv::FormatRequest unknown{};
  unknown.kind = 7;
  // The width is a valid one, which leaves the kind as the reason for the refusal.
  unknown.width = 4;
  EXPECT_EQ(Run(handle, unknown), "status " + std::to_string(nuv::kFormatBadRequest));
}

TEST_F(FormatEngineTest, NeedsNoTranscodingInAUtf8Session) {
  EXPECT_EQ(engine_->transcoding(engine_, Open(Character(3, 0))), 0u);
}

}  // namespace
