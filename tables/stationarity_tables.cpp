/*
 * Lays out finished unit-root and stationarity test results as host tables; the statistics arrive
 * computed. Each table writer owns one Cells object and gives the host the addresses of its fields
 * as columns. It then ends the columns, binds the template, and for each row refills the same
 * fields and calls Row, with Finish after the last one. The Cells object must therefore stay in
 * place from the first column to Finish. If the create failed, the writer returns before declaring
 * a column.
 */
#include "tables/stationarity_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "distributions/missing_value.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// The case labels by deterministic type (zero mean, single mean, trend)
// and the Ng-Perron methods in their statistics' order.
constexpr std::array<CatalogueMessage<>, 3> kCaseLabels{messages::kZeroMeanCase, messages::kSingleMeanCase,
                                                        messages::kTrendCase};
// WriteNgPerronTable uses one index for this array and for the statistics and pvalues of a case,
// so the order here must match theirs. Index 2, for example, pairs kMztMethod with statistics[2]
// and pvalues[2].
constexpr std::array<CatalogueMessage<>, 6> kNgPerronMethods{messages::kMzaMethod, messages::kMsbMethod,
                                                             messages::kMztMethod, messages::kPtMethod,
                                                             messages::kMptMethod, messages::kDfGlsMethod};

constexpr std::int32_t kTypeLength = 12;
constexpr std::int32_t kMethodLength = 8;
constexpr std::int32_t kLagsWidth = 4;
constexpr std::int32_t kStationarityStatisticWidth = 10;
constexpr std::int32_t kStationarityStatisticDecimals = 4;
// The result arrays of NgPerronCaseResults have a fixed size of 6, so a label added above without
// widening them would make the row loop read past their end.
constexpr std::size_t kNgPerronStatistics = kNgPerronMethods.size();

// The cells of one table row; columns bind to them.
struct Cells {
  // The extra byte is for the terminator: FillTextCell writes at most kTypeLength bytes, so the
  // zero set here survives each refill.
  char type[kTypeLength + 1] = {};
  char method[kMethodLength + 1] = {};
  std::int32_t lags = 0;
  // What a slot holds depends on the table. The Phillips and ADF writers keep each statistic next
  // to its p-value: 0 and 1 for Rho, 2 and 3 for Tau, and for ADF 4 and 5 for F. ERS, Ng-Perron
  // and KPSS number theirs in column order.
  double v[6] = {};

  // An unknown type shows a blank label.
  void CaseLabel(std::int32_t deterministic_type) {
    // The lower bound must be tested before the cast to size_t, where -1 would turn into a huge
    // index. Types 0 to 2 are known; 3 already gives the blank label.
    const bool known = deterministic_type >= 0 &&
                       deterministic_type < static_cast<std::int32_t>(kCaseLabels.size());
    FillTextCell(type, kTypeLength,
                 known ? CatalogueTextView(kCaseLabels[static_cast<std::size_t>(deterministic_type)])
                       : std::string_view{});
  }
  // Called from the second row of a case on, so that the label stands only on the first row.
  void BlankType() { FillTextCell(type, kTypeLength, {}); }
};

void TypeColumn(DataTableWriter& table, Cells& cells) {
  table.CharacterColumn("Type", cells.type, kTypeLength);
}

// Sends the same five attributes as DataTableWriter::IntegerColumn, with the width fixed at
// kLagsWidth.
void LagsColumn(DataTableWriter& table, Cells& cells) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, column_type::kInteger),
                                   TextValueAttribute(nuv::key::kName, HostOutputText("Lags")),
                                   IntAttribute(nuv::key::kWidthB, kLagsWidth),
                                   IntAttribute(nuv::key::kDecimals, 0),
                                   PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &cells.lags)};
  table.Column(column);
}

void StatisticColumn(DataTableWriter& table, std::string_view name, double* cell) {
  table.NumericColumn(name, cell, kStationarityStatisticWidth, kStationarityStatisticDecimals);
}

// Turns an index past the end into a missing value, so a caller may hand over fewer values than
// the lags call for, or an empty span where a table has no p-values.
double At(std::span<const double> values, std::size_t i) {
  return i < values.size() ? values[i] : kDistributionMissingValue;
}

}  // namespace

// The caller owns the group and hands it to CloseOutputGroup after the tables; that function
// accepts the null of a failed open.
void* OpenStationarityGroup(nuv::OutputManager* manager) {
  return OpenOutputGroup(manager, "TestingForStationarity",
                         CatalogueOutputText(messages::kStationarityGroupLabel));
}

void WritePhillipsTable(nuv::OutputManager* manager, bool ouliaris,
                        std::span<const UnitRootCaseResults> cases) {
  Cells cells;
  const std::string_view name = ouliaris ? "PhilOul" : "PhilPerron";
  DataTableWriter table(manager, name,
                        CatalogueOutputText(ouliaris ? messages::kPhilOulLabel : messages::kPhilPerronLabel));
  if (!table.created()) return;
  // The PhilOul form declares only Lags, Rho and Tau. The row loop still fills the type and
  // p-value cells, which no column points to, so it needs no branch of its own.
  if (!ouliaris) TypeColumn(table, cells);
  LagsColumn(table, cells);
  StatisticColumn(table, "Rho", &cells.v[0]);
  if (!ouliaris) table.TemplateNumericColumn("ProbRho", &cells.v[1]);
  StatisticColumn(table, "Tau", &cells.v[2]);
  if (!ouliaris) table.TemplateNumericColumn("ProbTau", &cells.v[3]);
  table.EndColumns();
  table.Bind(name);
  for (const UnitRootCaseResults& c : cases) {
    cells.CaseLabel(c.deterministic_type);
    // A case without lags adds no row, and its label does not appear either.
    for (std::size_t j = 0; j < c.lags.size(); ++j) {
      if (j > 0) cells.BlankType();
      cells.lags = c.lags[j];
      // Rho and Tau alternate, two values per lag: for j = 1, Rho is at index 2 and Tau at index
      // 3.
      cells.v[0] = At(c.statistics, 2 * j);
      cells.v[1] = At(c.pvalues, 2 * j);
      cells.v[2] = At(c.statistics, 2 * j + 1);
      cells.v[3] = At(c.pvalues, 2 * j + 1);
      table.Row();
    }
  }
  table.Finish();
}

void WriteAdfTable(nuv::OutputManager* manager, bool engle_granger,
                   std::span<const UnitRootCaseResults> cases) {
  Cells cells;
  const std::string_view name = engle_granger ? "EngleGranger" : "ADF";
  DataTableWriter table(
      manager, name, CatalogueOutputText(engle_granger ? messages::kEngleGrangerLabel : messages::kAdfLabel));
  if (!table.created()) return;
  TypeColumn(table, cells);
  LagsColumn(table, cells);
  if (!engle_granger) {
    StatisticColumn(table, "Rho", &cells.v[0]);
    table.TemplateNumericColumn("ProbRho", &cells.v[1]);
  }
  StatisticColumn(table, "Tau", &cells.v[2]);
  table.TemplateNumericColumn("ProbTau", &cells.v[3]);
  if (!engle_granger) {
    StatisticColumn(table, "Fstat", &cells.v[4]);
    table.TemplateNumericColumn("ProbF", &cells.v[5]);
  }
  table.EndColumns();
  table.Bind(name);
  // ADF stores Rho, Tau and F for each lag, Engle-Granger only Rho and Tau. For j = 1, Tau is thus
  // at index 4 for ADF and at index 3 for Engle-Granger.
  const std::size_t stride = engle_granger ? 2 : 3;
  const double no_f_test = nuv::MissingValue('_');
  for (const UnitRootCaseResults& c : cases) {
    cells.CaseLabel(c.deterministic_type);
    for (std::size_t j = 0; j < c.lags.size(); ++j) {
      if (j > 0) cells.BlankType();
      cells.lags = c.lags[j];
      cells.v[0] = At(c.statistics, stride * j);
      cells.v[1] = At(c.pvalues, stride * j);
      cells.v[2] = At(c.statistics, stride * j + 1);
      cells.v[3] = At(c.pvalues, stride * j + 1);
      // The zero-mean case keeps the stride of 3, so its third value is skipped, not absent. For
      // Engle-Granger the offset of 2 would land on the next lag's Rho.
      const bool f_test = !engle_granger && c.deterministic_type != 0;
      cells.v[4] = f_test ? At(c.statistics, stride * j + 2) : no_f_test;
      cells.v[5] = f_test ? At(c.pvalues, stride * j + 2) : no_f_test;
      table.Row();
    }
  }
  table.Finish();
}

void WriteErsTable(nuv::OutputManager* manager, std::span<const ErsCaseResults> cases) {
  Cells cells;
  DataTableWriter table(manager, "ERS", CatalogueOutputText(messages::kErsLabel));
  if (!table.created()) return;
  TypeColumn(table, cells);
  LagsColumn(table, cells);
  StatisticColumn(table, "Var", &cells.v[0]);
  StatisticColumn(table, "PT", &cells.v[1]);
  StatisticColumn(table, "ProbPT", &cells.v[2]);
  StatisticColumn(table, "DFGLS", &cells.v[3]);
  StatisticColumn(table, "ProbDFGLS", &cells.v[4]);
  table.EndColumns();
  table.Bind("ERS");
  for (const ErsCaseResults& c : cases) {
    // A skipped case leaves no gap. If no case was computed, the table is still bound and
    // finished, with no rows.
    if (!c.computed) continue;
    cells.CaseLabel(c.deterministic_type);
    cells.lags = c.lag;
    cells.v[0] = c.variance;
    cells.v[1] = c.pt;
    cells.v[2] = c.pt_pvalue;
    cells.v[3] = c.dfgls;
    cells.v[4] = c.dfgls_pvalue;
    table.Row();
  }
  table.Finish();
}

void WriteNgPerronTable(nuv::OutputManager* manager, std::span<const NgPerronCaseResults> cases) {
  Cells cells;
  DataTableWriter table(manager, "NgPerron", CatalogueOutputText(messages::kNgPerronLabel));
  if (!table.created()) return;
  TypeColumn(table, cells);
  table.CharacterColumn("Method", cells.method, kMethodLength);
  LagsColumn(table, cells);
  StatisticColumn(table, "Var", &cells.v[0]);
  StatisticColumn(table, "Stat", &cells.v[1]);
  StatisticColumn(table, "Pval", &cells.v[2]);
  table.EndColumns();
  table.Bind("NgPerron");
  for (const NgPerronCaseResults& c : cases) {
    if (!c.computed) continue;
    cells.CaseLabel(c.deterministic_type);
    // One case becomes six rows, one per method; the lag and the variance belong to the case and
    // repeat on each of them.
    for (std::size_t m = 0; m < kNgPerronStatistics; ++m) {
      if (m > 0) cells.BlankType();
      FillTextCell(cells.method, kMethodLength, CatalogueTextView(kNgPerronMethods[m]));
      cells.lags = c.lag;
      cells.v[0] = c.variance;
      cells.v[1] = c.statistics[m];
      cells.v[2] = c.pvalues[m];
      table.Row();
    }
  }
  table.Finish();
}

void WriteKpssTable(nuv::OutputManager* manager, const KpssTableInput& input) {
  Cells cells;
  DataTableWriter table(manager, "KPSS", CatalogueOutputText(messages::kKpssLabel));
  if (!table.created()) return;
  // The label given at create is the same for both kinds of input; only this template variable
  // tells a test of residuals from a test of the series.
  nuv::OutputAttribute title_variable[] = {
      TextAttribute(table_key::kSettingName, "_Title"),
      TextValueAttribute(
          table_key::kEntryValue,
          CatalogueOutputText(input.has_regressors ? messages::kKpssResidualsLabel : messages::kKpssLabel))};
  CallOutputMethod(table.table(), nuv::method::kTemplateVariable, title_variable);
  TypeColumn(table, cells);
  LagsColumn(table, cells);
  StatisticColumn(table, "Eta", &cells.v[0]);
  table.TemplateNumericColumn("Prob", &cells.v[1]);
  table.EndColumns();
  const char* kernel = input.quadratic_spectral ? "QS" : "NW";
  void* title = nullptr;
  // An automatic bandwidth has no option value to show, so the title reads "KERNEL=QS, AUTO". With
  // the Newey-West code NW, the kSchwert form and a value of 12 it reads "KERNEL=NW, SCHW=12".
  if (input.lag_form == KpssLagForm::kAutomatic) {
    title = HostOutputTextPrintf("KERNEL=%2s, AUTO", kernel);
  } else {
    title = HostOutputTextPrintf("KERNEL=%2s, %4s=%i", kernel,
                                 input.lag_form == KpssLagForm::kSchwert ? "SCHW" : "LAGS",
                                 input.option_value);
  }
  table.Bind("KPSS", title);
  // Each row carries its own case label. An eta that is already a missing value keeps its code,
  // while an infinity becomes the ordinary missing value; the lags and the p-value are shown as
  // they came.
  for (const KpssRowResults& row : input.rows) {
    cells.CaseLabel(row.deterministic_type);
    // Residuals that are all 0 (an exact fit) have no long-run variance to
    // divide by: no statistic.
    cells.v[0] = std::isfinite(row.eta) || nuv::IsMissing(row.eta) ? row.eta : nuv::kOrdinaryMissing;
    cells.lags = row.lags;
    cells.v[1] = row.pvalue;
    table.Row();
  }
  table.Finish();
}

}  // namespace kestrel
