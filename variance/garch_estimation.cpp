#include "variance/garch_estimation.h"

namespace kestrel::variance {

// Not available yet: the model ends without estimates.
GarchEstimationResult EstimateGarch(const GarchEstimationRequest& request) {
  GarchEstimationResult result;
  result.status = -1;
  result.status_text = convergence_message::kTextFailed;
  result.log_likelihood = request.missing;
  return result;
}

}  // namespace kestrel::variance
