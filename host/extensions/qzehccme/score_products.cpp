/*
 * Forms a block of score products directly from the score rows, writing it densely with p values a
 * row and zeros for columns not kept.
 */
#include "host/extensions/qzehccme/score_products.h"

#include <cassert>

namespace nuvhost::qzehccme {

void ScoreProducts::Fill(std::int64_t begin, std::int64_t end, double* out) const {
  assert(begin >= 0 && end <= count && static_cast<int>(kept.size()) == p && width > p);
  // An empty range must leave before Rows, because a streamed source requires begin < end.
  if (begin >= end) return;
  // One call fetches the whole block; on a streamed source the pointer holds until the next Rows
  // call.
  const double* block = Rows(begin, end);
  for (std::int64_t t = begin; t < end; ++t) {
    const double* x = block + (t - begin) * width;
    double* v = out + static_cast<std::size_t>(t - begin) * static_cast<std::size_t>(p);
    for (int a = 0; a < p; ++a) v[a] = kept[static_cast<std::size_t>(a)] != 0 ? x[a] * x[p] : 0.0;
  }
}

}  // namespace nuvhost::qzehccme
