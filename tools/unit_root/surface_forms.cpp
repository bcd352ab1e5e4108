/*
 * Builds the table of response surfaces once and evaluates the forms it describes; the
 * coefficients are not kept here but passed in by the caller. A lookup goes from sample size to
 * regime, from there through the regime's clamp to a piece, and then to that piece's value at the
 * clamped statistic. Clamping has to come before the piece lookup, because some pieces end exactly
 * at the clamp bound. The order of terms in a piece fixes the layout of its coefficient vector, so
 * changing a degree, a multiplier or the term order invalidates coefficients already fitted.
 */
#include "tools/unit_root/surface_forms.h"

#include <algorithm>
#include <cmath>

namespace unitroot {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Stands in for a missing multiplier: Evaluate calls the pointer of every term without a null
// check, so a term that does not depend on n still needs a function.
double One(double) { return 1.0; }
double InverseN(double n) { return 1.0 / n; }
double InverseNSquared(double n) { return 1.0 / (n * n); }
// The constant only scales the coefficients: 50/n and 1/n span the same forms, but coefficients
// fitted with one are wrong by a factor of 50 under the other.
double FiftyOverN(double n) { return 50.0 / n; }
double FifteenOverN(double n) { return 15.0 / n; }
double FifteenOverNSquared(double n) { return 225.0 / (n * n); }
double InverseSqrtN(double n) { return 1.0 / std::sqrt(n); }
double SqrtTenOverN(double n) { return std::sqrt(10.0 / n); }
double TenOverN(double n) { return 10.0 / n; }

// Covers powers 0 to degree inclusive, so Poly(7) takes eight coefficients.
FormTerm Poly(int degree) { return {0, degree, &One, "1"}; }
// The name is kept as a bare pointer and must outlive the term, which string literals do. Nothing
// checks that it agrees with the function.
FormTerm Poly(int degree, SizeMultiplier m, const char* name) { return {0, degree, m, name}; }

// Steps by two from first, so (2, 6) gives 2, 4, 6; a first above last gives an empty list, which
// means no denominator.
std::vector<int> EvenPowers(int first, int last) {
  std::vector<int> powers;
  for (int k = first; k <= last; k += 2) powers.push_back(k);
  return powers;
}

// Neighbouring pieces share a bound that is inclusive on one side only, so a statistic exactly on
// it falls in one piece.
PieceForm Piece(std::string name, double lower, bool lower_inclusive, double upper, bool upper_inclusive,
                double shift, std::vector<FormTerm> numerator, std::vector<int> denominator = {}) {
  PieceForm p;
  p.name = std::move(name);
  p.lower = lower;
  p.lower_inclusive = lower_inclusive;
  p.upper = upper;
  p.upper_inclusive = upper_inclusive;
  p.shift = shift;
  p.numerator = std::move(numerator);
  p.denominator_powers = std::move(denominator);
  return p;
}

PieceForm All(std::string name, double shift, std::vector<FormTerm> numerator,
              std::vector<int> denominator = {}) {
  return Piece(std::move(name), -kInf, true, kInf, true, shift, std::move(numerator), std::move(denominator));
}

// The nested braces fill the structs by position, so reordering the fields of SurfaceRegime or
// FormTerm changes their meaning here. The clamps must stay captureless lambdas to convert to
// plain function pointers.
std::vector<ResponseSurface> MakeSurfaces() {
  std::vector<ResponseSurface> s;

  // rho, zero mean: the statistic is first kept within [-28, 70].
  s.push_back({"DfRhoPValueZeroMean",
               "rho.zero_mean",
               {{"SmallPolynomial",
                 5,
                 9,
                 true,
                 [](int) {
                   // The clamp is wider than the only piece, [-8, 2]. At n = 7 a statistic of 5
                   // passes the clamp unchanged but lies in no piece of this regime, and the
                   // rational regime below has to serve it.
                   return Clamp{-28.0, 70.0};
                 },
                 {Piece("Centre", -8.0, true, 2.0, true, 0.0, {Poly(9)})}},
                {"SmallRational",
                 5,
                 29,
                 true,
                 [](int n) {
                   // The upper bound steps from 7.5 to 6.5 between n = 10 and n = 11.
                   return Clamp{-28.0, n <= 10 ? 7.5 : 6.5};
                 },
                 {All("All", 0.0, {Poly(7)}, EvenPowers(2, 6))}},
                {"Large",
                 30,
                 std::numeric_limits<int>::max(),
                 false,
                 [](int) {
                   // One block serves all sizes from 30. As n grows the 50/n part fades, leaving
                   // the first polynomial over the denominator as the limit. The block holds 12 +
                   // 12 + 5 = 29 coefficients.
                   return Clamp{-28.0, 6.0};
                 },
                 {All("All", 0.0, {Poly(11), Poly(11, &FiftyOverN, "50/n")}, EvenPowers(2, 10))}}}});

  // rho, single mean: the statistic is first raised to at least -28.
  s.push_back({"DfRhoPValueSingleMean",
               "rho.single_mean",
               {{"SmallPolynomial",
                 5,
                 10,
                 true,
                 [](int) {
                   return Clamp{-28.0, 20.0};
                 },
                 {Piece("Centre", -7.0, true, 0.0, true, 0.0, {Poly(8)})}},
                {"SmallRational",
                 5,
                 10,
                 true,
                 [](int) {
                   // With a shift of 3 the denominator is exactly 1 at x = -3, where all its
                   // powers of u vanish.
                   return Clamp{-28.0, 20.0};
                 },
                 {All("Other", 3.0, {Poly(11)}, EvenPowers(2, 10))}},
                {"Middle",
                 11,
                 29,
                 false,
                 [](int) {
                   return Clamp{-28.0, 10.0};
                 },
                 {All("All", 0.0, {Poly(7), Poly(7, &SqrtTenOverN, "sqrt(10/n)"), Poly(7, &TenOverN, "10/n")},
                      EvenPowers(2, 6))}},
                {"Large",
                 30,
                 std::numeric_limits<int>::max(),
                 false,
                 [](int) {
                   return Clamp{-28.0, 6.0};
                 },
                 {All("All", 0.0, {Poly(7), Poly(7, &InverseN, "1/n")}, EvenPowers(2, 6))}}}});

  // rho, trend: for n from 10 the statistic is clamped to [-40, 40] and
  // v = x + 10; below 10 it is used as it is (n = 8: within [-30, 15]).
  s.push_back(
      {"DfRhoPValueTrend",
       "rho.trend",
       {{"Small",
         5,
         9,
         true,
         [](int n) {
           // The lower bound of -40 is also the inclusive end of Tail, so a clamped statistic
           // always finds a piece; a lower clamp without a lower Tail would leave a gap.
           return n == 8 ? Clamp{-30.0, 15.0} : Clamp{-40.0, kInf};
         },
         {Piece("Upper", 10.0, true, kInf, true, -10.0, {Poly(1)}),
          Piece("Centre", -5.0, true, 10.0, false, 6.0, {Poly(7)}),
          Piece("Lower", -15.0, true, -5.0, false, 16.0, {Poly(7)}),
          Piece("Tail", -40.0, true, -15.0, false, 14.0, {Poly(7)})}},
        {"Middle",
         10,
         19,
         false,
         [](int) {
           // Upper is a straight line in x whose intercept and slope vary with n. The bounds -10
           // and 5 belong to Lower and Upper, since Centre excludes both; the shift of 10 puts u =
           // 0 at the border between Lower and Centre.
           return Clamp{-40.0, 40.0};
         },
         {Piece("Upper", 5.0, true, kInf, true, 0.0,
                {Poly(1), Poly(1, &InverseSqrtN, "sqrt(1/n)"), Poly(1, &InverseN, "1/n")}),
          Piece("Centre", -10.0, false, 5.0, false, 10.0, {Poly(7), Poly(6, &InverseN, "1/n")},
                EvenPowers(2, 6)),
          Piece("Lower", -kInf, true, -10.0, true, 10.0,
                {Poly(6), Poly(6, &InverseN, "1/n"), Poly(5, &InverseNSquared, "1/n^2")})}},
        {"Large",
         20,
         std::numeric_limits<int>::max(),
         false,
         [](int) {
           // Upper's denominator has powers 2 and 6 only, hence two coefficients. Lower's 1/n^2
           // term starts at power 2, so it adds nothing to the value or slope at x = -10, where u
           // is 0.
           return Clamp{-40.0, 40.0};
         },
         {Piece("Upper", -10.0, false, kInf, true, 10.0, {Poly(6), Poly(6, &InverseN, "1/n")}, {2, 6}),
          Piece("Lower", -kInf, true, -10.0, true, 10.0,
                {Poly(7), Poly(5, &InverseN, "1/n"), {2, 4, &InverseNSquared, "1/n^2"}})}}}});

  // tau, zero mean.
  s.push_back(
      {"DfTauPValueZeroMean",
       "tau.zero_mean",
       {{"Small",
         5,
         9,
         true,
         [](int) {
           // Here -1 belongs to Lower, while in the two regimes below it belongs to Upper.
           return Clamp{-6.0, 7.0};
         },
         {Piece("Upper", 1.0, true, kInf, true, 0.0, {Poly(5)}),
          Piece("Centre", -1.0, false, 1.0, false, 2.0, {Poly(5)}),
          Piece("Lower", -kInf, true, -1.0, true, 0.0, {Poly(5)})}},
        {"Middle",
         10,
         19,
         false,
         [](int) {
           return Clamp{-6.0, 7.0};
         },
         {Piece("Upper", -1.0, true, kInf, true, 2.0, {Poly(8), Poly(7, &InverseSqrtN, "1/sqrt(n)")}),
          Piece("Lower", -kInf, true, -1.0, false, 0.0, {Poly(8), Poly(7, &InverseSqrtN, "1/sqrt(n)")})}},
        {"Large",
         20,
         std::numeric_limits<int>::max(),
         false,
         [](int) {
           return Clamp{-5.0, 5.0};
         },
         {Piece("Upper", -1.0, true, kInf, true, 2.0, {Poly(9), Poly(7, &InverseN, "1/n")}),
          Piece("Lower", -kInf, true, -1.0, false, 0.0, {Poly(9), Poly(7, &InverseN, "1/n")})}}}});

  // tau, single mean.
  s.push_back(
      {"DfTauPValueSingleMean",
       "tau.single_mean",
       {{"Small",
         5,
         9,
         true,
         [](int) {
           return Clamp{-10.0, 10.0};
         },
         {Piece("Upper", -0.5, true, kInf, true, 2.0, {Poly(6)}),
          Piece("Centre", -2.5, true, -0.5, false, 0.0, {Poly(6)}),
          Piece("Lower", -kInf, true, -2.5, false, 0.0, {Poly(6)})}},
        {"Middle",
         10,
         19,
         false,
         [](int) {
           return Clamp{-10.0, 10.0};
         },
         {Piece("Upper", -1.0, true, kInf, true, 2.0, {Poly(7), Poly(6, &InverseSqrtN, "1/sqrt(n)")}),
          Piece("Lower", -kInf, true, -1.0, false, 0.0, {Poly(7), Poly(6, &InverseSqrtN, "1/sqrt(n)")})}},
        {"Large",
         20,
         std::numeric_limits<int>::max(),
         false,
         [](int) {
           return Clamp{-5.5, 3.0};
         },
         {Piece("Upper", -1.0, true, kInf, true, 2.0, {Poly(7), Poly(6, &FifteenOverN, "15/n")}),
          Piece("Lower", -kInf, true, -1.0, false, 0.0, {Poly(7), Poly(6, &FifteenOverN, "15/n")})}}}});

  // tau, trend.
  const std::vector<PieceForm> smallest_trend = {Piece("Upper", -1.0, true, kInf, true, 2.0, {Poly(8)}),
                                                 Piece("Centre", -3.0, true, -1.0, false, 2.0, {Poly(8)}),
                                                 Piece("Lower", -kInf, true, -3.0, false, 2.0, {Poly(8)})};
  // The first two regimes copy the same three pieces and differ in their sizes and clamps, so an
  // edit to smallest_trend changes the form for every n from 5 to 9.
  s.push_back(
      {"DfTauPValueTrend",
       "tau.trend",
       {{"Five", 5, 5, true,
         [](int) {
           return Clamp{-40.0, 8.0};
         },
         smallest_trend},
        {"Small", 6, 9, true,
         [](int) {
           return Clamp{-18.0, 2.75};
         },
         smallest_trend},
        {"Middle",
         10,
         15,
         false,
         [](int) {
           return Clamp{-8.0, 2.8};
         },
         {Piece("Upper", -2.5, true, kInf, true, 3.0,
                {Poly(9), Poly(6, &InverseSqrtN, "1/sqrt(n)"), Poly(4, &InverseN, "1/n")}),
          Piece("Lower", -kInf, true, -2.5, false, 2.0,
                {Poly(9), Poly(6, &InverseSqrtN, "1/sqrt(n)"), Poly(4, &InverseN, "1/n")})}},
        {"Large",
         16,
         std::numeric_limits<int>::max(),
         false,
         [](int) {
           // The 15/n multiplier is below 1 throughout this regime: at n = 30 it is 0.5 and its
           // square 0.25.
           return Clamp{-6.4, 1.0};
         },
         {Piece("Upper", -2.5, true, kInf, true, 3.0,
                {Poly(8), Poly(6, &FifteenOverN, "15/n"), Poly(4, &FifteenOverNSquared, "(15/n)^2")}),
          Piece("Lower", -kInf, true, -2.5, false, 2.0,
                {Poly(8), Poly(6, &FifteenOverN, "15/n"), Poly(4, &FifteenOverNSquared, "(15/n)^2")})}}}});
  return s;
}

}  // namespace

// Must match what Evaluate consumes. Both ends of a term count, so powers 2 to 4 need three
// coefficients; the denominator's leading 1 is fixed and takes none.
int PieceForm::CoefficientCount() const {
  int count = static_cast<int>(denominator_powers.size());
  for (const FormTerm& t : numerator) count += t.last_power - t.first_power + 1;
  return count;
}

// A NaN fails both comparisons and is in no piece, even one with infinite bounds.
bool PieceForm::Contains(double x) const {
  const bool above = lower_inclusive ? x >= lower : x > lower;
  const bool below = upper_inclusive ? x <= upper : x < upper;
  return above && below;
}

// Expects a clamped x that lies in this piece and at least CoefficientCount() coefficients;
// neither is checked. One index runs through the vector, first over the numerator terms and then
// over the denominator.
double PieceForm::Evaluate(const std::vector<double>& coefficients, double x, double n) const {
  const double u = x + shift;
  std::size_t at = 0;
  double numerator_value = 0.0;
  for (const FormTerm& t : numerator) {
    double block = 0.0;
    // Horner's rule from the highest power down, with the term's lowest power factored out: for
    // powers 2 to 4 it forms c2 + c3 u + c4 u^2, and the next step multiplies by u^2.
    for (int k = t.last_power; k >= t.first_power; --k)
      block = block * u + coefficients[at + (k - t.first_power)];
    // For terms starting at power 0 this factor is 1, also at u = 0, since std::pow(0, 0) is 1.
    block *= std::pow(u, t.first_power);
    numerator_value += t.multiplier(n) * block;
    at += static_cast<std::size_t>(t.last_power - t.first_power + 1);
  }
  double denominator_value = 1.0;
  // The index now stands just past the last numerator term, so the coefficients follow in the
  // order of denominator_powers.
  for (int power : denominator_powers) denominator_value += coefficients[at++] * std::pow(u, power);
  return numerator_value / denominator_value;
}

// Built on the first call and kept until the program ends, so pointers to its regimes and pieces
// stay valid.
const std::vector<ResponseSurface>& ResponseSurfaces() {
  static const std::vector<ResponseSurface> surfaces = MakeSurfaces();
  return surfaces;
}

const SurfaceRegime* RegimeFor(const ResponseSurface& surface, int n) {
  // The last regime listed that covers n: the rational rho blocks of the
  // smallest sizes serve outside the polynomial's piece.
  const SurfaceRegime* found = nullptr;
  for (const SurfaceRegime& r : surface.regimes) {
    // Both ends are inclusive and a later match replaces an earlier one: for rho.zero_mean at n =
    // 7 the result is SmallRational, not SmallPolynomial. Below n = 5 nothing matches.
    if (n >= r.first_n && n <= r.last_n) found = &r;
  }
  return found;
}

// The pieces within each regime of the table do not overlap, so their order does not affect the
// result. Null is a normal outcome for a regime that covers only a central range.
const PieceForm* PieceFor(const SurfaceRegime& regime, double clamped) {
  for (const PieceForm& p : regime.pieces) {
    if (p.Contains(clamped)) return &p;
  }
  return nullptr;
}

}  // namespace unitroot
