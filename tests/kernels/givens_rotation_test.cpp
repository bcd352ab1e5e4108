// Givens rotations: generation and application.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/givens_rotation.h"

namespace kestrel {
namespace {

// Checks generation and application of Givens rotations separately, so neither test group relies
// on the other's results. Generation overwrites a with r and b with zero and hands back c and s
// through its arguments; signs, exact zeros and extreme magnitudes are covered. Application
// overwrites two strided vectors with c x + s y and c y - s x, except that a zero s or a zero c
// selects a fixed result whatever the other value is.
struct GenerateCase {
  const char* name;
  double a;
  double b;
  double r;
  double c;
  double s;
};

TEST(GivensGenerateTest, WorkedCases) {
  const GenerateCase cases[] = {
      {"b zero leaves a alone", -3.0, 0.0, -3.0, 1.0, 0.0},
      {"a zero keeps the sign of b", 0.0, -2.0, -2.0, 0.0, 1.0},
      {"3, 4", 3.0, 4.0, 5.0, 0.6, 0.8},
      {"-3, 4", -3.0, 4.0, 5.0, -0.6, 0.8},
      {"-4, 3", -4.0, 3.0, -5.0, 0.8, -0.6},
  };
  for (const GenerateCase& k : cases) {
    double a = k.a;
    double b = k.b;
    double c = 7.0;
    double s = 7.0;
    GivensGenerate(a, b, c, s);
    // r takes the sign of the input with the larger magnitude: (-3, 4) gives +5, but (-4, 3) gives
    // -5.
    EXPECT_DOUBLE_EQ(a, k.r) << k.name;
    EXPECT_EQ(b, 0.0) << k.name;
    EXPECT_DOUBLE_EQ(c, k.c) << k.name;
    EXPECT_DOUBLE_EQ(s, k.s) << k.name;
  }
}

TEST(GivensGenerateTest, ExtremeMagnitudesStayFinite) {
  // Squaring 1e300 overflows and squaring 1e-300 underflows to zero, so a plain sqrt(a * a + b *
  // b) would fail here.
  const double pairs[][2] = {{1e300, 1e300}, {-3e300, 4e300}, {1e-300, 2e-300}, {-5e-310, 1e-310}};
  for (const auto& pair : pairs) {
    double a = pair[0];
    double b = pair[1];
    double c = 0.0;
    double s = 0.0;
    GivensGenerate(a, b, c, s);
    ASSERT_TRUE(std::isfinite(c) && std::isfinite(s) && std::isfinite(a));
    // Subnormal inputs carry fewer digits, hence the looser bounds.
    EXPECT_NEAR(c * c + s * s, 1.0, 1e-13);
    // The rotation maps the pair to (r, 0).
    EXPECT_NEAR(c * pair[0] + s * pair[1], a, 1e-13 * std::fabs(a) + 1e-322);
    EXPECT_NEAR(c * pair[1] - s * pair[0], 0.0, 1e-13 * std::fabs(a) + 1e-322);
  }
}

TEST(GivensApplyTest, ZeroSineLeavesBothVectorsUntouched) {
  std::vector<double> x{1, 2, 3};
  std::vector<double> y{4, 5, 6};
  // The general formula would halve x to 0.5, 1, 1.5; a zero sine must win over the cosine.
  GivensApply(3, 1, 1, 0.5, 0.0, x.data(), y.data());
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(y, (std::vector<double>{4, 5, 6}));
}

TEST(GivensApplyTest, ZeroCosineSwapsAndNegatesWhateverTheSine) {
  for (const int stride : {1, 2}) {
    std::vector<double> x{1, -9, 2, -9};
    std::vector<double> y{3, -9, 4, -9};
    // The general formula would put 0.25 * 3 = 0.75 in x[0]; a zero cosine must give 3.
    GivensApply(2, stride, stride, 0.0, 0.25, x.data(), y.data());
    if (stride == 1) {
      EXPECT_EQ(x, (std::vector<double>{3, -9, 2, -9}));
      EXPECT_EQ(y, (std::vector<double>{-1, 9, 4, -9}));
    } else {
      EXPECT_EQ(x, (std::vector<double>{3, -9, 4, -9}));
      EXPECT_EQ(y, (std::vector<double>{-1, -9, -2, -9}));
    }
  }
}

TEST(GivensApplyTest, GeneralRotationWithAnyStrides) {
  const double c = 0.6;
  const double s = 0.8;
  struct StrideCase {
    int incx;
    int incy;
  };
  for (const StrideCase k : {StrideCase{1, 1}, StrideCase{2, 3}, StrideCase{-1, 2}, StrideCase{-2, -1}}) {
    const int n = 4;
    std::vector<double> x(static_cast<std::size_t>(n * 3), 0.0);
    std::vector<double> y(static_cast<std::size_t>(n * 3), 0.0);
    // Element k of a vector with stride inc < 0 lies at (n - 1 - k) |inc|.
    auto position = [n](int inc, int element) { return inc > 0 ? element * inc : (n - 1 - element) * -inc; };
    for (int e = 0; e < n; ++e) {
      x[position(k.incx, e)] = e + 1.0;
      y[position(k.incy, e)] = 10.0 * (e + 1);
    }
    GivensApply(n, k.incx, k.incy, c, s, x.data(), y.data());
    for (int e = 0; e < n; ++e) {
      const double x0 = e + 1.0;
      const double y0 = 10.0 * (e + 1);
      // Element 0 becomes 0.6 * 1 + 0.8 * 10 = 8.6 in x and 0.6 * 10 - 0.8 * 1 = 5.2 in y.
      EXPECT_DOUBLE_EQ(x[position(k.incx, e)], c * x0 + s * y0) << k.incx << " " << k.incy;
      EXPECT_DOUBLE_EQ(y[position(k.incy, e)], c * y0 - s * x0) << k.incx << " " << k.incy;
    }
  }
}

}  // namespace
}  // namespace kestrel
