/*
 * Writes the output tables for restrictions and hypothesis tests: multipliers with their t values,
 * Wald tests, F tests and a combined list of results. Each writer follows the same path: declare
 * local cells, register them as columns, end the columns, bind the template, then refill the cells
 * and call Row for each line before Finish. Because the columns point at those cells, a cell keeps
 * its last value until it is overwritten, and the buffers must neither move nor be resized while
 * the table is open. A writer returns early when its table could not be created.
 */
#include "tables/hypothesis_tables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "distributions/probabilities.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/shown_multiplier.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// t of a multiplier whose standard error is 0: plus or minus infinity.
constexpr double kPlusInfinity = nuv::MissingValue('I');
constexpr double kMinusInfinity = nuv::MissingValue('M');
// The empty cells of the FTest table's denominator row.
constexpr double kEmptyCell = nuv::MissingValue('_');
constexpr std::int32_t kShortestRestrictionLabel = 12;
constexpr std::int32_t kLongestLabel = 256;
constexpr std::int32_t kTestCellLength = 32;
constexpr std::int32_t kMultiplierWidth = 9;
constexpr std::int32_t kHypothesisTValueWidth = 5;
constexpr std::int32_t kHypothesisTValueDecimals = 3;
constexpr std::int32_t kHypothesisStatisticWidth = 5;
constexpr std::int32_t kHypothesisStatisticDecimals = 2;
// Degrees of freedom shown for a restriction that was swept; a row that was not swept shows 0.
constexpr std::int32_t kHypothesisRestrictionDf = -1;

// Catalogue texts of the TEST tables (group 328).
// The TestResults template sizes its name columns from this.
constexpr std::int32_t kTestResultsNameLength = 15;

// "<label> Results", or "Test <number> Results" for a hypothesis without one.
void* HypothesisTableLabel(const std::string& label, std::int32_t number) {
  // The number is used only when the label is empty; otherwise the label is passed with its
  // explicit length.
  if (label.empty()) return CatalogueOutputText(messages::kNumberedTestTitle, number);
  return CatalogueOutputText(messages::kLabelledTestTitle,
                             MessageText{static_cast<int>(label.size()), label.c_str()});
}

// A catalogue text fetched by HostMessageText (empty when it failed).
struct FetchedText {
  const char* text = nullptr;
  int length = 0;
  // The fetch call is written as the argument of Get, so it has filled text and length by the time
  // this body reads them. The result is a copy, and a nonzero status, a null pointer or a length
  // of 0 gives an empty string.
  std::string Get(int status) const {
    return status == 0 && text != nullptr && length > 0 ? std::string(text, static_cast<std::size_t>(length))
                                                        : std::string();
  }
};

}  // namespace

void WriteRestrictTable(nuv::OutputManager* manager, std::span<const RestrictRowInput> rows,
                        std::int32_t error_df) {
  if (rows.empty()) return;
  std::int32_t length = kShortestRestrictionLabel;
  // The column is as wide as the longest label, kept between 12 and 256: labels of 5 and 20
  // characters give 20, and one of 300 gives 256. Clipping happens before the cast, so a huge size
  // cannot overflow the 32-bit length.
  for (const RestrictRowInput& row : rows) {
    length = std::max(length,
                      static_cast<std::int32_t>(std::min<std::size_t>(row.label.size(), kLongestLabel)));
  }
  // Sized once, before its address is handed to the column; a later resize could leave the column
  // with a dangling pointer.
  std::vector<char> label(static_cast<std::size_t>(length), ' ');
  double df = 0, value = 0, std_err = 0, t = 0, p = 0;
  DataTableWriter table(manager, "Restrict", HostOutputText("Restrict"));
  if (!table.created()) return;
  table.CharacterColumn("Restriction", label.data(), length);
  table.NumericColumn("DF", &df, 0, 0);
  table.NumericColumn("LValue", &value, kMultiplierWidth, kAutomaticDecimalsShort);
  table.NumericColumn("StdErr", &std_err, kMultiplierWidth, kAutomaticDecimalsShort);
  table.NumericColumn("tValue", &t, kHypothesisTValueWidth, kHypothesisTValueDecimals);
  table.TemplateNumericColumn("Probt", &p);
  table.EndColumns();
  table.Bind("Restrict");
  for (const RestrictRowInput& row : rows) {
    FillTextCell(label.data(), length, row.label);
    df = 0;
    // The cells are shared by all rows, so they are reset each time. Without this, a restriction
    // that was not swept would repeat the figures of the row before it.
    value = std_err = t = p = nuv::kOrdinaryMissing;
    const double v = row.multiplier;
    const double s = row.std_error;
    if (row.swept && (std::isinf(v) || std::isinf(s))) {
      // A multiplier or standard error that overflowed (a response in
      // units near the largest double squares past it) has no value to
      // show: its cell, t and p stay missing rather than printing "Inf"
      // and a t value of 0.
      df = kHypothesisRestrictionDf;
      // The two are checked separately, so the one that is still finite is shown. The s >= 0 test
      // also keeps a negative or NaN standard error missing.
      if (!std::isinf(v)) value = ShownMultiplier(v);
      if (!std::isinf(s) && s >= 0) std_err = s;
    } else if (row.swept) {
      df = kHypothesisRestrictionDf;
      value = ShownMultiplier(v);
      // A negative or NaN standard error meets neither branch: the multiplier is shown, while its
      // standard error, t and p stay missing.
      if (s > 0) {
        std_err = s;
        // t is formed from the multiplier as shown, not from the raw one, so that it agrees with
        // the LValue cell in the same row.
        t = ShownMultiplier(v) / s;
        p = BetaTwoSidedPValue(t, error_df);
      } else if (s == 0) {
        std_err = 0;
        // A raw v below 0 gives the plus-infinity code and one above 0 the minus-infinity code.
        // When v is 0 as well, the ratio is 0 / 0, so both t and p stay missing.
        t = v < 0 ? kPlusInfinity : (v > 0 ? kMinusInfinity : nuv::kOrdinaryMissing);
        p = v != 0 ? 0 : nuv::kOrdinaryMissing;
      }
    }
    table.Row();
  }
  table.Finish();
}

void WriteWaldTestTable(nuv::OutputManager* manager, const WaldTableInput& input) {
  std::int32_t df = std::max(input.df, 0);
  // The comparison fails for a negative or NaN statistic, which then shows as missing.
  double statistic = input.statistic >= 0 ? input.statistic : nuv::kOrdinaryMissing;
  // With 0 degrees of freedom the statistic can still be shown but has no p-value. A negative
  // input df has already been raised to 0 above.
  double p = nuv::IsMissing(statistic) || df == 0 ? nuv::kOrdinaryMissing : input.p_value;
  char test[kTestCellLength];
  DataTableWriter table(manager, "WaldTest", HypothesisTableLabel(input.label, input.number));
  if (!table.created()) return;
  table.TemplateIntegerColumn("DF", &df);
  table.TemplateNumericColumn("WaldStat", &statistic);
  table.TemplateNumericColumn("Prob", &p);
  table.CharacterColumn("Test", test, kTestCellLength);
  table.EndColumns();
  table.Bind("WaldTest");
  // The column was registered while this buffer was still uninitialized, so it must be filled
  // before the single Row call.
  FillTextCell(test, kTestCellLength, input.title);
  table.Row();
  table.Finish();
}

void WriteFTestTable(nuv::OutputManager* manager, const FTableInput& input) {
  FetchedText fetched_numerator, fetched_denominator;
  const std::string numerator = fetched_numerator.Get(
      CatalogueMessageText(messages::kNumeratorSource, &fetched_numerator.text, &fetched_numerator.length));
  const std::string denominator = fetched_denominator.Get(CatalogueMessageText(
      messages::kDenominatorSource, &fetched_denominator.text, &fetched_denominator.length));
  // The width is that of the longer text but at least 1, so that the buffer and the column are not
  // empty when neither text could be fetched.
  const auto source_length = std::max<std::int32_t>(
      static_cast<std::int32_t>(std::max(numerator.size(), denominator.size())), 1);
  std::vector<char> source(static_cast<std::size_t>(source_length), ' ');
  char test[kTestCellLength];
  std::int32_t df = 0;
  double ms = 0, f = 0, p = 0;
  // The denominator's mean square alone decides whether the MS column exists. This is settled
  // before the columns are declared; without the column, the later assignments to ms have no
  // effect on the table.
  const bool with_ms = !nuv::IsMissing(input.denominator_mean_square);
  DataTableWriter table(manager, "FTest", HypothesisTableLabel(input.label, input.number));
  if (!table.created()) return;
  table.CharacterColumn("Source", source.data(), source_length);
  table.TemplateIntegerColumn("DF", &df);
  if (with_ms) table.TemplateNumericColumn("MS", &ms);
  table.TemplateNumericColumn("FValue", &f);
  table.TemplateNumericColumn("ProbF", &p);
  table.CharacterColumn("Test", test, kTestCellLength);
  table.EndColumns();
  table.Bind("FTest");
  FillTextCell(test, kTestCellLength, input.title);

  FillTextCell(source.data(), source_length, numerator);
  df = std::max(input.numerator_df, 0);
  ms = input.numerator_mean_square;
  // All three conditions must hold for F and its p-value to appear. An F of 4.2 with 0 numerator
  // degrees of freedom leaves both missing, while the row still shows its source and degrees of
  // freedom.
  const bool usable = input.f >= 0 && input.numerator_df >= 1 && input.denominator_df >= 1;
  f = usable ? input.f : nuv::kOrdinaryMissing;
  p = nuv::IsMissing(f) ? nuv::kOrdinaryMissing : input.p_value;
  table.Row();

  FillTextCell(source.data(), source_length, denominator);
  df = std::max(input.denominator_df, 0);
  ms = input.denominator_mean_square;
  // The second row reuses the cells of the first, so F and p must be overwritten here or the
  // numerator's values would be printed again. The Test cell is left alone and carries the title
  // into both rows.
  f = kEmptyCell;
  p = kEmptyCell;
  table.Row();
  table.Finish();
}

void WriteTestResultsTable(nuv::OutputManager* manager, std::span<const TestResultRow> rows) {
  if (rows.empty()) return;
  FetchedText fetched_wald, fetched_ratio, fetched_lagrange;
  const std::string wald_text = fetched_wald.Get(
      CatalogueMessageText(messages::kWaldTypeText, &fetched_wald.text, &fetched_wald.length));
  const std::string ratio_text = fetched_ratio.Get(
      CatalogueMessageText(messages::kLikelihoodRatioTypeText, &fetched_ratio.text, &fetched_ratio.length));
  const std::string lagrange_text = fetched_lagrange.Get(CatalogueMessageText(
      messages::kLagrangeMultiplierTypeText, &fetched_lagrange.text, &fetched_lagrange.length));
  // Returns a reference to one of the three strings above, which outlive every call to it. The
  // Wald text also serves as the result for a value outside the listed cases.
  const auto type_text = [&](TestResultType type) -> const std::string& {
    switch (type) {
      case TestResultType::kLikelihoodRatio:
        return ratio_text;
      case TestResultType::kLagrangeMultiplier:
        return lagrange_text;
      case TestResultType::kWald:
        break;
    }
    return wald_text;
  };
  char test[kTestCellLength];
  char type[kTestCellLength];
  // Fixed at the longest label length, so unlike the restriction table no pass over the rows is
  // needed to size it.
  std::vector<char> label(static_cast<std::size_t>(kLongestLabel), ' ');
  double statistic = 0, p = 0;
  DataTableWriter table(manager, "TestResults", CatalogueOutputText(messages::kTestResultsTitle));
  if (!table.created()) return;
  table.CharacterColumn("Test", test, kTestCellLength);
  table.CharacterColumn("Type", type, kTestCellLength);
  table.NumericColumn("Statistic", &statistic, kHypothesisStatisticWidth, kHypothesisStatisticDecimals);
  table.TemplateNumericColumn("ProbChiSq", &p);
  table.CharacterColumn("Label", label.data(), kLongestLabel);
  table.EndColumns();
  // The template variable is set on the table between the end of the columns and Bind, so that it
  // is in place when the template is bound.
  nuv::OutputAttribute name_length[] = {TextAttribute(table_key::kSettingName, "maxnaml"),
                                        IntAttribute(table_key::kEntryValue, kTestResultsNameLength)};
  CallOutputMethod(table.table(), nuv::method::kTemplateVariable, name_length);
  table.Bind("TestResults");
  for (const TestResultRow& row : rows) {
    FillTextCell(test, kTestCellLength, row.test);
    FillTextCell(type, kTestCellLength, type_text(row.type));
    // The Label column carries the row's equation text.
    FillTextCell(label.data(), kLongestLabel, row.equation);
    // Copied without any check, so the caller must already have put a missing value in a statistic
    // or p-value that should not be shown.
    statistic = row.statistic;
    p = row.p_value;
    table.Row();
  }
  table.Finish();
}

}  // namespace kestrel
