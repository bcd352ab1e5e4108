/*
 * Forms the p-value of Durbin's statistic and writes the table that holds it beside the normality
 * test. Both rows pass through one set of cells: the columns are bound to them once, and each row
 * fills all four before it is requested. The p-value's own heading is a cell too, because the rows
 * use different distributions.
 */
#include "tables/misc_stat_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "distributions/probabilities.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr std::int32_t kTextCellLength = 11;
// The row name is copied into a cell one wider than the column shows.
constexpr std::size_t kNameCopyLength = 12;
constexpr std::string_view kProbTLabel = "   Pr > t  ";
constexpr std::string_view kProbHLabel = "   Pr > h  ";
constexpr std::string_view kProbChiSqLabel = " Pr > ChiSq";
// The Durbin t p-value's degrees of freedom are the fit's less these.
constexpr std::int32_t kDurbinTDfReduction = 2;

// Durbin's h has a normal p-value only when the lagged variable was named; in every other case the
// p-value comes from the t distribution.
bool ShowsDurbinH(const DurbinStatistic& durbin) { return durbin.lagdep_named && !durbin.is_t; }

// The cells one row of the table is read from.
struct MiscStatCells {
  char name[kNameCopyLength + 1] = {};
  double statistic = 0;
  double pvalue = 0;
  char pvalue_label[kTextCellLength + 1] = {};

  // Sets all four cells together, so nothing of the previous row shows in the next. The name is
  // cut to 12 characters to fit its array, which has one place more.
  void Set(std::string_view row_name, double value, double p, std::string_view label) {
    FillTextCell(name, static_cast<std::int32_t>(kNameCopyLength), row_name.substr(0, kNameCopyLength));
    statistic = value;
    pvalue = p;
    FillTextCell(pvalue_label, kTextCellLength, label);
  }
};

void LabelledNumericColumn(DataTableWriter& table, std::string_view name, CatalogueMessage<> label,
                           const double* cell) {
  const std::string_view column_name = name;
  nuv::OutputAttribute column[] = {
      IntAttribute(table_key::kColumnType, column_type::kDouble),
      TextValueAttribute(nuv::key::kName,
                         HostOutputText(column_name.data(), static_cast<std::int64_t>(column_name.size()))),
      TextValueAttribute(nuv::key::kLabel, CatalogueOutputText(label)),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, cell)};
  table.Column(column);
}

}  // namespace

double DurbinPValue(const DurbinStatistic& durbin) {
  if (nuv::IsMissing(durbin.value)) return nuv::kOrdinaryMissing;
  double p = nuv::kOrdinaryMissing;
  if (ShowsDurbinH(durbin)) {
    // One-sided in the absolute value: h = 1.645 and h = -1.645 both give about 0.05.
    p = 1 - NormalCdf(std::fabs(durbin.value));
  } else {
    const std::int32_t df = durbin.error_df - kDurbinTDfReduction;
    // An error DF of 20 leaves 18 degrees of freedom; an error DF of 2 leaves none, and the
    // p-value is missing.
    if (df <= 0) return nuv::kOrdinaryMissing;
    // The probability routine takes the square of t, so the sign is already gone before halving.
    const double two_sided = TwoSidedTPValue(durbin.value * durbin.value, df);
    if (two_sided < 0) return nuv::kOrdinaryMissing;  // the t probability failed
    p = 0.5 * two_sided;
  }
  // The floor is applied last, to both forms: a p-value of 0.00002 is returned as 0.0001.
  return std::max(p, kSmallestDurbinPValue);
}

void WriteMiscStatTable(nuv::OutputManager* manager, const MiscStatInput& input) {
  const bool normality_row = input.normality.outcome == TestOutcome::kRan;
  const bool normality_computed = normality_row || input.normality.outcome == TestOutcome::kFailed;
  // Declared before the table writer, so the bound addresses stay valid for as long as the writer
  // exists.
  MiscStatCells cells;
  // A failed normality test without a Durbin row still creates the table, which is then finished
  // without rows.
  if (input.durbin || normality_computed) {
    DataTableWriter table(manager, "MiscStat", CatalogueOutputText(messages::kMiscStatTableLabel));
    if (!table.created()) return;
    table.CharacterColumn("Name", cells.name, kTextCellLength);
    LabelledNumericColumn(table, "StatVal", messages::kStatisticValueLabel, &cells.statistic);
    LabelledNumericColumn(table, "Pval", messages::kStatisticProbLabel, &cells.pvalue);
    table.CharacterColumn("LabelPval", cells.pvalue_label, kTextCellLength);
    table.EndColumns();
    // The title is replaced only when a lagged variable was named and t had to stand in for h;
    // otherwise no title is passed to the bind.
    const bool t_in_place_of_h = input.durbin && input.durbin->lagdep_named && input.durbin->is_t;
    table.Bind("MiscStat", t_in_place_of_h ? CatalogueOutputText(messages::kDurbinTTitle) : nullptr);
    if (input.durbin) {
      const DurbinStatistic& durbin = *input.durbin;
      const bool h = !durbin.is_t;
      cells.Set(CatalogueTextView(h ? messages::kDurbinHName : messages::kDurbinTName), durbin.value,
                DurbinPValue(durbin), h ? kProbHLabel : kProbTLabel);
      table.Row();
    }
    if (normality_row) {
      cells.Set(CatalogueTextView(messages::kNormalityTestName), input.normality.statistic,
                input.normality.pvalue, kProbChiSqLabel);
      table.Row();
    }
    table.Finish();
  }
}

}  // namespace kestrel
