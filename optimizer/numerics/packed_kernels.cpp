#include "optimizer/numerics/packed_kernels.h"

#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

void MultiplyPackedSymmetric(int n, std::span<const std::int32_t> list, std::span<const double> A,
                             std::span<const double> x, std::span<double> y) {
  if (n <= 0) return;
  KESTREL_ASSERT(list.empty() || SpanHolds(list, n));
  KESTREL_ASSERT(!list.empty() || A.size() >= PackedSize(n));
  KESTREL_ASSERT(SpanHolds(x, n) && SpanHolds(y, n));
  const bool listed = !list.empty();
  for (int i = 0; i < n; ++i) {
    const int row = listed ? list[i] : i;
    double s = 0.0;
    for (int j = 0; j < i; ++j) {
      const int col = listed ? list[j] : j;
      const double a = A[PackedIndex(row, col)];
      y[j] += a * x[i];
      s += a * x[j];
    }
    y[i] = s + A[PackedIndex(row, row)] * x[i];
  }
}

void EditPackedMatrix(int mode, int n, int k, std::span<const std::int32_t> flags, std::span<double> A) {
  if (n <= 0) return;
  KESTREL_ASSERT(A.size() >= PackedSize(n));
  KESTREL_ASSERT(mode == kEditDelete || SpanHolds(flags, n));
  std::size_t to = 0;
  std::size_t from = 0;
  for (int i = 0; i < n; ++i) {
    const bool keep_row = mode == kEditDelete ? i != k : flags[i] == 0;
    for (int j = 0; j <= i; ++j, ++from) {
      const bool keep_col = mode == kEditDelete ? j != k : flags[j] == 0;
      if (keep_row && keep_col) A[to++] = A[from];
    }
  }
}

namespace {

// Decoded list value while the in-place gather marks entries as visited.
int Decoded(std::int32_t entry) { return entry < 0 ? ~entry : entry - 1; }

}  // namespace

void CopyFreeSubmatrix(int n, int nf, std::span<const std::int32_t> list, std::span<const double> H,
                       std::span<double> out) {
  KESTREL_ASSERT(SpanHolds(list, nf) && H.size() >= PackedSize(n) && out.size() >= PackedSize(nf));
  for (int i = 0; i < nf; ++i) {
    for (int j = 0; j <= i; ++j) out[PackedIndex(i, j)] = H[PackedIndex(list[i], list[j])];
  }
}

int GatherFreeSubmatrix(int mode, int n, int nf, std::span<std::int32_t> list, std::span<double> H,
                        std::span<double> out, std::span<double> work, std::span<double> work2) {
  if (n <= 0) return 0;
  KESTREL_ASSERT(SpanHolds(list, mode == 2 || out.data() != H.data() ? nf : n));
  KESTREL_ASSERT(out.size() >= PackedSize(nf));
  if (mode == 2) {
    KESTREL_ASSERT(SpanHolds(H, n) && SpanHolds(work, n));
    for (int i = 0; i < n; ++i) work[i] = H[i];
    const std::size_t size = PackedSize(nf);
    for (std::size_t p = 0; p < size; ++p) out[p] = 0.0;
    for (int i = 0; i < nf; ++i) out[PackedIndex(i, i)] = work[list[i]];
    return 0;
  }
  KESTREL_ASSERT(H.size() >= PackedSize(n));
  if (out.data() != H.data()) {
    CopyFreeSubmatrix(n, nf, list, H, out);
    return 0;
  }
  // In place: check the list first so that nothing outside H is read.
  KESTREL_ASSERT(SpanHolds(work, n) && SpanHolds(work2, n));
  for (int i = 0; i < n; ++i) {
    if (list[i] < 0 || list[i] >= n) return kInconsistent;
  }
  for (int i = 0; i < n; ++i) list[i] = ~list[i];
  // Walk the cycles of the list: row e receives (H(list[j], list[e]))_{j<=e}.
  // Rows already rewritten in the walk may be read again later, so only the
  // leading free rows are guaranteed, which is all the callers use; their
  // list being increasing keeps every value they read original.
  for (int c = 0; c < n; ++c) {
    if (list[c] >= 0) continue;
    for (int j = 0; j < n; ++j) work[j] = H[PackedIndex(Decoded(list[j]), c)];
    int e = c;
    for (;;) {
      const int h = Decoded(list[e]);
      if (h == c) {
        for (int j = 0; j <= e; ++j) H[PackedIndex(e, j)] = work[j];
        list[e] = h + 1;
        break;
      }
      for (int j = 0; j < n; ++j) work2[j] = H[PackedIndex(Decoded(list[j]), h)];
      for (int j = 0; j <= e; ++j) H[PackedIndex(e, j)] = work2[j];
      list[e] = h + 1;
      e = h;
    }
  }
  for (int i = 0; i < n; ++i) list[i] -= 1;
  return 0;
}

}  // namespace kestrel::optimizer
