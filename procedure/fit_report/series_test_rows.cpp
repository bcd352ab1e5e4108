#include "procedure/fit_report/series_test_rows.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "kernels/huge_pages.h"
#include "module/sizes.h"

namespace kestrel {

bool SeriesTestRows::Ready() {
  if (!built_) Build();
  return nobs_ > 0;
}

SeriesTestRequest SeriesTestRows::Request() {
  SeriesTestRequest request;
  request.rows_in_memory = true;
  // A view of the model's rows holds while they stay where they are; they
  // are copied once they have moved.
  if (values_.empty() && !rows_.empty() && HeldTestRows(*source_).data() != rows_.data()) CopyRows();
  request.row_buffer = rows_;
  request.nobs = nobs_;
  request.regressor_count = regressor_count_;
  request.response_count = 1;
  request.tolerance = source_->model->singular;
  return request;
}

void SeriesTestRows::Build() {
  built_ = true;
  if (source_ == nullptr || source_->model == nullptr) return;
  const std::int32_t e = DesignRowLength(*source_, DesignRowLayout::kDesign, DesignColumns::kEstimable);
  no_intercept_ = source_->model->DropsIntercept();
  const std::int32_t first = no_intercept_ ? 1 : 0;
  regressor_count_ = e - 1 - first;
  if (regressor_count_ < 0) return;
  for (const std::int32_t k : KeptDesignPositions(*source_)) {
    if (k < first) continue;
    parameters_.push_back(sizes::Count(k) < source_->parameters.size() ? source_->parameters[sizes::Count(k)]
                                                                       : 0.0);
  }
  rows_ = HeldTestRows(*source_);
  if (!rows_.empty()) {
    nobs_ = source_->span;
    return;
  }
  CopyRows();
}

void SeriesTestRows::CopyRows() {
  // The design rows hold the intercept position whether or not the model
  // fits it; the tests see only the columns the model has, copied once.
  const std::int32_t e = DesignRowLength(*source_, DesignRowLayout::kDesign, DesignColumns::kEstimable);
  const std::int32_t first = no_intercept_ ? 1 : 0;
  values_.clear();
  values_.reserve(sizes::Count(source_->span) * sizes::Count(e - first));
  AdviseHugePages(values_.data(), values_.capacity() * sizeof(double));
  std::size_t rows = 0;
  ForEachDesignRow(*source_, DesignRowLayout::kDesign, DesignColumns::kEstimable,
                   [&](std::span<const double> row) {
                     values_.insert(values_.end(), row.begin() + first, row.end());
                     ++rows;
                     return true;
                   });
  nobs_ = static_cast<std::int32_t>(rows);
  rows_ = values_;
}

TestOutcome TestOutcomeOf(std::int32_t status) {
  if (status == series_test_status::kSuccess) return TestOutcome::kRan;
  return TestOutcome::kFailed;
}

}  // namespace kestrel
