// MERLIN reads its rows straight from the input data set through the read
// layout the statement pass made for each MODEL statement: regressors at
// doubles 1 .. n - 1, the response at double n, HETERO variables after it.
#include <algorithm>

#include "module/host/data_sets.h"
#include "procedure/merlin/merlin_rows.h"
#include "procedure/run_state.h"

namespace kestrel {

namespace {
constexpr double kMerlinInterceptValue = 1.0;
}

// One observation of the group into `row` (intercept first); false at the
// end of the group.
bool FetchMerlinRow(StepRunState& run, void* layout, std::span<double> row) {
  const bool read = ReadNextRow(&run.reader, /*counting=*/true);
  run.reader.flags &= ~nuv::kReaderCountRows;
  if (!read) return false;
  HostLayoutFetch(static_cast<nuv::Handle>(layout), row.data());
  row[0] = kMerlinInterceptValue;
  return true;
}

bool ReadMerlinGroupRows(StepRunState& run, void* layout, int width, std::int64_t byte_limit,
                         std::vector<double>& fetch_row, std::vector<double>& rows) {
  rows.clear();
  const auto row_width = static_cast<std::size_t>(std::max(width, 1));
  fetch_row.assign(row_width, 0.0);
  if (run.input == nullptr || layout == nullptr || run.reader.element == nullptr) return true;
  HostDataSetRewind(run.input, kRewindGroupStart);
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(byte_limit, 0)) / sizeof(double);
  while (FetchMerlinRow(run, layout, fetch_row)) {
    if (rows.size() + row_width > limit) {
      rows.clear();
      rows.shrink_to_fit();
      return false;
    }
    rows.insert(rows.end(), fetch_row.begin(), fetch_row.end());
  }
  return true;
}

void DataSetModelRows::Rewind() {
  if (run_.input != nullptr) HostDataSetRewind(run_.input, kRewindGroupStart);
}

bool DataSetModelRows::Next(std::span<double> row) {
  if (run_.input == nullptr || layout_ == nullptr || run_.reader.element == nullptr) return false;
  if (!FetchMerlinRow(run_, layout_, fetch_)) return false;
  std::copy_n(fetch_.begin(), std::min(row.size(), fetch_.size()), row.begin());
  return true;
}

}  // namespace kestrel
