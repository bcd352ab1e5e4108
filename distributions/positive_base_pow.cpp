// The fdlibm power method for x > 0. Doubles are handled through their high
// and low 32-bit words, as the method is defined in those terms.
#include "distributions/positive_base_pow.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "distributions/missing_value.h"

namespace kestrel::distributions_detail {
namespace {

std::int32_t HighWord(double x) { return static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(x) >> 32); }
std::uint32_t LowWord(double x) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x)); }
double WithHighWord(double x, std::int32_t high) {
  const std::uint64_t low = std::bit_cast<std::uint64_t>(x) & 0xFFFFFFFFull;
  return std::bit_cast<double>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
}
double ClearLowWord(double x) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0xFFFFFFFF00000000ull);
}
double FromHighWord(std::int32_t high) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32);
}

constexpr double kBp[2] = {1.0, 1.5};
constexpr double kDpHigh[2] = {0.0, 5.84962487220764160156e-01};  // log2(1.5) high part
constexpr double kDpLow[2] = {0.0, 1.35003920212974897128e-08};   // and its tail
constexpr double kTwo53 = 9007199254740992.0;

// (3/2)(log(x) - 2s - 2/3 s^3) polynomial in s^2.
constexpr double kL1 = 5.99999999999994648725e-01;
constexpr double kL2 = 4.28571428578550184252e-01;
constexpr double kL3 = 3.33333329818377432918e-01;
constexpr double kL4 = 2.72728123808534006489e-01;
constexpr double kL5 = 2.30660745775561754067e-01;
constexpr double kL6 = 2.06975017800338417784e-01;
// Remez polynomial of 2^z on [-ln2/2, ln2/2].
constexpr double kP1 = 1.66666666666666019037e-01;
constexpr double kP2 = -2.77777777770155933842e-03;
constexpr double kP3 = 6.61375632143793436117e-05;
constexpr double kP4 = -1.65339022054652515390e-06;
constexpr double kP5 = 4.13813679705723846039e-08;

constexpr double kLg2 = 6.93147180559945286227e-01;
constexpr double kLg2High = 6.93147182464599609375e-01;
constexpr double kLg2Low = -1.90465429995776804525e-09;
// -(1024 - log2(largest double + half an ulp)): decides the rounding case at 2^1024.
constexpr double kOverflowRounding = 8.0085662595372944372e-17;
constexpr double kCp = 9.61796693925975554329e-01;  // 2/(3 ln 2)
constexpr double kCpHigh = 9.61796700954437255859e-01;
constexpr double kCpLow = -7.02846165095275826516e-09;

// log2(x) = t1 + t2 in extra precision, for finite x > 0.
void Log2ExtraPrecision(double ax, double& t1, double& t2) {
  std::int32_t ix = HighWord(ax) & 0x7fffffff;
  int n = 0;
  if (ix < 0x00100000) {  // subnormal: make it normal first
    ax *= kTwo53;
    n -= 53;
    ix = HighWord(ax);
  }
  n += (ix >> 20) - 0x3ff;
  const std::int32_t j = ix & 0x000fffff;
  ix = j | 0x3ff00000;  // mantissa in [1, 2)
  int k;
  if (j <= 0x3988E) {
    k = 0;  // |x| < sqrt(3/2)
  } else if (j < 0xBB67A) {
    k = 1;  // |x| < sqrt(3)
  } else {
    k = 0;
    n += 1;
    ix -= 0x00100000;
  }
  ax = WithHighWord(ax, ix);

  // ss = s_h + s_l = (x - 1)/(x + 1) or (x - 1.5)/(x + 1.5)
  double u = ax - kBp[k];
  double v = 1.0 / (ax + kBp[k]);
  const double ss = u * v;
  const double s_h = ClearLowWord(ss);
  double t_h = FromHighWord(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18));
  double t_l = ax - (t_h - kBp[k]);
  const double s_l = v * ((u - s_h * t_h) - s_h * t_l);

  double s2 = ss * ss;
  double r = s2 * s2 * (kL1 + s2 * (kL2 + s2 * (kL3 + s2 * (kL4 + s2 * (kL5 + s2 * kL6)))));
  r += s_l * (s_h + ss);
  s2 = s_h * s_h;
  t_h = ClearLowWord(3.0 + s2 + r);
  t_l = r - ((t_h - 3.0) - s2);
  u = s_h * t_h;
  v = s_l * t_h + t_l * ss;
  const double p_h = ClearLowWord(u + v);
  const double p_l = v - (p_h - u);
  const double z_h = kCpHigh * p_h;
  const double z_l = kCpLow * p_h + p_l * kCp + kDpLow[k];
  const double t = static_cast<double>(n);
  t1 = ClearLowWord(((z_h + z_l) + kDpHigh[k]) + t);
  t2 = z_l - (((t1 - t) - kDpHigh[k]) - z_h);
}

}  // namespace

double PositiveBasePow(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (y == 0.0) return 1.0;
  if (y == 0.5) return std::sqrt(x);
  if (x == 1.0) return 1.0;
  if (std::isinf(x)) return y < 0.0 ? 0.0 : x;

  double t1;
  double t2;
  Log2ExtraPrecision(x, t1, t2);

  // (y1 + y2)(t1 + t2) with y1 the high part of y.
  const double y1 = ClearLowWord(y);
  const double p_l = (y - y1) * t1 + y * t2;
  double p_h = y1 * t1;
  double z = p_l + p_h;
  std::int32_t j = HighWord(z);
  const std::uint32_t i_low = LowWord(z);
  if (j >= 0x40900000) {  // z >= 1024
    if (((j - 0x40900000) | static_cast<std::int32_t>(i_low)) != 0) return kDistributionMissingValue;
    if (p_l + kOverflowRounding > z - p_h) return kDistributionMissingValue;
  } else if ((j & 0x7fffffff) >= 0x4090cc00) {  // z <= -1075
    if (((j - static_cast<std::int32_t>(0xc090cc00)) | static_cast<std::int32_t>(i_low)) != 0) return 0.0;
    if (p_l <= z - p_h) return 0.0;
  }

  // 2^(p_h + p_l) = 2^n 2^(remaining fraction)
  const std::int32_t i = j & 0x7fffffff;
  int k = (i >> 20) - 0x3ff;
  std::int32_t n = 0;
  if (i > 0x3fe00000) {  // |z| > 0.5: n = nearest integer to z
    n = j + (0x00100000 >> (k + 1));
    k = ((n & 0x7fffffff) >> 20) - 0x3ff;
    const double t = FromHighWord(n & ~(0x000fffff >> k));
    n = ((n & 0x000fffff) | 0x00100000) >> (20 - k);
    if (j < 0) n = -n;
    p_h -= t;
  }
  const double t = ClearLowWord(p_l + p_h);
  const double u = t * kLg2High;
  const double v = (p_l - (t - p_h)) * kLg2 + t * kLg2Low;
  z = u + v;
  const double w = v - (z - u);
  const double tt = z * z;
  const double poly = z - tt * (kP1 + tt * (kP2 + tt * (kP3 + tt * (kP4 + tt * kP5))));
  const double r = (z * poly) / (poly - 2.0) - (w + z * w);
  z = 1.0 - (r - z);
  j = HighWord(z) + (n << 20);
  if ((j >> 20) <= 0) return std::scalbn(z, n);  // subnormal result
  return WithHighWord(z, j);
}

}  // namespace kestrel::distributions_detail
