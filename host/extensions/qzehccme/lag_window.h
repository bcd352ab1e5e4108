#pragma once
// Lag windows of the HAC estimator and the choice of their bandwidth.
//
// Convention: the bandwidth b is that of Andrews (1991): lag j gets the
// weight k(j / b). KERNEL=BARTLETT with b = 4 weights lag j by 1 - j/4, so
// lags 1 to 3 count (the Newey-West (1987) estimator with 3 lags). b = 0
// keeps lag 0 alone.
//
// Kernels, with x = j / b (Andrews 1991, section 2):
//   truncated       1 for |x| <= 1, else 0
//   Bartlett        1 - |x| for |x| <= 1, else 0
//   Parzen          1 - 6x^2 + 6|x|^3 for |x| <= 1/2, 2(1 - |x|)^3 for 1/2 < |x| <= 1, else 0
//   Tukey-Hanning   (1 + cos(pi x)) / 2 for |x| <= 1, else 0
//   QS              25 / (12 pi^2 x^2) (sin(6 pi x / 5) / (6 pi x / 5) - cos(6 pi x / 5)), 1 at 0
//
// Bandwidth choices (n: rows of the series the window is applied to):
//   given           BANDWIDTH= value as it stands
//   ANDREWS91       Andrews' (1991) AR(1) plug-in: a univariate AR(1) is
//                   fitted by least squares to every weighted score column;
//                   alpha(1), alpha(2) as in his (6.4); b = 1.1447
//                   (alpha(1) n)^(1/3) (Bartlett), 2.6614 (Parzen), 1.7462
//                   (Tukey-Hanning), 1.3221 (QS), 0.6611 (truncated) times
//                   (alpha(2) n)^(1/5).
//   NEWEYWEST94     Newey and West (1994): the weighted sum s_t = w'v_t,
//                   its autocovariances sigma_j up to the pilot lag
//                   m = int(C (n/100)^e), s0 = sigma_0 + 2 sum sigma_j,
//                   sq = 2 sum j^q sigma_j, gamma = c_k ((sq/s0)^2)^(1/(2q+1)),
//                   b = gamma n^(1/(2q+1)). q = 1 and e = 2/9 for Bartlett,
//                   q = 2 and e = 2/25 for QS, q = 2 and e = 4/25 for the
//                   others (Parzen in the paper; Tukey-Hanning and the
//                   truncated kernel, which the paper does not treat, are
//                   given Parzen's pilot); c_k as for ANDREWS91.
//   SAMPLESIZE      b = GAMMA n^RATE + CONSTANT, its integer part with INT.
// The column weights w are 1 for every score column in the fit and 0 for
// the intercept's (Andrews 1991 and Newey-West 1994 both leave the
// intercept out); when no column is left, every column in the fit counts.
#include <cstdint>
#include <span>
#include <vector>

#include "host/extensions/qzehccme/score_products.h"

namespace nuvhost::qzehccme {

// Row-major series of `rows` vectors of `cols` values. `values` holds row
// `first` onwards (a block of a longer series when first > 0).
struct Series {
  const double* values = nullptr;
  std::int64_t rows = 0;
  int cols = 0;
  std::int64_t first = 0;
  const double* row(std::int64_t t) const { return values + (t - first) * cols; }
  double Value(std::int64_t t, int a) const { return row(t)[a]; }
};

double KernelWeight(int kernel, double x);
bool IsKnownKernel(int kernel);

// The weights w_0 .. w_J of lags 0 .. J, J <= rows - 1. Kernels with
// bounded support stop at the last lag inside it. KERNELLB= (lower_bound)
// cuts the window at the last lag whose weight reaches it (for QS: whose
// envelope 25/(12 pi^2 x^2) (5/(6 pi x) + 1), which bounds |k(x)|, reaches
// it); 0 keeps every lag of the support, for QS every lag of the series.
std::vector<double> LagWeights(int kernel, double bandwidth, double lower_bound, std::int64_t rows);

// NaN when the choice cannot be made (a score column with a unit root,
// a series without variation).
double Andrews91Bandwidth(const Series& v, std::span<const double> column_weights, int kernel);
double NeweyWest94Bandwidth(const Series& v, std::span<const double> column_weights, int kernel, double c);
// The same of the score products read from the score rows (the same bits
// as of the formed series).
double Andrews91Bandwidth(const ScoreProducts& v, std::span<const double> column_weights, int kernel);
double NeweyWest94Bandwidth(const ScoreProducts& v, std::span<const double> column_weights, int kernel,
                            double c);
double SampleSizeBandwidth(std::int64_t rows, double gamma, double rate, double constant, bool integer_part);

}  // namespace nuvhost::qzehccme
