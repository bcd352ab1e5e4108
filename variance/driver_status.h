#pragma once
// What a GARCH or HETERO estimation driver came to. Only kEstimatesStand
// goes on to the fit's tables; every other value ends the model (the
// procedure reports it as not estimated), and the values tell the reasons
// apart for the caller and the tests.
#include <cstdint>

namespace kestrel::variance {

enum class [[nodiscard]] DriverStatus : std::int32_t{
    kEstimatesStand = 0,  // converged, questionable, or stopped at a limit
    // A check of the model or its start failed, or the derivatives for the
    // covariance did: the log (or a note with printing on) has said why.
    kModelEnded = -1,
    kConstraintsNotInstalled = 1,         // the linear constraints could not be installed
    kRunFailed = 2,                       // the optimiser failed: `termination` says how
    kWeightConstraintsNotEvaluable = -6,  // GARCH: at the estimates
};

}  // namespace kestrel::variance
