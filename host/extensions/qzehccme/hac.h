#pragma once
// The middle of the HAC sandwich: the lag-window sum of the score
// autocovariances, and Andrews-Monahan (1992) VAR(1) prewhitening.
//
// With v_t the score vector of row t (t = 0 .. n-1) and
// Gamma_j = sum_{t=j}^{n-1} v_t v_{t-j}' (sums, not means), the lag-window
// sum is  S = Gamma_0 + sum_{j=1}^{J} w_j (Gamma_j + Gamma_j').
//
// Two ways give the same S up to rounding: the direct one forms
// z_t = sum_j w_j v_{t-j} for every row (cost n p (J + p)); the Fourier one
// uses S_ac = (1/N) sum_f W(f) Re(F_a(f) conj(F_c(f))), with F_a the
// transform of score column a zero-padded to N >= n + J (so the circular
// correlations are the linear ones for every lag the window keeps) and W the
// transform of the symmetric weight sequence (cost about p N log N). The
// cheaper one is chosen from n, p and J alone, never from the thread count.
#include <cstdint>
#include <span>
#include <vector>

#include "host/extensions/qzehccme/dense_matrix.h"
#include "host/extensions/qzehccme/lag_window.h"
#include "host/extensions/qzehccme/large_buffer.h"
#include "host/extensions/qzehccme/row_chunks.h"
#include "host/extensions/qzehccme/score_products.h"

namespace nuvhost::qzehccme {

enum class LagSumMethod { Automatic, Direct, Fourier };

// S for the weights w_0 .. w_J (w_0 is taken as 1); columns whose `kept`
// mark is 0 are left out (their rows and columns of S are zero).
Matrix LagWindowSum(const Series& v, std::span<const double> weights, std::span<const char> kept,
                    LagSumMethod method, const ThreadPlan& plan);

// S of the products, the same bits as LagWindowSum of the formed series
// with the products' `kept` marks, without holding that series: the direct
// sum forms the rows it reads a block at a time, the Fourier sum reads the
// products into its transforms.
Matrix LagWindowSum(const ScoreProducts& v, std::span<const double> weights, LagSumMethod method,
                    const ThreadPlan& plan);

// Largest singular value the prewhitening VAR(1) coefficient may keep
// (Andrews and Monahan 1992 replace larger ones by it).
inline constexpr double kLargestPrewhiteningSingularValue = 0.97;

// VAR(1) prewhitening: A is the least-squares coefficient of v_t on v_{t-1}
// (t = 1 .. n-1, kept columns only), its singular values above 0.97 brought
// down to 0.97; the residuals u_t = v_t - A v_{t-1} (n - 1 rows) replace the
// scores, and the recolouring matrix is (I - A)^-1. False when I - A cannot
// be inverted or there are fewer than 3 rows.
struct Prewhitening {
  LargeBuffer<double> residuals;  // (n - 1) x p, row-major
  Matrix coefficient;             // A
  Matrix recolour;                // (I - A)^-1
};
bool Prewhiten(const Series& v, std::span<const char> kept, const ThreadPlan& plan, Prewhitening& out);
// The same of the score products read from the score rows (the same bits
// as of the formed series).
bool Prewhiten(const ScoreProducts& v, std::span<const char> kept, const ThreadPlan& plan, Prewhitening& out);

}  // namespace nuvhost::qzehccme
