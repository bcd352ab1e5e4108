/*
 * Writes one table row per ARCH order. Each column is bound to the address of a local variable;
 * the loop then overwrites those variables and calls Row to emit them. A test whose statistics
 * span is empty gets no columns, yet the loop still fills its cells, with missing values that no
 * column shows.
 */
#include "tables/arch_test_table.h"

#include <cstddef>

#include "distributions/missing_value.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {
namespace {

constexpr std::int32_t kArchOrderWidth = 5;
constexpr std::int32_t kValueWidth = 10;
constexpr std::int32_t kValueDecimals = 4;

// A span shorter than the row count gives missing cells instead of a read past its end.
double Entry(std::span<const double> values, std::size_t i) {
  return i < values.size() ? values[i] : kDistributionMissingValue;
}

}  // namespace

void WriteArchTestTable(nuv::OutputManager* manager, const ArchTableInput& input) {
  const char* name = input.after_ar_fit ? "ARCHTestAR" : "ARCHTest";
  // The label after the OLS fit or after the AR fit.
  const CatalogueMessage<> label = input.after_ar_fit ? messages::kArchTableLabel
                                                      : messages::kArchOlsTableLabel;
  const bool qlm = !input.q_lm_statistics.empty();
  const bool lee_king = !input.lee_king_statistics.empty();
  const bool wong_li = !input.wong_li_statistics.empty();
  // These variables are the cells the columns point to. They are declared before the table, so
  // they outlive it.
  std::int32_t order = 0;
  double q = 0, q_p = 0, lm = 0, lm_p = 0, lk = 0, lk_p = 0, wl = 0, wl_p = 0;
  DataTableWriter table(manager, name, CatalogueOutputText(label));
  if (!table.created()) return;
  nuv::OutputAttribute order_column[] = {
      IntAttribute(table_key::kColumnType, column_type::kInteger),
      TextValueAttribute(nuv::key::kName, HostOutputText("Order")),
      IntAttribute(nuv::key::kWidthB, kArchOrderWidth), IntAttribute(nuv::key::kDecimals, 0),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &order)};
  table.Column(order_column);
  if (qlm) {
    table.NumericColumn("Q", &q, kValueWidth, kValueDecimals);
    table.TemplateNumericColumn("ProbQ", &q_p);
    table.NumericColumn("LM", &lm, kValueWidth, kValueDecimals);
    table.TemplateNumericColumn("ProbLM", &lm_p);
  }
  if (lee_king) {
    table.NumericColumn("LK", &lk, kValueWidth, kValueDecimals);
    table.TemplateNumericColumn("ProbLK", &lk_p);
  }
  if (wong_li) {
    table.NumericColumn("WL", &wl, kValueWidth, kValueDecimals);
    table.TemplateNumericColumn("ProbWL", &wl_p);
  }
  table.EndColumns();
  table.Bind(name);
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge row
  // count. The table then has columns but no rows.
  const auto m = static_cast<std::size_t>(input.orders > 0 ? input.orders : 0);
  for (std::size_t r = 0; r < m; ++r) {
    order = static_cast<std::int32_t>(r) + 1;
    q = Entry(input.q_lm_statistics, r);
    q_p = Entry(input.q_lm_pvalues, r);
    // LM follows Q in the same span: with m = 3, row 0 takes Q from index 0 and LM from index 3.
    lm = Entry(input.q_lm_statistics, m + r);
    lm_p = Entry(input.q_lm_pvalues, m + r);
    lk = Entry(input.lee_king_statistics, r);
    lk_p = Entry(input.lee_king_pvalues, r);
    wl = Entry(input.wong_li_statistics, r);
    wl_p = Entry(input.wong_li_pvalues, r);
    table.Row();
  }
  table.Finish();
}

}  // namespace kestrel
