/*
 * Computes a sandwich covariance P M P from rows that hold p score values followed by a residual.
 * After the request is checked, one pass over the rows sums the cross products and, for HC0 and
 * HC1, the middle too. The bread P is then inverted from those products or from a supplied
 * Hessian; HC2 to HC4 need it for their leverages, so they read the rows a second time, and HAC
 * reads them again through ScoreProducts. The column marks tie the steps together: the bread step
 * may drop collinear columns, and the steps after it must use the updated marks.
 */
#include "host/extensions/qzehccme/robust_covariance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/extensions/qzehccme/lag_window.h"
#include "host/extensions/qzehccme/large_buffer.h"
#include "host/extensions/qzehccme/row_counts.h"
#include "interface/covariance_request.h"

namespace nuvhost::qzehccme {

namespace {

// A column whose remaining diagonal falls to this fraction of its own is
// collinear with the earlier ones (the module's default SINGULAR=).
constexpr double kCollinearTolerance = 1e-12;
// Restrictions whose remaining diagonal in R A R' falls this far are
// implied by the earlier ones.
constexpr double kRedundantRestrictionTolerance = 1e-10;
// 1 - h at or below this: the row is fitted exactly.
constexpr double kExactFitLeverageGap = 1e-12;
// Upper limit of the HC4 exponent n h / k. With n = 100 and k = 5, a leverage of 0.3 would give 6
// and is held at 4.
constexpr double kHc4LargestExponent = 4.0;

// A row has width = p + 1 values, the scores at 0 to p - 1 and the residual at p, which is why the
// passes read index s.p. The row source is borrowed and must outlive this struct.
struct Scores {
  ScoreRowSource* rows;
  std::int64_t n;
  int width;
  int p;
};

// Rows of one pass are taken this many at a time from the source.
constexpr std::int64_t kPassBlockRows = 1024;

// Calls each(row, i) for rows begin .. end-1, read a block at a time.
template <class Each>
void ForRows(const Scores& s, std::int64_t begin, std::int64_t end, Each&& each) {
  // With begin = 0 and end = 2500 the blocks start at 0, 1024 and 2048, and the last holds 452
  // rows. An empty range asks the source for nothing.
  for (std::int64_t from = begin; from < end; from += kPassBlockRows) {
    const std::int64_t to = std::min(end, from + kPassBlockRows);
    const double* block = s.rows->Rows(from, to);
    // The block starts at row `from`, not at row 0, so the offset into it is i - from while the
    // callback still gets the absolute row number.
    for (std::int64_t i = from; i < to; ++i) each(block + (i - from) * s.width, i);
  }
}

// Turns marks into indices: {1, 0, 1} gives {0, 2}. The indices come out ascending, which
// KeptOuterSum needs so that its packed entries land in the upper triangle.
std::vector<int> Columns(const std::vector<char>& marks) {
  std::vector<int> columns;
  for (std::size_t a = 0; a < marks.size(); ++a) {
    if (marks[a] != 0) columns.push_back(static_cast<int>(a));
  }
  return columns;
}

// Adds the chunks' upper triangles in chunk order and mirrors the result.
Matrix CombineUpper(const std::vector<Matrix>& parts, int p) {
  Matrix total(p, p);
  // Floating-point sums depend on their order. Adding the parts by chunk number, not by time of
  // completion, keeps the result the same however the tasks were scheduled.
  for (const Matrix& part : parts) {
    for (int a = 0; a < p; ++a) {
      for (int c = a; c < p; ++c) total(a, c) += part(a, c);
    }
  }
  // Only entries with c >= a were summed, so the lower triangle must be filled before the matrix
  // is used in full products.
  MirrorUpper(total);
  return total;
}

// Sums of weighted outer products x x' over the kept columns of the rows
// of one chunk, held as the packed upper triangle of those columns so that
// the inner loop runs over contiguous memory.
class KeptOuterSum {
 public:
  // Holds a reference to the column list, so the list must outlive this object. For q = 3 kept
  // columns there are 3 * 4 / 2 = 6 sums, in the order (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
  explicit KeptOuterSum(const std::vector<int>& columns)
      : columns_(columns),
        gathered_(columns.size(), 0.0),
        sums_(columns.size() * (columns.size() + 1) / 2, 0.0) {}

  // Takes the kept values of row x for the Add calls that follow.
  void Gather(const double* x) {
    for (std::size_t i = 0; i < columns_.size(); ++i) gathered_[i] = x[columns_[i]];
  }
  // A live view of the buffer that Gather overwrites in place. LeverageMiddle takes it once per
  // chunk and sees the new row after each Gather.
  const std::vector<double>& gathered() const { return gathered_; }

  // sums += weight x x' (upper triangle).
  void Add(double weight) {
    const std::size_t q = columns_.size();
    double* row = sums_.data();
    for (std::size_t a = 0; a < q; ++a) {
      const double xa = weight * gathered_[a];
      const double* x = gathered_.data() + a;
      const std::size_t length = q - a;
      for (std::size_t c = 0; c < length; ++c) row[c] += xa * x[c];
      // Packed row a has q - a entries, so the pointer advances by shrinking steps: 3, 2, 1 for q
      // = 3.
      row += length;
    }
  }

  // The sums in the upper triangle of a full matrix of the original order.
  Matrix Spread(int p) const {
    Matrix m(p, p);
    const double* row = sums_.data();
    for (std::size_t a = 0; a < columns_.size(); ++a) {
      // Maps compact positions back to the original columns. With columns {0, 2} the three sums go
      // to (0,0), (0,2) and (2,2), and nothing is written for column 1.
      for (std::size_t c = a; c < columns_.size(); ++c) m(columns_[a], columns_[c]) = row[c - a];
      row += columns_.size() - a;
    }
    return m;
  }

 private:
  const std::vector<int>& columns_;
  std::vector<double> gathered_;
  std::vector<double> sums_;
};

// First read of the score rows: X'X, and with it the HC0 middle. (The HAC
// scores v_t = x_t e_t are read from the score rows where they are used.)
struct FirstPass {
  Matrix cross_products;
  Matrix middle;  // HC0 / HC1 only
};

// Runs before collinearity is known, so the columns are those marked by the caller. An HC0 middle
// may therefore cover a column that the bread later drops; the bread is zero there, so the final
// product ignores it.
FirstPass ReadScoreRows(const Scores& s, const std::vector<int>& columns, CovarianceKind kind,
                        const ThreadPlan& plan) {
  const bool hc0 = kind == CovarianceKind::Hc0 || kind == CovarianceKind::Hc1;
  const std::int64_t chunks = ChunkCount(s.n);
  std::vector<Matrix> xtx(Size(chunks));
  std::vector<Matrix> middle(Size(chunks));
  FirstPass out;
  // Each task writes only the slots of its own chunk, so the tasks need no lock. Streamed rows go
  // through ReadingPlan because their chunks must be read in order.
  ForEachTask(chunks, s.n * s.width, ReadingPlan(plan, s.rows->streamed()), [&](std::int64_t chunk) {
    KeptOuterSum cross(columns), weighted(columns);
    const std::int64_t begin = chunk * kChunkRows;
    const std::int64_t end = std::min(s.n, begin + kChunkRows);
    ForRows(s, begin, end, [&](const double* x, std::int64_t) {
      const double e = x[s.p];
      cross.Gather(x);
      cross.Add(1.0);
      if (hc0) {
        weighted.Gather(x);
        weighted.Add(e * e);
      }
    });
    xtx[Size(chunk)] = cross.Spread(s.p);
    if (hc0) middle[Size(chunk)] = weighted.Spread(s.p);
  });
  out.cross_products = CombineUpper(xtx, s.p);
  if (hc0) out.middle = CombineUpper(middle, s.p);
  return out;
}

// The matrix P of the sandwich together with what its inversion found out: k, the rank left after
// the restrictions, and which restrictions counted towards it.
struct Bread {
  Matrix p;
  int free_parameters = 0;
  std::vector<char> independent;  // one mark per restriction
};

// The likelihood's Hessian, unpacked.
Matrix UnpackHessian(std::span<const double> packed, int p) {
  // The packed values run along the rows of the lower triangle: for p = 3 they are (0,0), (1,0),
  // (1,1), (2,0), (2,1), (2,2). Each is written to both halves.
  Matrix h(p, p);
  std::size_t at = 0;
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j <= i; ++j) {
      h(i, j) = packed[at];
      h(j, i) = packed[at];
      ++at;
    }
  }
  return h;
}

// P = A - A R'(R A R')^- R A (A alone without restrictions), A the inverse
// of the cross products, or of the Hessian for likelihood scores.
Bread MakeBread(const Matrix& cross_products, std::vector<char>& in_fit, const RobustCovarianceInput& input) {
  const int p = cross_products.rows();
  Bread bread;
  Matrix a;
  // The inversion takes in_fit by reference and clears the marks of collinear columns, so the
  // caller's marks change here. With a Hessian, the cross products supply nothing but the order p.
  const int rank = input.hessian.empty()
                       ? InvertSemiDefinite(cross_products, in_fit, kCollinearTolerance, a)
                       : InvertSemiDefinite(UnpackHessian(input.hessian, p), in_fit, kCollinearTolerance, a);
  bread.free_parameters = rank;
  bread.independent.assign(Size(input.restriction_count > 0 ? input.restriction_count : 0), 0);
  // Without restrictions P is A itself. With rank 0 there is nothing to restrict, and the
  // restriction marks stay 0.
  if (input.restriction_count <= 0 || rank == 0) {
    bread.p = a;
    return bread;
  }
  const int q = input.restriction_count;
  Matrix r(q, p);
  for (int m = 0; m < q; ++m) {
    const double* row = input.restriction_rows.data() + Size(m) * Size(input.restriction_stride);
    // The stride may exceed p, so only the first p values of a restriction row are read. Entries
    // of dropped columns become zero, so a restriction acts only through columns still in the fit.
    for (int j = 0; j < p; ++j) r(m, j) = in_fit[Size(j)] != 0 ? row[j] : 0.0;
  }
  const Matrix ar = Multiply(a, Transpose(r));  // A R'
  const Matrix g = Multiply(r, ar);             // R A R'
  std::vector<char> independent(Size(q), 1);
  Matrix g_inverse;
  // If the same restriction is given twice, R A R' is singular: the second copy is left out, its
  // mark goes to 0 and the rank counts 1. Only independent restrictions thus reduce k.
  const int restriction_rank = InvertSemiDefinite(g, independent, kRedundantRestrictionTolerance, g_inverse);
  bread.independent = independent;
  const Matrix correction = Sandwich(ar, g_inverse);  // A R' G^- R A
  bread.p = a;
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) bread.p(i, j) -= correction(i, j);
  }
  // Five independent columns with two independent restrictions leave k = 3.
  bread.free_parameters = rank - restriction_rank;
  return bread;
}

// Weight of x x' in the HC2 to HC4 middles. For e = 2 and h = 0.5 HC2 gives 4 / 0.5 = 8 and HC3
// gives 4 / 0.25 = 16. For HC4 with n = 100, k = 5 and h = 0.1 the exponent is 2, so the divisor
// is 0.9 squared.
double LeverageWeight(CovarianceKind kind, double e, double h, double n, double k) {
  const double gap = 1.0 - h;
  // Tested before any division: at h = 1 the gap is zero, and rounding can even push it slightly
  // below zero, where pow with a fractional exponent has no real value.
  if (gap <= kExactFitLeverageGap) return 0.0;
  const double e2 = e * e;
  switch (kind) {
    case CovarianceKind::Hc2:
      return e2 / gap;
    case CovarianceKind::Hc3:
      return e2 / (gap * gap);
    default:
      return e2 / std::pow(gap, std::min(kHc4LargestExponent, n * h / k));
  }
}

// Second read for HC2-HC4: the leverages and the weighted middle.
Matrix LeverageMiddle(const Scores& s, const std::vector<int>& columns, const Matrix& bread,
                      CovarianceKind kind, int free_parameters, const ThreadPlan& plan) {
  const std::int64_t chunks = ChunkCount(s.n);
  std::vector<Matrix> middle(Size(chunks));
  const double n = static_cast<double>(s.n);
  const double k = static_cast<double>(free_parameters);
  // The bread on the kept columns, compact and row-major.
  const std::size_t q = columns.size();
  // Copied once so that the quadratic form, evaluated for every row, runs over contiguous memory
  // without the dropped columns.
  std::vector<double> kept_bread(q * q);
  for (std::size_t a = 0; a < q; ++a)
    for (std::size_t c = 0; c < q; ++c) kept_bread[a * q + c] = bread(columns[a], columns[c]);
  ForEachTask(chunks, s.n * s.width, ReadingPlan(plan, s.rows->streamed()), [&](std::int64_t chunk) {
    KeptOuterSum weighted(columns);
    const std::vector<double>& x = weighted.gathered();
    const std::int64_t begin = chunk * kChunkRows;
    const std::int64_t end = std::min(s.n, begin + kChunkRows);
    ForRows(s, begin, end, [&](const double* row, std::int64_t) {
      weighted.Gather(row);
      // Builds the leverage h = x' P x on the kept columns. P includes the restrictions, so these
      // are the leverages of the restricted fit.
      double h = 0.0;
      for (std::size_t a = 0; a < q; ++a) {
        const double* prow = kept_bread.data() + a * q;
        double sum = 0.0;
        for (std::size_t c = 0; c < q; ++c) sum += prow[c] * x[c];
        h += x[a] * sum;
      }
      // The weight already contains the squared residual, so the gathered scores are added without
      // multiplying them by e.
      const double w = LeverageWeight(kind, row[s.p], h, n, k);
      if (w != 0.0) weighted.Add(w);
    });
    middle[Size(chunk)] = weighted.Spread(s.p);
  });
  return CombineUpper(middle, s.p);
}

// The choices are coded as particular negative numbers and compared exactly, so any other negative
// bandwidth is not a choice.
bool IsBandwidthChoice(double b) {
  return b == nuv::kBandwidthAndrews91 || b == nuv::kBandwidthNeweyWest94 || b == nuv::kBandwidthSampleSize;
}

// Fills the middle, and in `out` the bandwidth, the last lag and the VAR(1) coefficient. When it
// returns anything but kOk, the middle must not be used.
[[nodiscard]] CovarianceStatus HacMiddle(const ScoreProducts& products, const std::vector<char>& in_fit,
                                         const HacOptions& options, int free_parameters,
                                         const ThreadPlan& plan, RobustCovariance& out, Matrix& middle) {
  // The bandwidth choices, prewhitening and the lag-window sum read the
  // score rows themselves; the prewhitened residuals replace them.
  const int p = products.p;
  // Without prewhitening this carries only the row count for the bandwidth and the weights; its
  // null values are never read, because those branches use the products.
  Series series{nullptr, products.count, p};
  Prewhitening whitened;
  if (options.prewhitening) {
    if (products.count < 3) return CovarianceStatus::kTooFewRows;
    if (!Prewhiten(products, in_fit, plan, whitened)) return CovarianceStatus::kPrewhiteningFailed;
    // The residual series has one row fewer than the scores, since the VAR(1) needs a preceding
    // row. It points into `whitened`, which must stay alive until the lag-window sum is done.
    series = Series{whitened.residuals.data(), products.count - 1, p};
    out.prewhitening = whitened.coefficient;
  }
  std::vector<double> column_weights(Size(p), 0.0);
  for (int a = 0; a < p; ++a) {
    const bool intercept = a == 0 && options.first_column_is_intercept;
    column_weights[Size(a)] = in_fit[Size(a)] != 0 && !intercept ? 1.0 : 0.0;
  }
  // If the intercept is the only column in the fit, the loop above leaves every weight at zero and
  // a bandwidth choice would have no series to work on, so the intercept is counted after all.
  if (std::all_of(column_weights.begin(), column_weights.end(), [](double w) { return w == 0.0; })) {
    for (int a = 0; a < p; ++a) column_weights[Size(a)] = in_fit[Size(a)] != 0 ? 1.0 : 0.0;
  }
  double b = options.bandwidth;
  if (b == nuv::kBandwidthAndrews91) {
    b = options.prewhitening ? Andrews91Bandwidth(series, column_weights, options.kernel)
                             : Andrews91Bandwidth(products, column_weights, options.kernel);
  } else if (b == nuv::kBandwidthNeweyWest94) {
    b = options.prewhitening ? NeweyWest94Bandwidth(series, column_weights, options.kernel, options.c)
                             : NeweyWest94Bandwidth(products, column_weights, options.kernel, options.c);
  } else if (b == nuv::kBandwidthSampleSize) {
    b = SampleSizeBandwidth(series.rows, options.gamma, options.rate, options.constant,
                            options.integer_sample_size);
  }
  // Catches the NaN by which the bandwidth functions report failure, before it can reach the lag
  // weights.
  if (!std::isfinite(b)) return CovarianceStatus::kBandwidthNotFound;
  out.bandwidth = b;
  const std::vector<double> weights = LagWeights(options.kernel, b, options.kernel_lower_bound, series.rows);
  // The weights start at lag 0, so four weights mean the last lag is 3.
  out.lags = static_cast<std::int64_t>(weights.size()) - 1;
  middle = options.prewhitening ? LagWindowSum(series, weights, in_fit, options.method, plan)
                                : LagWindowSum(products, weights, options.method, plan);
  if (options.prewhitening) {
    // Recolouring undoes the VAR(1) filter. The factor n / (n - 1) then makes up for the lost row:
    // with 101 score rows it is 101 / 100 = 1.01.
    middle = Sandwich(whitened.recolour, middle);
    const double scale = static_cast<double>(products.count) / static_cast<double>(products.count - 1);
    for (double& x : middle.values()) x *= scale;
  }
  if (options.adjust_df) {
    // The caller has already made sure that n > k, so the divisor is at least 1.
    const double scale = static_cast<double>(products.count) /
                         static_cast<double>(products.count - free_parameters);
    for (double& x : middle.values()) x *= scale;
  }
  return CovarianceStatus::kOk;
}

// Tests run from the basic sizes to what depends on them: the row count and width are known to be
// usable before they are multiplied into buffer lengths.
[[nodiscard]] CovarianceStatus CheckInput(const RobustCovarianceInput& input) {
  const int p = input.row_width - 1;
  if (p < 1 || input.row_count < 0 || static_cast<int>(input.in_fit.size()) != p)
    return CovarianceStatus::kBadRequest;
  // Held rows are measured only when there is no reader; with a reader the span may be empty.
  if (input.read_score_rows == nullptr &&
      input.score_rows.size() < Size(input.row_count) * Size(input.row_width))
    return CovarianceStatus::kBadRequest;
  if (input.restriction_count < 0) return CovarianceStatus::kBadRequest;
  if (!input.hessian.empty() && input.hessian.size() < Size(p) * Size(p + 1) / 2)
    return CovarianceStatus::kBadRequest;
  // The last restriction row needs only its p values, not the full stride: 3 rows with stride 6
  // and p = 4 need 2 * 6 + 4 = 16 values.
  if (input.restriction_count > 0 &&
      (input.restriction_stride < p ||
       input.restriction_rows.size() <
           Size(input.restriction_count - 1) * Size(input.restriction_stride) + Size(p))) {
    return CovarianceStatus::kBadRequest;
  }
  if (input.kind == CovarianceKind::Hac) {
    if (!IsKnownKernel(input.hac.kernel)) return CovarianceStatus::kUnknownKernel;
    const double b = input.hac.bandwidth;
    // Zero is accepted and keeps lag 0 alone. NaN and infinities fail first, since comparisons
    // with NaN would let it through.
    if (!std::isfinite(b) || (b < 0.0 && !IsBandwidthChoice(b))) return CovarianceStatus::kBadBandwidth;
  }
  return CovarianceStatus::kOk;
}

}  // namespace

// On any status but kOk the covariance stays empty, while fields filled before the failure, such
// as free_parameters, remain for DescribeStatus.
RobustCovariance ComputeRobustCovariance(const RobustCovarianceInput& input) {
  RobustCovariance out;
  out.status = CheckInput(input);
  if (out.status != CovarianceStatus::kOk) return out;
  const int p = input.row_width - 1;
  ScoreRowSource source = input.read_score_rows != nullptr
                              ? ScoreRowSource(input.read_score_rows, input.read_context, input.row_count,
                                               input.row_width)
                              : ScoreRowSource(input.score_rows.data(), input.row_count, input.row_width);
  const Scores scores{&source, input.row_count, input.row_width, p};
  // A working copy, because the bread step clears marks and the input is const. The updated marks
  // are returned in out.in_fit.
  std::vector<char> in_fit = input.in_fit;
  // Too few rows to estimate the columns at all: say so before the
  // cross products would show them collinear.
  const int marked = static_cast<int>(std::count(in_fit.begin(), in_fit.end(), 1));
  // Five marked columns and one restriction give 4, so 4 rows or fewer stop here. This is a count
  // before any rank is known; the test after the bread repeats it with the true k.
  if (input.row_count <= marked - input.restriction_count) {
    out.free_parameters = marked - input.restriction_count;
    out.status = out.free_parameters < 1 ? CovarianceStatus::kNoParameters : CovarianceStatus::kTooFewRows;
    return out;
  }
  FirstPass first = ReadScoreRows(scores, Columns(in_fit), input.kind, input.threads);
  // Checked before the inversion, since sums over undelivered rows would give a meaningless bread.
  if (source.failed()) {
    out.status = CovarianceStatus::kRowsUnreadable;
    return out;
  }
  const Bread bread = MakeBread(first.cross_products, in_fit, input);
  out.free_parameters = bread.free_parameters;
  out.in_fit = in_fit;
  out.independent_restrictions = bread.independent;
  if (bread.free_parameters < 1) {
    out.status = CovarianceStatus::kNoParameters;
    return out;
  }
  if (input.row_count <= bread.free_parameters) {
    out.status = CovarianceStatus::kTooFewRows;
    return out;
  }
  // Rebuilt from the marks after the bread, so a column found collinear takes no part in the
  // leverages.
  const std::vector<int> columns = Columns(in_fit);
  Matrix middle;
  switch (input.kind) {
    case CovarianceKind::Hc0:
      middle = first.middle;
      break;
    case CovarianceKind::Hc1: {
      middle = first.middle;
      // With n = 50 and k = 5 the factor is 50 / 45. The test above guarantees n > k.
      const double scale = static_cast<double>(input.row_count) /
                           static_cast<double>(input.row_count - bread.free_parameters);
      for (double& x : middle.values()) x *= scale;
      break;
    }
    case CovarianceKind::Hc2:
    case CovarianceKind::Hc3:
    case CovarianceKind::Hc4:
      middle = LeverageMiddle(scores, columns, bread.p, input.kind, bread.free_parameters, input.threads);
      break;
    case CovarianceKind::Hac: {
      // A column found collinear here leaves the scores too: the products
      // read the marks after the bread.
      const ScoreProducts products{nullptr, input.row_count, p, input.row_width, in_fit, &source};
      out.status = HacMiddle(products, in_fit, input.hac, bread.free_parameters, input.threads, out, middle);
      if (out.status != CovarianceStatus::kOk) return out;
      break;
    }
  }
  // The second pass can fail after the first succeeded, so the source is asked again before the
  // middle is used.
  if (source.failed()) {
    out.status = CovarianceStatus::kRowsUnreadable;
    return out;
  }
  out.covariance = Sandwich(bread.p, middle);
  return out;
}

// Takes the input and result of the same call, as the text quotes the kernel, bandwidth, row count
// and k from them. Success gives an empty string.
std::string DescribeStatus(CovarianceStatus status, const RobustCovarianceInput& input,
                           const RobustCovariance& result) {
  char text[256];
  switch (status) {
    case CovarianceStatus::kOk:
      return {};
    case CovarianceStatus::kBadRequest:
      return "The covariance request is inconsistent (its sizes or data are missing).";
    case CovarianceStatus::kUnknownKind:
      return "The covariance request names a covariance kind this extension does not know.";
    case CovarianceStatus::kUnknownKernel:
      std::snprintf(text, sizeof text,
                    "The HAC kernel code %d is not one of TRUNCATED, BARTLETT, PARZEN, TUKEYHANNING, "
                    "QUADRATICSPECTRAL.",
                    input.hac.kernel);
      return text;
    case CovarianceStatus::kBadBandwidth:
      std::snprintf(
          text, sizeof text,
          "The HAC bandwidth %g is neither a nonnegative number nor ANDREWS91, NEWEYWEST94 or SAMPLESIZE.",
          input.hac.bandwidth);
      return text;
    case CovarianceStatus::kTooFewRows:
      std::snprintf(text, sizeof text,
                    "The robust covariance needs more observations (%lld) than free parameters (%d)%s.",
                    static_cast<long long>(input.row_count), result.free_parameters,
                    input.hac.prewhitening && input.kind == CovarianceKind::Hac
                        ? " and at least 3 for PREWHITENING"
                        : "");
      return text;
    case CovarianceStatus::kNoParameters:
      return "The robust covariance has no parameter left in the fit.";
    case CovarianceStatus::kBandwidthNotFound:
      return "The HAC bandwidth could not be chosen from the data (a score series has a unit root or no "
             "variation); give BANDWIDTH= a number.";
    case CovarianceStatus::kRowsUnreadable:
      return "The score rows of the covariance request could not be read.";
    case CovarianceStatus::kPrewhiteningFailed:
      return "PREWHITENING failed: the VAR(1) fitted to the scores cannot be inverted for recolouring.";
  }
  return {};
}

}  // namespace nuvhost::qzehccme
