#pragma once
// Host extension "qzehccme": heteroscedasticity- and autocorrelation-
// consistent covariances (COVEST=HC0 .. HC4, HAC, NEWEYWEST) for the module.
//
// The module loads the extension once per step and asks it (byte 208) for
// an estimator object made from the step's covariance request; the
// estimator's compute routine (byte 0) then serves every request of the
// step: it reads the score rows (held in the request's array, or read a
// block at a time through its row reader), options and column status from
// the request (interface/covariance_request.h), computes the covariance
// (robust_covariance.h) and writes its packed lower triangle into the
// request's result. A request it cannot honour leaves the result zero,
// writes the reason to the log and returns nonzero.
//
// Column status: one character per score column; '0' marks a column left
// out of the fit (collinear), whose row and column of the covariance stay
// zero. Worker threads: up to the request's thread count (byte 424), named
// from its per-thread names; the result does not depend on their number.
// The estimator's per-thread objects (byte 120) hold nothing between
// requests; releasing them (byte 16 of each) and the estimator (byte 136)
// may happen in either order.
#include "host/extensions/qzehccme/robust_covariance.h"
#include "interface/covariance_request.h"
#include "interface/host_object.h"

namespace nuvhost::qzehccme {

// Reads a request into the typed input (nullopt-like: status kBadRequest
// in `status` when the request's pointers or sizes are unusable).
RobustCovarianceInput InputFromRequest(const nuv::CovarianceRequestRecord& request, CovarianceStatus& status);

// Computes the request's covariance into request.result; 0 on success.
[[nodiscard]] int ComputeRequest(nuv::CovarianceRequestRecord& request);

// A new extension object (the registry's factory).
nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzehccme
