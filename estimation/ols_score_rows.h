#pragma once
// The score rows of a least-squares fit [x_t, u_t] handed to the covariance
// extension without holding them all: the residual pass keeps only each
// row's usable mark and the residuals of the usable rows, and the extension
// reads the rows through a callback that reads the model's rows again and
// puts each usable row's regressors beside its kept residual. The values
// are those the held rows would carry, bit for bit (the same row values,
// the residual computed once).
#include <cstdint>
#include <span>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"

namespace kestrel {

// Whether the residual pass of `model` keeps only the residuals and the
// usable marks (the fit's counts are those of pass 1).
bool StreamsScoreRows(const OlsModel& model, const OlsFit& fit);

class OlsScoreRowReader {
 public:
  // `usable`: one mark per row of the span (1 usable); `residuals`: one per
  // usable row.
  OlsScoreRowReader(const OlsModel& model, ModelRowSource& rows, OlsWork& work, const OlsFit& fit,
                    std::span<const std::uint8_t> usable, std::span<const double> residuals);

  // The request's row reader (nuv::CovarianceRowReader) over a reader.
  static std::int32_t Read(void* context, std::int64_t first, std::int32_t count, double* out);

 private:
  bool Restart();
  // The next usable row's score row into out (row width values).
  bool NextScoreRow(double* out);

  const OlsModel& model_;
  ModelRowSource& rows_;
  OlsWork& work_;
  const OlsFit& fit_;
  std::span<const std::uint8_t> usable_;
  std::span<const double> residuals_;
  int position_ = 0;           // rows of the span read
  std::int64_t next_row_ = 0;  // the score row the next read gives
  bool started_ = false;
  std::vector<double> skipped_;  // a row passed over
};

}  // namespace kestrel
