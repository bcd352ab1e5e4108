#pragma once
// What a levelization leaves in the design context for its design: the
// buffers of the current observation, the response links and the response
// buffer of the cross-product request. The statement-time levelization's
// are kept per model so that a BY group whose rows are all the data set's
// (no BY variables) takes that design as it stands instead of levelizing a
// copy of it over the same rows again.
#include <cstdint>

#include "design/design_context.h"

namespace kestrel {

struct LevelizedContextParts {
  bool kept = false;
  double* numeric_row = nullptr;
  std::int32_t* level_indexes = nullptr;
  char** formatted = nullptr;
  std::int32_t** response_links = nullptr;
  std::int32_t largest_level_count = 0;
  double* scratch_row = nullptr;
  double* response_buffer = nullptr;
  std::uint8_t fetch_mode = 0;
};

// The parts of a context just levelized.
LevelizedContextParts KeepLevelizedParts(const DesignContext& context);

// Puts the kept parts back into a context that now reads the rows of one
// group of `design` (the design they were kept with), with the group row
// readers and observation tests a levelization installs. Returns 0, or the
// host's status when the cross-product services could not be made.
[[nodiscard]] int ReinstateLevelizedParts(DesignContext& context, DesignDescription* design,
                                          const LevelizedContextParts& parts);

}  // namespace kestrel
