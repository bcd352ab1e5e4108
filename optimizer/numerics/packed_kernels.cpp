#include "optimizer/numerics/packed_kernels.h"

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

void MultiplyPackedSymmetric(int n, const std::int32_t* list, const double* A, const double* x, double* y) {
  for (int i = 0; i < n; ++i) {
    const int row = list != nullptr ? list[i] : i;
    double s = 0.0;
    for (int j = 0; j < i; ++j) {
      const int col = list != nullptr ? list[j] : j;
      const double a = A[PackedIndex(row, col)];
      y[j] += a * x[i];
      s += a * x[j];
    }
    y[i] = s + A[PackedIndex(row, row)] * x[i];
  }
}

void EditPackedMatrix(int mode, int n, int k, const std::int32_t* flags, double* A) {
  if (n <= 0) return;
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

int GatherFreeSubmatrix(int mode, int n, int nf, std::int32_t* list, double* H, double* out, double* work,
                        double* work2) {
  if (n <= 0) return 0;
  if (mode == 2) {
    for (int i = 0; i < n; ++i) work[i] = H[i];
    const std::size_t size = PackedSize(nf);
    for (std::size_t p = 0; p < size; ++p) out[p] = 0.0;
    for (int i = 0; i < nf; ++i) out[PackedIndex(i, i)] = work[list[i]];
    return 0;
  }
  if (out != H) {
    for (int i = 0; i < nf; ++i) {
      for (int j = 0; j <= i; ++j) out[PackedIndex(i, j)] = H[PackedIndex(list[i], list[j])];
    }
    return 0;
  }
  // In place: check the list first so that nothing outside H is read.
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
