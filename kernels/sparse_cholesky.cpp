/*
 * Assembles a sparse symmetric matrix into the fixed pattern of its Cholesky factor and factorises
 * it there, row by row. Both entry points optionally scatter the matrix first, then run the same
 * elimination over all rows or the kept ones. Rows before start are read but not rewritten, so
 * they must already hold their factor values. The pattern never grows: a matrix entry without a
 * position raises the structure fault, which ends the call before any elimination.
 */
#include "kernels/sparse_cholesky.h"

#include <cmath>

#include "kernels/sparse_structure_fault.h"

namespace kestrel {
namespace {

// Position of column `column` in row `row` of the factor, or -1.
int FindInRow(std::span<const int> Lindex, int row, int column) {
  for (int k = Lindex[row]; k < Lindex[row + 1]; ++k) {
    if (Lindex[k] == column) return k;
  }
  return -1;
}

// Which variables take part: all, or those whose factor-order mask is kept.
struct FactorRows {
  std::span<const int> maskF;  // empty: every row
  // The empty test comes first, so an empty mask is never indexed.
  bool Kept(int f) const { return maskF.empty() || maskF[f] >= 0; }
};

// For the matrix with diagonal 4, 5 and off-diagonal 2 and tol 0, row 0 stores 1/2; row 1 then
// gets 2 * 0.5 = 1, its pivot is 5 - 1 = 4, and it stores 0.5.
int Factorise(const FactorRows& rows, int start, int end, double tol, std::span<const int> Lindex,
              std::span<double> Lvalues) {
  int status = 0;
  for (int i = start; i < end; ++i) {
    if (!rows.Kept(i)) continue;
    double pivot = Lvalues[i];
    const int rowBegin = Lindex[i];
    const int rowEnd = Lindex[i + 1];
    if (rowBegin < rowEnd) {
      // Ascending j matters: the sum for column j reads entries of row i in earlier columns, which
      // must be final by then.
      for (int j = 0; j < i; ++j) {
        if (!rows.Kept(j)) continue;
        // Merge row j against row i: the pointer into row i only moves
        // forward and stops at the last entry of row i.
        double sum = 0.0;
        int p = rowBegin;
        for (int k = Lindex[j]; k < Lindex[j + 1]; ++k) {
          const int column = Lindex[k];
          if (!rows.Kept(column)) continue;
          while (p < rowEnd - 1 && Lindex[p] < column) ++p;
          if (Lindex[p] == column) sum += Lvalues[p] * Lvalues[k];
        }
        while (p < rowEnd && Lindex[p] < j) ++p;
        if (p < rowEnd && Lindex[p] == j) {
          // Lvalues[j] is 1/l_jj, or 0 after a failed pivot.
          Lvalues[p] = (Lvalues[p] - sum) * Lvalues[j];
        }
      }
      // A separate pass, since the entries of row i are final only after the loop over j.
      for (int k = rowBegin; k < rowEnd; ++k) {
        if (rows.Kept(Lindex[k])) pivot -= Lvalues[k] * Lvalues[k];
      }
    }
    if (pivot <= tol) {
      Lvalues[i] = 0.0;
      // A negative status sticks, while a positive one is replaced by later failures: failures
      // within tolerance at rows 1 and 3 give 4, and one below -tol at row 5 then fixes it at -6.
      if (status >= 0) status = pivot < -tol ? -(i + 1) : i + 1;
    } else {
      Lvalues[i] = 1.0 / std::sqrt(pivot);
    }
  }
  return status;
}

}  // namespace

void SparseSymmetricScatter(std::span<const int> mask, std::span<int> maskF, int start, int end,
                            std::span<const int> Aindex, std::span<const int> Lindex,
                            std::span<const int> perm, std::span<const double> Avalues,
                            std::span<double> Lvalues) {
  for (int r = start; r < end; ++r) Lvalues[r] = 0.0;
  // Fill positions receive nothing from the matrix, so stale values there would enter the
  // elimination.
  for (int k = Lindex[start]; k < Lindex[end]; ++k) Lvalues[k] = 0.0;
  const bool masked = !mask.empty();
  if (masked) {
    for (int i = 0; i < end; ++i) maskF[perm[i]] = mask[i];
  }
  bool patternMismatch = false;
  for (int i = 0; i < end; ++i) {
    if (masked && mask[i] < 0) continue;
    const int r = perm[i];
    if (r < start) continue;
    Lvalues[r] = Avalues[i];
    for (int k = Aindex[i]; k < Aindex[i + 1]; ++k) {
      const int c = Aindex[k];
      if (masked && mask[c] < 0) continue;
      const int q = perm[c];
      if (q < start) continue;
      // Only the lower triangle is stored: factor positions 2 and 5 go to row 5, column 2,
      // whichever way round the pair came.
      const int targetRow = r > q ? r : q;
      const int targetColumn = r > q ? q : r;
      const int position = FindInRow(Lindex, targetRow, targetColumn);
      if (position < 0) {
        // Dropped; the fault is raised once the assembly is complete.
        patternMismatch = true;
        continue;
      }
      Lvalues[position] = Avalues[k];
    }
  }
  if (patternMismatch) RaiseSparseStructureFault();
}

int SparseCholeskyFactor(int scatterFirst, int start, int end, double tol, std::span<const int> Aindex,
                         std::span<const int> Lindex, std::span<const int> perm,
                         std::span<const double> Avalues, std::span<double> Lvalues) {
  if (scatterFirst != 0) SparseSymmetricScatter({}, {}, start, end, Aindex, Lindex, perm, Avalues, Lvalues);
  return Factorise(FactorRows{}, start, end, tol, Lindex, Lvalues);
}

int SparseCholeskyFactorMasked(int scatterFirst, std::span<const int> mask, std::span<int> maskF, int start,
                               int end, double tol, std::span<const int> Aindex, std::span<const int> Lindex,
                               std::span<const int> perm, std::span<const double> Avalues,
                               std::span<double> Lvalues) {
  if (scatterFirst != 0)
    SparseSymmetricScatter(mask, maskF, start, end, Aindex, Lindex, perm, Avalues, Lvalues);
  return Factorise(FactorRows{maskF}, start, end, tol, Lindex, Lvalues);
}

}  // namespace kestrel
