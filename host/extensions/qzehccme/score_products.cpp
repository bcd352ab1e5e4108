#include "host/extensions/qzehccme/score_products.h"

#include <algorithm>
#include <cassert>

namespace nuvhost::qzehccme {

void ScoreProducts::Fill(std::int64_t begin, std::int64_t end, double* out) const {
  assert(begin >= 0 && end <= count && static_cast<int>(kept.size()) == p && width > p);
  for (std::int64_t t = begin; t < end; ++t) {
    double* v = out + static_cast<std::size_t>(t - begin) * static_cast<std::size_t>(p);
    for (int a = 0; a < p; ++a) v[a] = Value(t, a);
  }
}

LargeBuffer<double> ScoreProducts::Form(const ThreadPlan& plan) const {
  // Every element is written.
  LargeBuffer<double> series(static_cast<std::size_t>(count) * static_cast<std::size_t>(p),
                             LargeFill::kUnfilled);
  ForEachTask(ChunkCount(count), count * width, plan, [&](std::int64_t chunk) {
    const std::int64_t begin = chunk * kChunkRows;
    Fill(begin, std::min(count, begin + kChunkRows),
         series.data() + static_cast<std::size_t>(begin) * static_cast<std::size_t>(p));
  });
  return series;
}

}  // namespace nuvhost::qzehccme
