/*
 * Solves a packed symmetric eigenproblem in stages that share one work array owned by the caller.
 * The matrix is reduced to tridiagonal form, eigenvalues come from QL or, if that fails, from
 * bisection on a restored copy, and vectors found for the tridiagonal matrix are carried back
 * through the reflections kept in A. Because the regions of the work array overlap, the order of
 * the stages decides what may be overwritten.
 */
#include "kernels/symmetric_eigen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "kernels/eigenvector_clusters.h"
#include "kernels/packed_storage.h"
#include "kernels/packed_tridiagonalize.h"
#include "kernels/tridiagonal_eigenvalues.h"
#include "kernels/tridiagonal_eigenvectors.h"

namespace kestrel {
namespace {

static_assert(sizeof(std::int32_t) * 2 == sizeof(double), "the tags take half a double each");

// Regions of the work array, in units of n doubles.
constexpr long kTagsRegion = 3;
constexpr long kScratchRegion = 4;
// With n = 4 the copy fills doubles 20 to 31, inside the scratch span of 16 to 35. The QL stage
// may therefore write only the first n scratch doubles, or the restore would bring back damaged
// values.
constexpr long kSavedCopyRegion = 5;
constexpr long kTridiagonalLength = 3;

// The tags live in the double work array: begin the lifetime of n int32
// objects there, the storage the caller handed over for them.
std::span<int> TagsIn(double* work, int n) {
  static_assert(sizeof(int) == sizeof(std::int32_t));
  auto* storage = reinterpret_cast<unsigned char*>(work + kTagsRegion * n);
  for (int i = 0; i < n; ++i) ::new (static_cast<void*>(storage + i * sizeof(int))) int(0);
  return {std::launder(reinterpret_cast<int*>(storage)), static_cast<std::size_t>(n)};
}

}  // namespace

int SymmetricEigenTag(std::span<const double> work, int n, int r) noexcept {
  int tag;
  // Copying bytes avoids reading an int through a double pointer. r must lie in 0..n-1, as nothing
  // is checked here.
  std::memcpy(&tag, reinterpret_cast<const unsigned char*>(work.data() + kTagsRegion * n) + r * sizeof(int),
              sizeof(int));
  return tag;
}

namespace detail {

int SymmetricEigenWithSweepLimit(int n, std::span<double> A, std::span<double> w, int m, std::span<double> Z,
                                 std::span<double> work, int qlSweepLimit) {
  if (n < 1 || m < 0 || m > n || A.data() == nullptr || w.data() == nullptr ||
      (m > 0 && Z.data() == nullptr) || work.data() == nullptr) {
    return kEigenInvalidArguments;
  }
  // Arrays shorter than their contract would be overrun: refuse them too.
  if (A.size() < PackedSize(n) || w.size() < static_cast<std::size_t>(n) ||
      Z.size() < static_cast<std::size_t>(m) * static_cast<std::size_t>(n) ||
      work.size() < static_cast<std::size_t>(SymmetricEigenWorkSize(n))) {
    return kEigenInvalidArguments;
  }

  const long order = n;
  double* base = work.data();
  const std::span<double> tridiagonal = work.first(static_cast<std::size_t>(kTridiagonalLength * order));
  const std::span<double> scratch = work.subspan(static_cast<std::size_t>(kScratchRegion * order));
  double* saved = base + kSavedCopyRegion * order;
  const std::span<int> tags = TagsIn(base, n);

  PackedTridiagonalize(n, A, tridiagonal);
  std::copy(tridiagonal.begin(), tridiagonal.end(), saved);

  int bisectionFlag = 0;
  if (TridiagonalQLValues(n, tridiagonal, w, tags, scratch, qlSweepLimit) != 0) {
    // A failed QL run may leave the tridiagonal partly changed, so bisection starts from the copy.
    std::copy(saved, saved + kTridiagonalLength * order, tridiagonal.begin());
    bisectionFlag = kEigenBisectionUsed;
    // This exit leaves Z unwritten.
    if (BisectionEigenvalues(n, n, 0.0, tridiagonal, w, tags, scratch) < n) return kEigenBisectionIncomplete;
  }
  if (m == 0) return bisectionFlag;

  const int vectorFlag = InverseIterationVectors(n, m, tridiagonal, w, tags, Z, scratch);
  BackTransformVectors(n, m, A, Z);
  // A single vector has no partner to be orthogonal to. The failure exit comes before the sign
  // step, so Z then holds vectors without fixed signs.
  if (m > 1 && ReorthogonalizeClusters(n, m, tridiagonal, w, Z, scratch) != 0) return kEigenClusterDependent;
  NormalizeEigenvectorSigns(n, m, Z);
  // Bisection together with a vector flag of -20 gives -21.
  return bisectionFlag + vectorFlag;
}

}  // namespace detail

int SymmetricEigen(int n, std::span<double> A, std::span<double> w, int m, std::span<double> Z,
                   std::span<double> work) {
  return detail::SymmetricEigenWithSweepLimit(n, A, w, m, Z, work, kTridiagonalQLMaxSweeps);
}

}  // namespace kestrel
