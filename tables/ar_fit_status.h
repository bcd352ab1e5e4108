#pragma once
// The statuses an autoregressive error fit keeps in its result's
// step_status, which its caller keeps as the step's status: any one but
// kArFitted ends the model as failed and the step with at least a warning.
// The values are stored as they stand.
#include <cstdint>

namespace kestrel {

enum [[nodiscard]] ArFitStatus : std::int32_t{
    kArFitted = 0,
    // The AR fit has no usable system on these data: the Yule-Walker system
    // stayed not positive definite, the estimates are not stationary where
    // that is checked, or the filter cannot start.
    kArFitFailed = 1,
    // The largest AR lag is not below the row count: there is no
    // autocovariance at that lag and the AR part is not fitted.
    kArLagsBeyondRows = 4,
};

}  // namespace kestrel
