#pragma once
// The mean absolute error and mean absolute percentage error of a fit whose
// coefficients differ from the least-squares ones (a distributed lag held to
// a lower degree): one pass over the rows the least-squares pass used.
#include <span>

#include "estimation/ar_transformed_pass.h"
#include "estimation/model_row_source.h"
#include "estimation/ols_pass.h"

namespace kestrel {

struct ResidualErrors {
  double mae = 0;
  double mape = 0;  // percent; missing when no row has a response other than 0
};

// The same with autoregressive errors: the residuals whitened by the AR
// process of `lags` and `ar_coefficients` (the module's sign), as the final
// pass of the AR fit whitens them.
ResidualErrors ComputeWhitenedResidualErrors(const OlsModel& model, const OlsFit& ols,
                                             std::span<const int> lags,
                                             std::span<const double> ar_coefficients,
                                             std::span<const double> b, ModelRowSource& rows, OlsWork& work);

// Residuals y - x'b over the rows of `fit` (its leading rows skipped, its
// span read), each design row built as the least-squares pass builds it.
// An exact fit (sse 0) has errors 0.
ResidualErrors ComputeResidualErrors(const OlsModel& model, const OlsFit& fit, std::span<const double> b,
                                     double sse, ModelRowSource& rows, OlsWork& work);

}  // namespace kestrel
