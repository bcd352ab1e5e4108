#include "host/extensions/qzehccme/hac.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <utility>

#include "host/extensions/qzehccme/fourier.h"
#include "host/extensions/qzehccme/large_buffer.h"
#include "host/extensions/qzehccme/row_counts.h"

namespace nuvhost::qzehccme {

namespace {

using Complex = std::complex<double>;

std::vector<int> KeptColumns(std::span<const char> kept) {
  std::vector<int> columns;
  for (std::size_t a = 0; a < kept.size(); ++a) {
    if (kept[a] != 0) columns.push_back(static_cast<int>(a));
  }
  return columns;
}

// Row t of a series where it stands, or of score products formed into
// `buffer` (p values); and the sizes of either.
const double* SourceRow(const Series& v, std::int64_t t, double*) { return v.row(t); }
const double* SourceRow(const ScoreProducts& v, std::int64_t t, double* buffer) {
  v.Fill(t, t + 1, buffer);
  return buffer;
}
bool SourceStreamed(const Series&) { return false; }
bool SourceStreamed(const ScoreProducts& v) { return v.Streamed(); }
std::int64_t SourceRows(const Series& v) { return v.rows; }
std::int64_t SourceRows(const ScoreProducts& v) { return v.count; }
int SourceColumns(const Series& v) { return v.cols; }
int SourceColumns(const ScoreProducts& v) { return v.p; }

double DirectCost(std::int64_t n, int p, std::int64_t lags) {
  return static_cast<double>(n) * p * static_cast<double>(lags + p);
}

// In units of the direct sum's multiply-add. A butterfly's and a spectral
// product's flops cost more than their count says: the transforms stride
// through buffers far larger than the caches, while the direct sum runs
// over a few hundred rows that stay in them, several columns at a time.
// Measured on 1,000,000 rows of 11 columns, one thread (bench/
// hac_lag_sum_bench.cpp, bench/results/hac_lag_sum.txt): the direct sum
// takes 0.36 s at 74 lags and grows about 3.3 ms a lag, the Fourier sum
// about 1.05 s at any lag count, so they meet near 290 lags; the flop
// counts below meet there with each Fourier flop weighted about 3.5.
constexpr double kFourierFlopWeight = 3.5;

double FourierCost(std::int64_t n, int p, std::int64_t lags) {
  const double size = static_cast<double>(PowerOfTwoAtLeast(n + lags));
  constexpr double kButterflyCost = 5.0;
  constexpr double kProductCost = 4.0;
  return kFourierFlopWeight * ((p / 2 + 2) * kButterflyCost * size * std::log2(size) +
                               0.5 * p * (p + 1) * kProductCost * size / 2);
}

// Rows begin .. end-1 of the direct sum when every column is kept: the
// loops of DirectSum over contiguous columns, which the compiler runs
// several columns at a time. Each element still receives its terms one by
// one in the same order (a multiply, then an add), so the sums are bit for
// bit those of the loops over a list of columns.
void DirectRowsEveryColumn(const Series& v, std::span<const double> weights, std::int64_t begin,
                           std::int64_t end, double* __restrict z, Matrix& g, Matrix& m) {
  const int p = v.cols;
  const auto lags = static_cast<std::int64_t>(weights.size()) - 1;
  for (std::int64_t t = begin; t < end; ++t) {
    const double* __restrict vt = v.row(t);
    std::fill(z, z + p, 0.0);
    const std::int64_t reach = std::min(lags, t);
    for (std::int64_t j = 1; j <= reach; ++j) {
      const double w = weights[Size(j)];
      const double* __restrict vs = v.row(t - j);
      for (int c = 0; c < p; ++c) z[c] += w * vs[c];
    }
    for (int a = 0; a < p; ++a) {
      const double x = vt[a];
      double* __restrict grow = g.row(a);
      double* __restrict mrow = m.row(a);
      for (int c = 0; c < p; ++c) {
        grow[c] += x * vt[c];
        mrow[c] += x * z[c];
      }
    }
  }
}

// Rows begin .. end-1 of the direct sum over a list of kept columns.
void DirectRowsKeptColumns(const Series& v, std::span<const double> weights, const std::vector<int>& columns,
                           std::int64_t begin, std::int64_t end, double* z, Matrix& g, Matrix& m) {
  const auto lags = static_cast<std::int64_t>(weights.size()) - 1;
  for (std::int64_t t = begin; t < end; ++t) {
    const double* vt = v.row(t);
    std::fill(z, z + v.cols, 0.0);
    const std::int64_t reach = std::min(lags, t);
    for (std::int64_t j = 1; j <= reach; ++j) {
      const double w = weights[Size(j)];
      const double* vs = v.row(t - j);
      for (int c : columns) z[Size(c)] += w * vs[c];
    }
    for (int a : columns) {
      const double x = vt[a];
      double* grow = g.row(a);
      double* mrow = m.row(a);
      for (int c : columns) {
        grow[c] += x * vt[c];
        mrow[c] += x * z[Size(c)];
      }
    }
  }
}

// Rows of score products formed at a time by the direct sum: with the lags
// before them, a block stays in the caches and below the size at which the
// allocator hands out fresh pages.
constexpr std::int64_t kProductBlockRows = 1024;
// The products of streamed score rows formed ahead of the threads that sum
// them: a few chunks' worth, bounded so that a wide model forms one at a time.
constexpr std::size_t kStreamedFormedBytes = std::size_t{16} << 20;

// `products` null: the rows are read from v; else they are formed from the
// products a block at a time (v then gives only the sizes). Each row's
// terms are added in the same order either way.
Matrix DirectSum(const Series& v, const ScoreProducts* products, std::span<const double> weights,
                 const std::vector<int>& columns, const ThreadPlan& plan) {
  const int p = v.cols;
  const auto lags = static_cast<std::int64_t>(weights.size()) - 1;
  const std::int64_t chunks = ChunkCount(v.rows);
  const bool every_column = columns.size() == Size(p);
  // Per chunk: Gamma_0 and M = sum_t v_t z_t', z_t = sum_{j>=1} w_j v_{t-j}.
  std::vector<Matrix> gamma0(Size(chunks), Matrix(p, p));
  std::vector<Matrix> lagged(Size(chunks), Matrix(p, p));
  const auto sum_rows = [&](std::int64_t chunk, const Series& source, std::int64_t from, std::int64_t to,
                            std::vector<double>& z) {
    if (every_column) {
      DirectRowsEveryColumn(source, weights, from, to, z.data(), gamma0[Size(chunk)], lagged[Size(chunk)]);
    } else {
      DirectRowsKeptColumns(source, weights, columns, from, to, z.data(), gamma0[Size(chunk)],
                            lagged[Size(chunk)]);
    }
  };
  const auto chunk_rows = [&](std::int64_t chunk) {
    const std::int64_t begin = chunk * kChunkRows;
    return std::pair<std::int64_t, std::int64_t>(begin, std::min(v.rows, begin + kChunkRows));
  };
  if (products != nullptr && products->Streamed()) {
    // Streamed rows are read front to back on this thread: the products of
    // a few chunks (with the lags before each) are formed at a time, as many
    // as kStreamedFormedBytes holds and at most one a thread, and the
    // threads then sum those chunks, each into its own slot.
    const std::size_t chunk_bytes = Size(std::min(kChunkRows, v.rows) + lags) * Size(p) * sizeof(double);
    const std::int64_t group = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(kStreamedFormedBytes / std::max<std::size_t>(chunk_bytes, 1)), 1,
        std::max(plan.threads, 1));
    std::vector<std::vector<double>> formed(Size(group));
    for (std::int64_t first = 0; first < chunks; first += group) {
      const std::int64_t last = std::min(chunks, first + group);
      for (std::int64_t chunk = first; chunk < last; ++chunk) {
        const auto [begin, end] = chunk_rows(chunk);
        const std::int64_t from = std::max<std::int64_t>(0, begin - lags);
        std::vector<double>& rows = formed[Size(chunk - first)];
        rows.resize(Size(end - from) * Size(p));
        products->Fill(from, end, rows.data());
      }
      ForEachTask(last - first, (last - first) * kChunkRows * p * (lags + 1), plan, [&](std::int64_t k) {
        const std::int64_t chunk = first + k;
        const auto [begin, end] = chunk_rows(chunk);
        const std::int64_t from = std::max<std::int64_t>(0, begin - lags);
        std::vector<double> z(Size(p), 0.0);
        sum_rows(chunk, Series{formed[Size(k)].data(), v.rows, p, from}, begin, end, z);
      });
    }
  } else {
    ForEachTask(chunks, v.rows * p * (lags + 1), plan, [&](std::int64_t chunk) {
      std::vector<double> z(Size(p), 0.0);
      const auto [begin, end] = chunk_rows(chunk);
      if (products == nullptr) {
        sum_rows(chunk, v, begin, end, z);
        return;
      }
      std::vector<double> block(Size(std::min(kProductBlockRows, end - begin) + lags) * Size(p));
      for (std::int64_t from = begin; from < end; from += kProductBlockRows) {
        const std::int64_t to = std::min(end, from + kProductBlockRows);
        const std::int64_t formed_from = std::max<std::int64_t>(0, from - lags);
        products->Fill(formed_from, to, block.data());
        sum_rows(chunk, Series{block.data(), v.rows, p, formed_from}, from, to, z);
      }
    });
  }
  Matrix s(p, p);
  for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
    const Matrix& g = gamma0[Size(chunk)];
    const Matrix& m = lagged[Size(chunk)];
    for (int a = 0; a < p; ++a) {
      for (int c = 0; c < p; ++c) s(a, c) += g(a, c) + m(a, c) + m(c, a);
    }
  }
  return s;
}

template <class Source>
Matrix FourierSum(const Source& v, std::span<const double> weights, const std::vector<int>& columns,
                  const ThreadPlan& plan) {
  const int p = SourceColumns(v);
  const std::int64_t n = SourceRows(v);
  const auto lags = static_cast<std::int64_t>(weights.size()) - 1;
  const std::int64_t size = PowerOfTwoAtLeast(n + lags);
  const std::int64_t half = size / 2;
  // The transforms Z of the kept columns taken two at a time as the real
  // and imaginary parts of one complex series; column spectra are read
  // out of them when summing: F_first(f) = (Z(f) + conj Z(N - f)) / 2,
  // F_second(f) = (Z(f) - conj Z(N - f)) / 2i.
  const std::vector<Complex> twiddles = FourierTwiddles(Size(size));
  const auto pairs = static_cast<std::int64_t>((columns.size() + 1) / 2);
  std::vector<LargeBuffer<Complex>> transforms(Size(pairs));
  // Every element is written: the rows, then zeros for the padding only.
  for (LargeBuffer<Complex>& buffer : transforms)
    buffer = LargeBuffer<Complex>(Size(size), LargeFill::kUnfilled);
  const auto pair_columns = [&](std::int64_t pair) {
    const std::size_t first = Size(2 * pair);
    const bool two = first + 1 < columns.size();
    return std::pair<int, int>(columns[first], two ? columns[first + 1] : -1);
  };
  if (SourceStreamed(v)) {
    // Streamed rows are read once, front to back, into every pair's buffer.
    for (std::int64_t t = 0; t < n; ++t) {
      for (std::int64_t pair = 0; pair < pairs; ++pair) {
        const auto [a, c] = pair_columns(pair);
        transforms[Size(pair)][Size(t)] = Complex(v.Value(t, a), c >= 0 ? v.Value(t, c) : 0.0);
      }
    }
  }
  ForEachTask(pairs, n * p * 64, plan, [&](std::int64_t pair) {
    LargeBuffer<Complex>& buffer = transforms[Size(pair)];
    if (!SourceStreamed(v)) {
      const auto [a, c] = pair_columns(pair);
      for (std::int64_t t = 0; t < n; ++t) {
        buffer[Size(t)] = Complex(v.Value(t, a), c >= 0 ? v.Value(t, c) : 0.0);
      }
    }
    std::fill(buffer.data() + n, buffer.data() + size, Complex(0.0, 0.0));
    ForwardFourier(buffer.span(), twiddles);
  });
  auto spectrum = [&](std::size_t column, std::int64_t f) {
    const LargeBuffer<Complex>& z = transforms[column / 2];
    const Complex direct = z[Size(f)];
    const Complex mirrored = std::conj(z[Size((size - f) % size)]);
    if (column % 2 == 0)
      return Complex(0.5 * (direct.real() + mirrored.real()), 0.5 * (direct.imag() + mirrored.imag()));
    return Complex(0.5 * (direct.imag() - mirrored.imag()), -0.5 * (direct.real() - mirrored.real()));
  };
  // Transform of the symmetric weight sequence (real).
  std::vector<double> window(Size(half + 1), 0.0);
  {
    LargeBuffer<Complex> buffer(Size(size));
    buffer[0] = Complex(1.0, 0.0);
    for (std::int64_t j = 1; j <= lags; ++j) {
      buffer[Size(j)] = Complex(weights[Size(j)], 0.0);
      buffer[Size(size - j)] = Complex(weights[Size(j)], 0.0);
    }
    ForwardFourier(buffer.span(), twiddles);
    for (std::int64_t f = 0; f <= half; ++f) window[Size(f)] = buffer[Size(f)].real();
  }
  // One task per pair of kept columns; each sums its frequencies in order.
  std::vector<std::pair<std::size_t, std::size_t>> entries;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t k = i; k < columns.size(); ++k) entries.emplace_back(i, k);
  }
  std::vector<double> values(entries.size(), 0.0);
  ForEachTask(static_cast<std::int64_t>(entries.size()), n * p * 8, plan, [&](std::int64_t e) {
    const std::size_t first = entries[Size(e)].first, second = entries[Size(e)].second;
    auto term = [&](std::int64_t f) {
      const Complex x = spectrum(first, f), y = spectrum(second, f);
      return window[Size(f)] * (x.real() * y.real() + x.imag() * y.imag());
    };
    double inner = 0.0;
    for (std::int64_t f = 1; f < half; ++f) inner += term(f);
    values[Size(e)] = (term(0) + term(half) + 2.0 * inner) / static_cast<double>(size);
  });
  Matrix s(p, p);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const int a = columns[entries[e].first], c = columns[entries[e].second];
    s(a, c) = values[e];
    s(c, a) = values[e];
  }
  return s;
}

template <class Source>
bool PrewhitenOf(const Source& v, std::span<const char> kept, const ThreadPlan& plan, Prewhitening& out) {
  constexpr std::int64_t kFewestRows = 3;
  constexpr double kSingularTolerance = 1e-12;
  const int p = SourceColumns(v);
  const std::int64_t n = SourceRows(v);
  if (n < kFewestRows) return false;
  const std::int64_t chunks = ChunkCount(n - 1);
  std::vector<Matrix> lagged_products(Size(chunks), Matrix(p, p));
  std::vector<Matrix> cross_products(Size(chunks), Matrix(p, p));
  const ThreadPlan reading = ReadingPlan(plan, SourceStreamed(v));
  ForEachTask(chunks, n * p, reading, [&](std::int64_t chunk) {
    Matrix& xx = lagged_products[Size(chunk)];
    Matrix& yx = cross_products[Size(chunk)];
    std::vector<double> y_row(Size(p)), x_row(Size(p));
    const std::int64_t begin = 1 + chunk * kChunkRows;
    const std::int64_t end = std::min(n, begin + kChunkRows);
    for (std::int64_t t = begin; t < end; ++t) {
      // Row t - 1 first: streamed rows are read front to back.
      const double* x = SourceRow(v, t - 1, x_row.data());
      const double* y = SourceRow(v, t, y_row.data());
      for (int a = 0; a < p; ++a) {
        for (int c = 0; c < p; ++c) {
          xx(a, c) += x[a] * x[c];
          yx(a, c) += y[a] * x[c];
        }
      }
    }
  });
  Matrix xx(p, p), yx(p, p);
  for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
    for (int a = 0; a < p; ++a) {
      for (int c = 0; c < p; ++c) {
        xx(a, c) += lagged_products[Size(chunk)](a, c);
        yx(a, c) += cross_products[Size(chunk)](a, c);
      }
    }
  }
  std::vector<char> usable(kept.begin(), kept.end());
  Matrix xx_inverse;
  InvertSemiDefinite(xx, usable, kSingularTolerance, xx_inverse);
  Matrix a = Multiply(yx, xx_inverse);
  for (int i = 0; i < p; ++i) {
    if (usable[Size(i)] != 0) continue;
    for (int j = 0; j < p; ++j) a(i, j) = 0.0;
  }
  // Singular values of A from the eigen decomposition of A'A; those above
  // the bound are brought down to it: A := A V diag(min(1, bound / s)) V'.
  std::vector<double> squares;
  Matrix vectors;
  SymmetricEigen(Multiply(Transpose(a), a), squares, vectors);
  const double largest = std::sqrt(std::max(0.0, *std::max_element(squares.begin(), squares.end())));
  if (largest > kLargestPrewhiteningSingularValue) {
    Matrix shrink(p, p);
    for (int k = 0; k < p; ++k) {
      const double s = std::sqrt(std::max(0.0, squares[Size(k)]));
      shrink(k, k) = s > kLargestPrewhiteningSingularValue ? kLargestPrewhiteningSingularValue / s : 1.0;
    }
    a = Multiply(a, Multiply(Multiply(vectors, shrink), Transpose(vectors)));
  }
  Matrix identity_minus = Matrix::Identity(p);
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) identity_minus(i, j) -= a(i, j);
  }
  if (!InvertGeneral(identity_minus, kSingularTolerance, out.recolour)) return false;
  out.coefficient = a;
  // Every element of every row is written below.
  out.residuals = LargeBuffer<double>(Size(n - 1) * Size(p), LargeFill::kUnfilled);
  ForEachTask(chunks, n * p, reading, [&](std::int64_t chunk) {
    std::vector<double> y_row(Size(p)), x_row(Size(p));
    const std::int64_t begin = 1 + chunk * kChunkRows;
    const std::int64_t end = std::min(n, begin + kChunkRows);
    for (std::int64_t t = begin; t < end; ++t) {
      // Row t - 1 first: streamed rows are read front to back.
      const double* x = SourceRow(v, t - 1, x_row.data());
      const double* y = SourceRow(v, t, y_row.data());
      double* u = out.residuals.data() + Size(t - 1) * Size(p);
      for (int i = 0; i < p; ++i) {
        double s = y[i];
        for (int j = 0; j < p; ++j) s -= a(i, j) * x[j];
        u[i] = s;
      }
    }
  });
  return true;
}

}  // namespace

Matrix LagWindowSum(const Series& v, std::span<const double> weights, std::span<const char> kept,
                    LagSumMethod method, const ThreadPlan& plan) {
  assert(!weights.empty() && static_cast<int>(kept.size()) == v.cols);
  const std::vector<int> columns = KeptColumns(kept);
  const auto lags = static_cast<std::int64_t>(weights.size()) - 1;
  if (method == LagSumMethod::Automatic) {
    method = FourierCost(v.rows, v.cols, lags) < DirectCost(v.rows, v.cols, lags) ? LagSumMethod::Fourier
                                                                                  : LagSumMethod::Direct;
  }
  if (v.rows == 0 || columns.empty()) return Matrix(v.cols, v.cols);
  return method == LagSumMethod::Fourier ? FourierSum(v, weights, columns, plan)
                                         : DirectSum(v, nullptr, weights, columns, plan);
}

Matrix LagWindowSum(const ScoreProducts& v, std::span<const double> weights, LagSumMethod method,
                    const ThreadPlan& plan) {
  assert(!weights.empty() && static_cast<int>(v.kept.size()) == v.p);
  const std::vector<int> columns = KeptColumns(v.kept);
  const auto lags = static_cast<std::int64_t>(weights.size()) - 1;
  if (method == LagSumMethod::Automatic) {
    method = FourierCost(v.count, v.p, lags) < DirectCost(v.count, v.p, lags) ? LagSumMethod::Fourier
                                                                              : LagSumMethod::Direct;
  }
  if (v.count == 0 || columns.empty()) return Matrix(v.p, v.p);
  if (method == LagSumMethod::Fourier) return FourierSum(v, weights, columns, plan);
  return DirectSum(Series{nullptr, v.count, v.p}, &v, weights, columns, plan);
}

bool Prewhiten(const Series& v, std::span<const char> kept, const ThreadPlan& plan, Prewhitening& out) {
  return PrewhitenOf(v, kept, plan, out);
}

bool Prewhiten(const ScoreProducts& v, std::span<const char> kept, const ThreadPlan& plan,
               Prewhitening& out) {
  return PrewhitenOf(v, kept, plan, out);
}

}  // namespace nuvhost::qzehccme
