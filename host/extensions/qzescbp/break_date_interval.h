#pragma once
// Confidence intervals of break dates (Bai 1997; Bai and Perron 1998,
// section 3.4 and 2003, section 5).
//
// Moving an estimated break k rows to the right of the true date T0 gives
// the k rows that belong to the right-hand regime the left-hand
// coefficients; the sum of squared residuals grows by about
//   k D'Q_R D - 2 (sum of D'z_t e_t over those rows),
// D the change of the changing coefficients, Q_R = E z z' and Omega_R the
// long-run variance of z e in the right-hand regime (the left-hand ones for
// k < 0). So k_hat = T_hat - T0 behaves as the argmax of the two-sided
// process
//   V(s) = sigma_R W_R(s) - mu_R s (s >= 0),  sigma_L W_L(-s) - mu_L |s| (s < 0),
// mu = D'Q D, sigma^2 = 4 D'Omega D, W_L and W_R independent Wiener processes.
//
// Its tail follows from three facts: the supremum of a Wiener process with
// drift -mu and variance sigma^2 over [0, inf) is exponential with rate
// theta = 2 mu / sigma^2; the process after x starts afresh from V(x); and
// the joint law of the maximum and the end value on [0, x] (reflection
// principle). Integrating the left side's maximum out leaves one integral:
//   P(k_hat > x) = sqrt(2 / pi) int_0^inf w exp(-(w - g)^2 / 2)
//                  (w - c (1 - exp(-b w)) / b) dw,
// g = -(mu_R / sigma_R) sqrt(x), c = theta_R / (theta_L + theta_R),
// b = theta_L sigma_R sqrt(x). With equal sides in units where
// mu = 1/2, sigma = 1 this is Bai's (1997) closed form
//   P(k_hat <= x) = 1 + sqrt(x / (2 pi)) e^{-x/8} + (3/2) e^x Phi(-3 sqrt(x) / 2)
//                   - ((x + 5) / 2) Phi(-sqrt(x) / 2).
//
// An interval of level a for T0: [T_hat - x_R - 1, T_hat + x_L + 1], x_R
// and x_L the integer parts of the points where P(k_hat > x_R) = a / 2 and
// P(k_hat < -x_L) = a / 2 (Bai and Perron's rounding).

namespace nuvhost::qzescbp {

struct BreakSide {
  double mu = 0.0;     // D'Q D of the regime on that side
  double sigma = 0.0;  // 2 sqrt(D'Omega D)
};

// P(k_hat > x) for x > 0 with the right-hand side `right` and the
// left-hand side `left`; the left tail P(k_hat < -x) is the same call with
// the sides exchanged.
double ArgmaxUpperTail(const BreakSide& right, const BreakSide& left, double x);

// The x > 0 with ArgmaxUpperTail(right, left, x) = tail (0 < tail < P at 0).
double ArgmaxUpperQuantile(const BreakSide& right, const BreakSide& left, double tail);

// Bai's (1997) closed form above, the distribution function of the argmax
// of W(s) - |s| / 2.
double SymmetricArgmaxCdf(double x);

struct DateInterval {
  int lower = 0;
  int upper = 0;
};

// Interval of level `level` (for example 0.05: 95 per cent) for the break at
// 0-based date `date` of n rows; the whole range when the sides carry no
// information (no change, or no variance).
DateInterval BreakDateInterval(int date, int n, const BreakSide& left, const BreakSide& right, double level);

}  // namespace nuvhost::qzescbp
