/*
 * Checks a test request before it runs, with the kind-specific steps looked up in the kind's
 * procedure and a fallback here for each one left null. Options must be checked before result
 * space, because the number of results can depend on clipped options. The result-space check then
 * refuses the request or fixes the slot count, and clears the array slots about to be written. The
 * list helpers work directly on the request's lag span, so sorting and shortening change the
 * caller's storage and the count together.
 */
#include "diagnostics/series_test_options.h"

#include <algorithm>
#include <span>

#include "diagnostics/series_test_procedure.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

namespace status = series_test_status;

// How many result slots the kind writes (after its options are clipped).
std::int32_t ResultsWritten(const SeriesTestRequest& request) {
  const SeriesTestProcedure& procedure = SeriesTestProcedureOf(request.test_kind);
  if (procedure.results_written != nullptr) return procedure.results_written(request);
  // The other kinds write what the caller asked for, or the one in-place
  // value.
  return request.result_capacity > 0 ? request.result_count : 1;
}

void SetMissing(std::span<double> values, std::int32_t count) {
  // A negative count clears nothing, and a count beyond the span stops at its end.
  const std::size_t n = std::min(values.size(), sizes::Index(std::max(0, count)));
  std::fill_n(values.begin(), n, kDistributionMissingValue);
}

}  // namespace

bool UsesLagList(const SeriesTestRequest& request) {
  return request.lag_list_given > 0 && !request.lags.empty();
}

// Needs a list span with room for one entry, which UsesLagList establishes; the write itself is
// unchecked.
void SetSingleListEntry(SeriesTestRequest& request, std::int32_t value) {
  request.lags[0] = value;
  request.lag_count = 1;
}

std::span<std::int32_t> GivenLags(SeriesTestRequest& request) {
  // A count of 5 over a span of 3 gives 3 entries; an empty span gives none.
  const std::int32_t count = std::clamp(request.lag_count, 0, static_cast<std::int32_t>(request.lags.size()));
  return request.lags.first(sizes::Index(count));
}

void SortDroppingRepeats(SeriesTestRequest& request) {
  std::span<std::int32_t> list = GivenLags(request);
  if (list.size() == 1 && list[0] < 1) return;
  std::sort(list.begin(), list.end());
  // Repeats must be adjacent for unique to drop them, hence the sort first: 4, 1, 4, 2 becomes 1,
  // 2, 4 and the count falls from 4 to 3.
  request.lag_count = static_cast<std::int32_t>(std::unique(list.begin(), list.end()) - list.begin());
}

void SortDroppingRepeatsOrLoneNonPositive(SeriesTestRequest& request) {
  const std::span<std::int32_t> list = GivenLags(request);
  // A lone 0 empties the list, whereas 0, 3 keeps both entries.
  if (list.size() == 1 && list[0] < 1) {
    request.lag_count = 0;
    return;
  }
  SortDroppingRepeats(request);
}

void ClearResultSlots(SeriesTestRequest& request, std::int32_t count) {
  const bool chow = request.test_kind == SeriesTestKind::kChow;
  if (request.result_capacity > 0) {
    const std::int32_t n = std::min(count, request.result_capacity);
    if (!request.keep_statistics) SetMissing(request.statistics, n);
    if (!request.keep_pvalues) SetMissing(request.pvalues, n);
    if (chow) {
      SetMissing(request.extra1, n);
      SetMissing(request.extra2, n);
    }
    return;
  }
  if (!request.keep_statistics) request.statistic = kDistributionMissingValue;
  if (!request.keep_pvalues) request.pvalue = kDistributionMissingValue;
  if (chow) {
    request.extra1_value = kDistributionMissingValue;
    request.extra2_value = kDistributionMissingValue;
  }
}

std::int32_t CheckTestOptions(SeriesTestRequest& request) {
  const SeriesTestProcedure& procedure = SeriesTestProcedureOf(request.test_kind);
  return procedure.check != nullptr ? procedure.check(request) : std::int32_t{status::kSuccess};
}

std::int32_t CheckResultSpace(SeriesTestRequest& request) {
  // Taken before result_count is overwritten below, since kinds without their own count read the
  // caller's value from it.
  const std::int32_t written = ResultsWritten(request);
  if (request.result_capacity > 0) {
    const std::size_t capacity = sizes::Index(request.result_capacity);
    // The spans must cover the whole declared capacity, not just the slots written, as StatisticAt
    // and PValueAt index them without a bounds check.
    if (request.statistics.size() < capacity || request.pvalues.size() < capacity)
      return status::kNoResultSpace;
    if (request.test_kind == SeriesTestKind::kChow &&
        (request.extra1.size() < capacity || request.extra2.size() < capacity)) {
      return status::kNoResultSpace;
    }
    if (written > request.result_capacity) return status::kNoResultSpace;
    request.result_count = written;
    // Every slot the test can write starts missing, whatever count the
    // caller asked to clear: a test that stops early leaves no number of an
    // earlier one behind.
    ClearResultSlots(request, written);
    return status::kSuccess;
  }
  // In place there is one statistic and one p-value: a kind that writes
  // more needs arrays.
  if (written > 1) return status::kNoResultSpace;
  request.result_count = 2;
  return status::kSuccess;
}

void NormalizeTestLags(SeriesTestRequest& request) {
  const SeriesTestProcedure& procedure = SeriesTestProcedureOf(request.test_kind);
  if (procedure.normalize_lags != nullptr) {
    procedure.normalize_lags(request);
  } else {
    SortDroppingRepeats(request);
  }
}

}  // namespace kestrel
