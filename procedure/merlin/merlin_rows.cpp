// MERLIN reads its rows straight from the input data set through the read
// layout the statement pass made for each MODEL statement: regressors at
// doubles 1 .. n - 1, the response at double n, HETERO variables after it.
#include <algorithm>

#include "module/host/data_sets.h"
#include "procedure/merlin/merlin_estimation.h"
#include "procedure/run_state.h"

namespace kestrel {

namespace {
constexpr double kInterceptValue = 1.0;
}

std::int32_t ReadMerlinGroupRows(RunState& run, void* layout, int width, std::vector<double>& fetch_row,
                                 std::vector<double>& rows) {
  rows.clear();
  const auto row_width = static_cast<std::size_t>(std::max(width, 1));
  fetch_row.assign(row_width, 0.0);
  if (run.input == nullptr || layout == nullptr || run.reader.element == nullptr) return 0;
  HostDataSetRewind(run.input, kRewindGroupStart);
  std::int32_t count = 0;
  while (ReadNextRow(&run.reader, /*counting=*/true)) {
    HostLayoutFetch(static_cast<nuv::Handle>(layout), fetch_row.data());
    fetch_row[0] = kInterceptValue;
    rows.insert(rows.end(), fetch_row.begin(), fetch_row.end());
    ++count;
  }
  run.reader.flags &= ~nuv::kReaderCountRows;
  return count;
}

}  // namespace kestrel
