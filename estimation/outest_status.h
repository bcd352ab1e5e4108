#pragma once
// The status an estimation leaves for the OUTEST rows' _STATUS_ variable,
// and the catalogue text that shows it ("0 Converged" ... "3 Failed").
#include <cstdint>

#include "module/host/catalogue_messages.h"

namespace kestrel {

enum class OutestStatus : std::uint8_t { kConverged, kWarning, kIterationLimit, kFailed };

constexpr CatalogueMessage<> OutestStatusText(OutestStatus status) {
  switch (status) {
    case OutestStatus::kConverged:
      return messages::kConvergedStatus;
    case OutestStatus::kWarning:
      return messages::kWarningStatus;
    case OutestStatus::kIterationLimit:
      return messages::kIterationLimitStatus;
    case OutestStatus::kFailed:
      return messages::kFailedStatus;
  }
  return messages::kConvergedStatus;
}

}  // namespace kestrel
