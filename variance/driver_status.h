#pragma once
// What a GARCH or HETERO estimation driver came to. Only kEstimatesStand
// goes on to the fit's tables; every other value ends the model (the
// procedure reports it as not estimated), and the values tell the reasons
// apart for the caller and the tests.
#include <cstdint>

namespace kestrel::variance {

enum class [[nodiscard]] DriverStatus : std::int32_t{
    // Converged, questionable, stopped at a limit, or a failed run's usable
    // last point; with or without the covariance.
    kEstimatesStand = 0,
    // A check of the model or its start failed: the log (or a note with
    // printing on) has said why.
    kModelEnded = -1,
    kConstraintsNotInstalled = 1,  // the linear constraints could not be installed
    // The optimiser failed and left no point to keep: `termination` says how.
    kRunFailed = 2,
};

}  // namespace kestrel::variance
