/*
 * Decides by size whether score rows are held, and otherwise rebuilds them on request by reading
 * the model's rows again. Read turns a request for a block into single steps of NextScoreRow,
 * which pairs a usable row's regressors with its kept residual. Two positions run side by side:
 * one over the rows of the span, one over the usable rows. The row source, the work buffers and
 * the PDL windows are shared, so another pass over them between two requests would spoil the
 * reading.
 */
#include "estimation/ols_score_rows.h"

#include <algorithm>

#include "estimation/pdl_terms.h"
#include "module/sizes.h"

namespace kestrel {

bool StreamsScoreRows(const OlsModel& model, const OlsFit& fit) {
  if (!model.UsesCovarianceExtension() || model.keep_score_rows) return false;
  const std::int64_t width = model.design_columns - (model.DropsIntercept() ? 1 : 0);
  // With 5 values a row takes 40 bytes, so under the default limit of 8388608 bytes 209715 rows
  // are held and 209716 are streamed.
  const std::int64_t bytes = std::int64_t{fit.observations_used} * width * std::int64_t{sizeof(double)};
  return bytes > model.held_score_rows_limit;
}

OlsScoreRowReader::OlsScoreRowReader(const OlsModel& model, ModelRowSource& rows, OlsWork& work,
                                     const OlsFit& fit, std::span<const std::uint8_t> usable,
                                     std::span<const double> residuals)
    : model_(model), rows_(rows), work_(work), fit_(fit), usable_(usable), residuals_(residuals) {}

bool OlsScoreRowReader::Restart() {
  rows_.Rewind();
  for (int skipped = 0; skipped < fit_.leading_rows; ++skipped) {
    if (!rows_.Next(work_.raw_row)) return false;
  }
  if (model_.PdlMode()) ResetPdlLagBuffers(*model_.pdl);
  position_ = 0;
  next_row_ = 0;
  started_ = true;
  return true;
}

bool OlsScoreRowReader::NextScoreRow(double* out) {
  const int e = model_.design_columns;
  const int noint = model_.DropsIntercept() ? 1 : 0;
  while (position_ < fit_.span && sizes::Count(position_) < usable_.size()) {
    // The rows as the residual pass formed them: the intercept slot set,
    // PDL terms expanded for every row (their lags run over all of them),
    // read where the source holds them.
    std::span<const double> raw;
    if (!NextRowWithIntercept(rows_, work_.raw_row, raw)) return false;
    const int t = position_++;
    const double* values = raw.data();
    if (model_.PdlMode()) {
      ExpandPdlRow(*model_.pdl, raw, model_.raw_columns, work_.design_row);
      values = work_.design_row.data();
    }
    if (usable_[sizes::Count(t)] == 0) continue;
    if (sizes::Count(next_row_) >= residuals_.size()) return false;
    // The response in column E - 1 is left out and the residual takes its place: E = 5 under NOINT
    // gives three regressors, then the residual in out[3].
    std::copy(values + noint, values + (e - 1), out);
    out[e - 1 - noint] = residuals_[sizes::Count(next_row_)];
    ++next_row_;
    return true;
  }
  return false;
}

std::int32_t OlsScoreRowReader::Read(void* context, std::int64_t first, std::int32_t count, double* out) {
  auto& reader = *static_cast<OlsScoreRowReader*>(context);
  if (first < 0 || count < 0) return 1;
  // Reading only goes forward. After rows 0 to 99, a request from 100 continues, while one from 40
  // rewinds and passes over 40 rows.
  if (!reader.started_ || first < reader.next_row_) {
    if (!reader.Restart()) return 1;
  }
  const std::size_t width = sizes::Count(reader.model_.design_columns -
                                         (reader.model_.DropsIntercept() ? 1 : 0));
  // Rows before `first` are passed over.
  reader.skipped_.resize(width);
  while (reader.next_row_ < first) {
    if (!reader.NextScoreRow(reader.skipped_.data())) return 1;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    if (!reader.NextScoreRow(out + sizes::Count(k) * width)) return 1;
  }
  return 0;
}

}  // namespace kestrel
