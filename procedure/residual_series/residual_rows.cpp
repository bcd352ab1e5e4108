/*
 * Delivers a model's observations one at a time to the residual pass, with two kinds of row source
 * behind one interface. The constructor settles on the KESTREL or the MERLIN branch and fixes the
 * row width. Start or StartFrom then positions the source and sets exhausted_, which Next checks
 * before it reads. A raw row lands in values_ first and is copied or expanded from there into the
 * caller's row.
 */
#include "procedure/residual_series/residual_rows.h"

#include <algorithm>

#include "estimation/model_row_source.h"
#include "estimation/pdl_terms.h"
#include "module/sizes.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/merlin/merlin_rows.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/run_state.h"

namespace kestrel {

namespace {

constexpr double kResidualInterceptValue = 1.0;

// A KESTREL model brings its own intercept when its first parameter in use
// is it; otherwise the row gets an intercept position in front.
bool NeedsInterceptPosition(const ModelStatementSlot* slot) {
  if (slot == nullptr) return true;
  const auto first = std::find_if(
      slot->parameters.begin(), slot->parameters.end(),
      [](const ParameterColumn& p) { return p.status == parameter_status::kInUse; });
  // True as well when no parameter is in use. Parameters not in use are passed over: one of them
  // followed by an in-use intercept gives false.
  return first == slot->parameters.end() || first->intercept == 0;
}

}  // namespace

ResidualRowReader::ResidualRowReader(RunState& run, const ResidualFitView& fit)
    : run_(run), leading_rows_(fit.leading_rows), kestrel_(IsMainProcedure(run)) {
  if (kestrel_) {
    slot_ = ModelSlotAt(run, run.current_model_index);
    add_intercept_ = NeedsInterceptPosition(slot_);
    values_.assign(sizes::Count(std::max(slot_ != nullptr ? ModelRowValueCount(*slot_) : 0, 1)), 0.0);
    // Four model values without an intercept of their own give width 5, while values_ stays at 4.
    width_ = static_cast<std::int32_t>(values_.size()) + (add_intercept_ ? 1 : 0);
    return;
  }
  const int position = run.current_model_position;
  const int raw_width = std::max(run.settings.row_columns, 1);
  raw_columns_ = run.settings.regressor_count;
  values_.assign(sizes::Count(raw_width), 0.0);
  pdl_ = MerlinPdlModel(run, position);
  // A model without terms is treated as null, so the row keeps its raw width and NextMerlin copies
  // it directly.
  if (pdl_ != nullptr && !pdl_->HasTerms()) pdl_ = nullptr;
  // With distributed lags the row is the expanded design row (E values).
  width_ = pdl_ != nullptr ? static_cast<std::int32_t>(fit.regression.size()) + 1 : raw_width;

  nuv::RowLayout* layout = RowLayoutAt(run, position);
  MerlinModelStore& store = MerlinStore(run);
  if (layout != nullptr) data_set_rows_ = std::make_unique<DataSetModelRows>(run, layout, raw_width);
  if (!store.rows.empty()) memory_rows_ = std::make_unique<InMemoryModelRows>(store.rows, raw_width);
  source_ = run.flags.rows_as_fitted != 0 && memory_rows_ != nullptr ? memory_rows_.get()
                                                                     : data_set_rows_.get();
  // StartFrom may change source_; Start goes back to this choice.
  kept_source_ = source_;
}

// Defined here, where ModelRowSource is a complete type, because the unique_ptr members must be
// able to delete it.
ResidualRowReader::~ResidualRowReader() = default;

void ResidualRowReader::Start() {
  if (kestrel_) {
    if (slot_ != nullptr && run_.flags.rows_as_fitted == 0) SwitchToDataSetReader(*slot_);
    exhausted_ = slot_ == nullptr || !RewindModelRowsSkipLeading(*slot_);
    return;
  }
  source_ = kept_source_;
  StartMerlin(true);
}

void ResidualRowReader::StartFrom(Origin origin, bool skip_leading) {
  if (kestrel_) {
    exhausted_ = slot_ == nullptr;
    if (slot_ == nullptr) return;
    if (origin == Origin::kDataSet) SwitchToDataSetRowByRow(*slot_);
    if (skip_leading) {
      exhausted_ = !RewindModelRowsSkipLeading(*slot_);
    } else {
      RewindModelRows(*slot_);
    }
    return;
  }
  // Kept rows fall back to the data set when none are in memory; if that source is null too,
  // StartMerlin marks the reader exhausted.
  source_ = origin == Origin::kDataSet || memory_rows_ == nullptr ? data_set_rows_.get() : memory_rows_.get();
  StartMerlin(skip_leading);
}

void ResidualRowReader::StartMerlin(bool skip_leading) {
  exhausted_ = false;
  if (source_ == nullptr) {
    exhausted_ = true;
    return;
  }
  source_->Rewind();
  // With leading_rows_ at 2, two rows are read and dropped and Next delivers the third. Running
  // out during the skip leaves the reader exhausted.
  for (std::int32_t skipped = 0; skip_leading && skipped < leading_rows_; ++skipped) {
    if (!source_->Next(values_)) {
      exhausted_ = true;
      return;
    }
  }
  // The distributed-lag windows fill again from the first row read.
  if (pdl_ != nullptr) ResetPdlLagBuffers(*pdl_);
}

bool ResidualRowReader::Next(std::span<double> row) {
  // After a start, a null source_ implies exhausted_, so NextMerlin can use the pointer directly.
  if (exhausted_) return false;
  return kestrel_ ? NextKestrel(row) : NextMerlin(row);
}

bool ResidualRowReader::NextKestrel(std::span<double> row) {
  if (slot_ == nullptr || !ReadModelRow(*slot_, values_)) return false;
  const std::size_t shift = add_intercept_ ? 1 : 0;
  if (add_intercept_ && !row.empty()) row[0] = kResidualInterceptValue;
  // Limits the copy to the places behind the intercept: four values with a shift of 1 copy 4 into
  // a row of 5, but only 2 into a row of 3.
  const std::size_t count = std::min(values_.size(), row.size() - std::min(row.size(), shift));
  std::copy_n(values_.begin(), count, row.begin() + static_cast<std::ptrdiff_t>(shift));
  return true;
}

bool ResidualRowReader::NextMerlin(std::span<double> row) {
  if (!source_->Next(values_)) return false;
  values_[0] = kResidualInterceptValue;
  if (pdl_ != nullptr) {
    ExpandPdlRow(*pdl_, values_, raw_columns_, row);
    return true;
  }
  std::copy_n(values_.begin(), std::min(values_.size(), row.size()), row.begin());
  return true;
}

}  // namespace kestrel
