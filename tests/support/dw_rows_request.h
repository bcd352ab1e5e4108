#pragma once
// The request of the inversion route (DurbinWatsonPValues) over test rows
// held in memory: the p-values of the given statistics for orders 1 to
// max_order. A caller that wants the statistics computed from the rows as
// well sets compute_statistics.
#include <span>

#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "tests/support/dw_test_data.h"

namespace kestrel::testing {

inline DwPValueRequest RowsPValueRequest(const DwTestRows& data, bool intercept, int max_order,
                                         std::span<double> statistics, std::span<double> pvalues) {
  DwPValueRequest request;
  request.compute_pvalues = true;
  request.skip_first_column = !intercept;
  request.column_count = data.column_count;
  request.max_order = max_order;
  request.row_count = data.row_count;
  request.row_stride = data.RowLength();
  request.rows = data.rows.data();
  request.statistics = statistics;
  request.pvalues = pvalues;
  return request;
}

}  // namespace kestrel::testing
