#pragma once
// The HAC scores v_t = x_t e_t of the score rows (the p values of x_t,
// then e_t, `width` values a row), read without forming the n x p series:
// a column not kept reads 0. The lag-window sums, the bandwidth choices and
// prewhitening read them from the rows, held or streamed
// (score_row_source.h); on streamed rows they read front to back.
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/extensions/qzehccme/score_row_source.h"

namespace nuvhost::qzehccme {

struct ScoreProducts {
  const double* rows = nullptr;  // the rows held in one array, or null: read from `source`
  std::int64_t count = 0;
  int p = 0;
  int width = 0;               // at least p + 1
  std::span<const char> kept;  // p marks
  ScoreRowSource* source = nullptr;

  bool Streamed() const { return rows == nullptr && source->streamed(); }
  // Score rows begin .. end-1 (see ScoreRowSource::Rows).
  const double* Rows(std::int64_t begin, std::int64_t end) const {
    return rows != nullptr ? rows + begin * width : source->Rows(begin, end);
  }
  // v_t[a]: the product formed as the whole series would hold it.
  double Value(std::int64_t t, int a) const {
    const double* x = Rows(t, t + 1);
    return kept[static_cast<std::size_t>(a)] != 0 ? x[a] * x[p] : 0.0;
  }
  // Rows begin .. end-1 of v, p values each, into `out`.
  void Fill(std::int64_t begin, std::int64_t end, double* out) const;
};

}  // namespace nuvhost::qzehccme
