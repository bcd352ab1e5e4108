/*
 * Writes the independence test tables through one shared output group. Each writer asks the group
 * to open, which takes effect on the first request, then binds its columns to local variables,
 * ends the column definitions, binds the template and requests rows. A row shows what the bound
 * locals hold when it is requested, so they are set before the request and must outlive the table
 * writer. The group closes in its destructor, after the tables of the call.
 */
#include "tables/independence_tables.h"

#include <string_view>

#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {
namespace {

// Labels: the tables' (group 0) and the group's (group 328).
constexpr std::string_view kIndependenceGroup = "TestingForIndependence";

constexpr std::int32_t kDimensionWidth = 5;
constexpr std::int32_t kValueWidth = 10;
constexpr std::int32_t kValueDecimals = 4;

struct SingleTableNames {
  std::string_view name;
  CatalogueMessage<> label;
};

// The return after the switch answers a value outside the enumeration, so the function has a
// result on every path.
SingleTableNames NamesOf(SingleStatisticTable which) {
  switch (which) {
    case SingleStatisticTable::kRankVonNeumann:
      return {"VNRRankTest", messages::kRankVonNeumannTableLabel};
    case SingleStatisticTable::kRuns:
      return {"RunsTest", messages::kRunsTableLabel};
    case SingleStatisticTable::kTurningPoints:
      return {"TurningPointTest", messages::kTurningPointTableLabel};
  }
  return {"TurningPointTest", messages::kTurningPointTableLabel};
}

}  // namespace

// A group that was never opened, or whose opening gave no handle, leaves nothing to close.
IndependenceGroup::~IndependenceGroup() {
  if (group_ != nullptr) CloseOutputGroup(group_);
}

void IndependenceGroup::EnsureOpen() {
  if (opened_) return;
  // The flag goes up before the attempt, so a failed opening is not repeated by the next table;
  // that table is still written, without the group.
  opened_ = true;
  group_ = OpenOutputGroup(manager_, kIndependenceGroup,
                           CatalogueOutputText(messages::kIndependenceGroupLabel));
}

void WriteBdsTable(IndependenceGroup& group, const BdsTableInput& input) {
  group.EnsureOpen();
  std::int32_t dimension = 0;
  double distance = input.distance_factor, statistic = 0, pvalue = 0;
  DataTableWriter table(group.manager(), "BDSTest", CatalogueOutputText(messages::kBdsTableLabel));
  if (!table.created()) return;
  nuv::OutputAttribute dimension_column[] = {
      IntAttribute(table_key::kColumnType, column_type::kInteger),
      TextValueAttribute(nuv::key::kName, HostOutputText("M")),
      IntAttribute(nuv::key::kWidthB, kDimensionWidth), IntAttribute(nuv::key::kDecimals, 0),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &dimension)};
  table.Column(dimension_column);
  table.NumericColumn("D", &distance, kValueWidth, kValueDecimals);
  table.NumericColumn("Stat", &statistic, kValueWidth, kValueDecimals);
  table.NumericColumn("PValue", &pvalue, kValueWidth, kValueDecimals);
  table.EndColumns();
  table.Bind("BDSTest");
  // The shorter of the two spans sets the row count, so neither is read past its end. Index 0 is
  // dimension 2: three statistics with three p-values give rows for M = 2, 3 and 4, and empty
  // spans give a table without rows.
  for (std::size_t e = 0; e < input.statistics.size() && e < input.pvalues.size(); ++e) {
    dimension = static_cast<std::int32_t>(e) + 2;
    statistic = input.statistics[e];
    pvalue = input.pvalues[e];
    table.Row();
  }
  table.Finish();
}

void WriteSingleStatisticTable(IndependenceGroup& group, SingleStatisticTable which, double statistic,
                               double pvalue) {
  group.EnsureOpen();
  const SingleTableNames names = NamesOf(which);
  double statistic_cell = statistic, pvalue_cell = pvalue;
  DataTableWriter table(group.manager(), names.name, CatalogueOutputText(names.label));
  if (!table.created()) return;
  table.NumericColumn("Stat", &statistic_cell, kValueWidth, kValueDecimals);
  table.TemplateNumericColumn("Prob", &pvalue_cell);
  table.EndColumns();
  table.Bind(names.name);
  table.Row();
  table.Finish();
}

}  // namespace kestrel
