/*
 * Reduces a dense symmetric matrix to tridiagonal form by Householder reflections, then finds its
 * eigenvalues by shifted QL sweeps. Tridiagonalize must run first: it leaves the diagonal in d,
 * the couplings in e and the accumulated transformation in A, and TridiagonalQL works on in those
 * same arrays. Because A holds the transposed transformation, a rotation or a sort exchange acts
 * on contiguous rows. Without vectors TridiagonalQL leaves A alone.
 */
#include "kernels/full_symmetric_eigen.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {
constexpr int kMaxQLIterations = 50;
// Half the machine epsilon: the relative size below which a coupling counts as zero.
constexpr double kRelativePrecision = machine::kUnitRoundoffDecimal;

std::span<double> Span(double* data, long length) { return {data, static_cast<std::size_t>(length)}; }
std::span<const double> ConstSpan(const double* data, long length) {
  return {data, static_cast<std::size_t>(length)};
}
}  // namespace

void Tridiagonalize(int n, double* A, double* d, double* e) {
  const long order = n;
  auto at = [A, order](long i, long j) -> double& { return A[i * order + j]; };

  // Going from the last column down leaves e[0..i-1] free at step i, so it can serve as workspace
  // for p and q.
  for (long i = order - 1; i >= 1; --i) {
    double scale = 0.0;
    if (i > 1) scale = AbsSumChecked(&at(0, i), n, static_cast<int>(i));
    double h = 0.0;
    // Here d[i] = 0 records that step i made no reflection, which the accumulation tests. The
    // diagonal itself stays in A(i, i) until then.
    if (i == 1 || scale == 0.0) {
      e[i] = at(i - 1, i);
      d[i] = h;
      continue;
    }
    for (long k = 0; k < i; ++k) {
      at(k, i) /= scale;
      h += at(k, i) * at(k, i);
    }
    const double f = at(i - 1, i);
    // g takes the sign opposite to f so that f - g cannot cancel. For a column (3, 4): scale = 7,
    // h = 25/49, g = -5/7, e[i] = -5, and h becomes 45/49, half the squared length of u = (3/7,
    // 9/7).
    const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
    e[i] = scale * g;
    h -= f * g;
    at(i - 1, i) = f - g;
    double* u = &at(i, 0);  // the Householder vector, copied into row i
    for (long k = 0; k < i; ++k) u[k] = at(k, i);

    // p = B u with B the leading i x i block, read from its upper triangle.
    std::fill(e, e + i, 0.0);
    // Row l stands for both halves of the symmetric block: the axpy spreads u[l] over e[l..i-1],
    // the dot product adds the elements right of the diagonal to e[l].
    for (long l = 0; l < i; ++l) {
      AxpyInPlaceChecked(Span(e + l, i - l), ConstSpan(&at(l, l), i - l), u[l]);
      e[l] += DotProductChecked(ConstSpan(&at(l, l + 1), i - l - 1), ConstSpan(u + l + 1, i - l - 1));
    }
    double projection = 0.0;
    for (long m = 0; m < i; ++m) {
      e[m] /= h;
      projection += e[m] * u[m];
    }
    // Taking hh u off p / h gives q, which turns the two-sided reflection into one rank-two
    // update.
    const double hh = projection / (h + h);
    for (long m = 0; m < i; ++m) e[m] -= hh * u[m];

    // Rank-two update of the block's upper triangle: A -= u q' + q u'.
    for (long r = 0; r < i; ++r) {
      double* row = &at(r, 0);
      const double ur = u[r];
      const double qr = e[r];
      for (long m = r; m < i; ++m) row[m] -= u[m] * qr + e[m] * ur;
    }
    d[i] = h;
  }
  if (n >= 1) {
    e[0] = 0.0;
    d[0] = 0.0;
  }

  // Accumulate Z' from the stored reflections, smallest block first.
  for (long j = 0; j < order; ++j) {
    // Rows 0..j-1 hold the transformation built so far and are multiplied by reflection j from the
    // right. Row j still holds u, so it is cleared only afterwards.
    if (d[j] > 0.0) {
      const double* u = &at(j, 0);
      const double inverseH = 1.0 / d[j];
      for (long k = 0; k < j; ++k) {
        double* row = &at(k, 0);
        double sum = 0.0;
        for (long m = 0; m < j; ++m) sum += u[m] * row[m];
        const double factor = -sum * inverseH;
        for (long m = 0; m < j; ++m) row[m] += factor * u[m];
      }
    }
    if (j > 0) {
      for (long m = 0; m < j; ++m) {
        at(j, m) = 0.0;
        at(m, j) = 0.0;
      }
    }
    d[j] = at(j, j);
    at(j, j) = 1.0;
  }
}

int TridiagonalQL(int n, double* A, double* d, double* e, int vectors) {
  const long order = n;
  if (order < 1) return 0;
  // From here on e[i] couples d[i] and d[i + 1].
  for (long i = 0; i + 1 < order; ++i) e[i] = e[i + 1];
  e[order - 1] = 0.0;

  double shiftTotal = 0.0;
  double threshold = 0.0;
  for (long l = 0; l < order; ++l) {
    // The threshold never falls, so couplings are judged against the largest size met so far.
    threshold = std::max(threshold, kRelativePrecision * (std::fabs(d[l]) + std::fabs(e[l])));
    long m = l;
    while (std::fabs(e[m]) > threshold) ++m;  // e[n-1] == 0 ends the search
    if (m > l) {
      int iterations = 0;
      do {
        // On this return d[l] and the entries after it still lack shiftTotal.
        if (++iterations > kMaxQLIterations) return -static_cast<int>(l + 1);
        const double g0 = d[l];
        double p = (d[l + 1] - g0) / (2.0 * e[l]);
        double q;
        if (std::fabs(p) <= 1.0) {
          const double r = std::sqrt(1.0 + p * p);
          q = p < 0.0 ? p - r : p + r;
        } else {
          // Factoring p out avoids squaring a large p, which could overflow.
          q = p + p * std::sqrt(1.0 + (1.0 / p) * (1.0 / p));
        }
        // For d = (2, 2) and e = 1: p = 0, q = 1, d[l] = 1 and h0 = 1, which is already an
        // eigenvalue of that 2 x 2 block.
        d[l] = e[l] / q;
        const double h0 = g0 - d[l];
        for (long i = l + 1; i < order; ++i) d[i] -= h0;
        shiftTotal += h0;

        p = d[m];
        double c = 1.0;
        double s = 0.0;
        for (long i = m - 1; i >= l; --i) {
          const double g = c * e[i];
          const double h = c * p;
          // Dividing by the larger magnitude keeps |w| at most 1.
          if (std::fabs(e[i]) > std::fabs(p)) {
            const double w = p / e[i];
            const double r = std::sqrt(1.0 + w * w);
            e[i + 1] = s * e[i] * r;
            s = 1.0 / r;
            c = w * s;
          } else {
            const double w = e[i] / p;
            const double r = std::sqrt(1.0 + w * w);
            e[i + 1] = s * p * r;
            s = w / r;
            c = 1.0 / r;
          }
          p = c * d[i] - s * g;
          d[i + 1] = h + s * (c * g + s * d[i]);
          if (vectors != 0) PlaneRotation(A + (i + 1) * order, 1, A + i * order, 1, n, c, s);
        }
        e[l] = s * p;
        d[l] = c * p;
      } while (std::fabs(e[l]) > threshold);
    }
    // The shifts made so far were all subtracted from d[l], so their total restores it.
    d[l] += shiftTotal;
  }

  for (long j = 0; j + 1 < order; ++j) {
    long largest = j;
    for (long i = j + 1; i < order; ++i) {
      if (d[i] > d[largest]) largest = i;  // the first of equal values stays
    }
    if (largest != j) {
      std::swap(d[j], d[largest]);
      if (vectors != 0) std::swap_ranges(A + j * order, A + (j + 1) * order, A + largest * order);
    }
  }
  return 0;
}

}  // namespace kestrel
