#include "kernels/sparse_solve.h"

#include <algorithm>
#include <utility>

#include "kernels/sparse_structure_fault.h"

namespace kestrel {
namespace {

// ---- in-place permutation by cycles ----
// Unvisited entries hold ~p = -(p+1), visited ones p+1; both are told apart
// by sign, so no work array is needed.

inline bool Visited(int entry) { return entry > 0; }

void MarkAllUnvisited(std::span<int> perm, int n, bool& broken) {
  for (int i = 0; i < n; ++i) {
    if (perm[i] < 0 || perm[i] >= n) broken = true;
    perm[i] = ~perm[i];
  }
}

// Restores perm and raises the structure fault when the permutation did not
// hold each of 0..n-1 exactly once.
void RestoreAndCheck(std::span<int> perm, int n, bool broken) {
  for (int i = 0; i < n; ++i) perm[i] = Visited(perm[i]) ? perm[i] - 1 : ~perm[i];
  for (int i = 0; i < n; ++i) {
    if (perm[i] < 0 || perm[i] >= n) broken = true;
  }
  if (broken) RaiseSparseStructureFault();
}

// v_new[perm[i]] = v[i]: the cycle's first element takes part in every exchange.
void ScatterByPermutation(std::span<int> perm, int n, std::span<double> v) {
  bool broken = false;
  MarkAllUnvisited(perm, n, broken);
  if (!broken) {
    for (int i = 0; i < n && !broken; ++i) {
      if (Visited(perm[i])) continue;
      int next = ~perm[i];
      perm[i] = next + 1;
      while (next != i) {
        if (Visited(perm[next])) {  // a repeated entry: not a permutation
          broken = true;
          break;
        }
        std::swap(v[i], v[next]);
        const int after = ~perm[next];
        perm[next] = after + 1;
        next = after;
      }
    }
  }
  RestoreAndCheck(perm, n, broken);
}

// v_new[i] = v[perm[i]]: exchanges walk along the cycle.
void GatherByPermutation(std::span<int> perm, int n, std::span<double> v) {
  bool broken = false;
  MarkAllUnvisited(perm, n, broken);
  if (!broken) {
    for (int i = 0; i < n; ++i) {
      if (Visited(perm[i])) continue;
      int current = i;
      for (;;) {
        const int next = ~perm[current];
        perm[current] = next + 1;
        if (Visited(perm[next])) {
          // The cycle closes at its start; meeting any other visited entry
          // means a repeated value.
          if (next != i) broken = true;
          break;
        }
        std::swap(v[current], v[next]);
        current = next;
      }
      if (broken) break;
    }
  }
  RestoreAndCheck(perm, n, broken);
}

bool MovesVector(std::span<const int> perm, int n) { return !perm.empty() && n > 1; }

// ---- the substitutions over a vector in factor order ----
// Element f of the factor-order vector is v[slot(f)], and rows and columns
// for which Kept is false are left out.

struct AllRows {
  static bool Kept(int) { return true; }
  static int Slot(int f) { return f; }
};

struct MaskedRows {
  std::span<const int> maskF;
  bool Kept(int f) const { return maskF[f] >= 0; }
  int Slot(int f) const { return maskF[f]; }
};

template <typename Rows>
void ForwardSubstitution(const Rows& rows, int n, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> v) {
  for (int r = 0; r < n; ++r) {
    if (!rows.Kept(r)) continue;
    double d = v[rows.Slot(r)];
    for (int k = Lindex[r]; k < Lindex[r + 1]; ++k) {
      const int column = Lindex[k];
      if (rows.Kept(column)) d -= Lvalues[k] * v[rows.Slot(column)];
    }
    v[rows.Slot(r)] = d * Lvalues[r];
  }
}

template <typename Rows>
void BackwardSubstitution(const Rows& rows, int n, std::span<const int> Lindex,
                          std::span<const double> Lvalues, std::span<double> v) {
  for (int r = n - 1; r >= 0; --r) {
    if (!rows.Kept(r)) continue;
    const double c = v[rows.Slot(r)] * Lvalues[r];
    v[rows.Slot(r)] = c;
    for (int k = Lindex[r]; k < Lindex[r + 1]; ++k) {
      const int column = Lindex[k];
      if (rows.Kept(column)) v[rows.Slot(column)] -= Lvalues[k] * c;
    }
  }
}

template <typename Rows>
void FactorProduct(const Rows& rows, int n, std::span<const int> Lindex, std::span<const double> Lvalues,
                   std::span<double> v) {
  // Decreasing rows: the columns a row reads are still unchanged.
  for (int r = n - 1; r >= 0; --r) {
    if (!rows.Kept(r)) continue;
    double value = v[rows.Slot(r)] / Lvalues[r];
    for (int k = Lindex[r]; k < Lindex[r + 1]; ++k) {
      const int column = Lindex[k];
      if (rows.Kept(column)) value += Lvalues[k] * v[rows.Slot(column)];
    }
    v[rows.Slot(r)] = value;
  }
}

template <typename Rows>
void FactorTransposeProduct(const Rows& rows, int n, std::span<const int> Lindex,
                            std::span<const double> Lvalues, std::span<double> v) {
  // The factor is stored by rows only, so column i is found by scanning every
  // row; rows below i are not yet overwritten when i is formed.
  for (int i = 0; i < n; ++i) {
    if (!rows.Kept(i)) continue;
    double value = v[rows.Slot(i)] / Lvalues[i];
    for (int j = 0; j < n; ++j) {
      if (!rows.Kept(j)) continue;
      for (int k = Lindex[j]; k < Lindex[j + 1]; ++k) {
        if (Lindex[k] == i) value += v[rows.Slot(j)] * Lvalues[k];
      }
    }
    v[rows.Slot(i)] = value;
  }
}

// Runs a factor-order operation in the given form: through the mask, or
// through the permutation moved by gather in and scatter back.
template <typename Operation>
void RunInForm(int form, int n, std::span<int> map, std::span<double> v, Operation operation) {
  if (form != 0) {
    operation(MaskedRows{map});
    return;
  }
  const bool move = MovesVector(map, n);
  if (move) GatherByPermutation(map, n, v);
  operation(AllRows{});
  if (move) ScatterByPermutation(map, n, v);
}

}  // namespace

void SparseCholeskySolve(int n, std::span<int> perm, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> b) {
  const bool move = MovesVector(perm, n);
  if (move) ScatterByPermutation(perm, n, b);
  ForwardSubstitution(AllRows{}, n, Lindex, Lvalues, b);
  BackwardSubstitution(AllRows{}, n, Lindex, Lvalues, b);
  if (move) GatherByPermutation(perm, n, b);
}

void SparseCholeskySolveMasked(int n, std::span<const int> maskF, std::span<const int> Lindex,
                               std::span<const double> Lvalues, std::span<double> b) noexcept {
  const MaskedRows rows{maskF};
  ForwardSubstitution(rows, n, Lindex, Lvalues, b);
  BackwardSubstitution(rows, n, Lindex, Lvalues, b);
}

void SparseForwardSolve(int form, int n, std::span<int> map, std::span<const int> Lindex,
                        std::span<const double> Lvalues, std::span<double> b) {
  RunInForm(form, n, map, b, [&](const auto& rows) { ForwardSubstitution(rows, n, Lindex, Lvalues, b); });
}

void SparseBackwardSolve(int form, int n, std::span<int> map, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> b) {
  RunInForm(form, n, map, b, [&](const auto& rows) { BackwardSubstitution(rows, n, Lindex, Lvalues, b); });
}

void SparseFactorProduct(int form, int n, std::span<int> map, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> x) {
  RunInForm(form, n, map, x, [&](const auto& rows) { FactorProduct(rows, n, Lindex, Lvalues, x); });
}

void SparseFactorTransposeProduct(int form, int n, std::span<int> map, std::span<const int> Lindex,
                                  std::span<const double> Lvalues, std::span<double> x) {
  RunInForm(form, n, map, x, [&](const auto& rows) { FactorTransposeProduct(rows, n, Lindex, Lvalues, x); });
}

void SparseSymmetricProduct(std::span<const int> mask, int n, std::span<const int> Aindex,
                            std::span<const double> Avalues, std::span<const double> x,
                            std::span<double> y) noexcept {
  // A compressed (masked) result is shorter than n: clear only what it holds.
  const std::size_t cleared = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), y.size());
  std::fill(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(cleared), 0.0);
  const bool masked = !mask.empty();
  for (int i = 0; i < n; ++i) {
    if (masked && mask[i] < 0) continue;
    const int p = masked ? mask[i] : i;
    y[p] += Avalues[i] * x[p];
    for (int k = Aindex[i]; k < Aindex[i + 1]; ++k) {
      const int c = Aindex[k];
      int q = c;
      if (masked) {
        q = mask[c];
        if (q < 0) continue;
      }
      y[p] += Avalues[k] * x[q];
      y[q] += x[p] * Avalues[k];
    }
  }
}

}  // namespace kestrel
