#pragma once
// The conditional variance a HETERO model predicts for one observation.
#include <cstdint>
#include <span>

namespace kestrel {

struct RunState;

// HETERO LINK= codes.
namespace hetero_link {
inline constexpr std::int32_t kExp = 1;
inline constexpr std::int32_t kSquare = 2;
inline constexpr std::int32_t kLinear = 3;
}  // namespace hetero_link

// What the prediction reads of the current model.
struct HeteroVarianceModel {
  std::span<const double> regression;  // the k regression coefficients
  // The HETERO parameters: the scale sigma first, then the coefficients of
  // the HETERO values (with XBETA only the first of them is used).
  std::span<const double> hetero;
  std::int32_t link = hetero_link::kExp;
  bool noint = false;    // the row's first (intercept) position is not a regressor
  bool xbeta = false;    // the variance is driven by x'b instead of HETERO values
  bool noconst = false;  // no 1 is added to the linear predictor
};

// The variance for one design row laid out as: intercept position, the
// regressors, the response, the HETERO values. The missing value when the
// scale is out of range or the link's value cannot be formed (LINEAR with a
// predictor at or below zero, SQUARE with a vanishing product, EXP with an
// exponent beyond the double range).
double PredictHeteroVariance(const HeteroVarianceModel& model, const double* row);

}  // namespace kestrel
