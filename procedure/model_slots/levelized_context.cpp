#include "procedure/model_slots/levelized_context.h"

#include "design/row_routines.h"
#include "module/host/debug_assert.h"

namespace kestrel {

LevelizedContextParts KeepLevelizedParts(const DesignContext& context) {
  LevelizedContextParts parts;
  parts.kept = true;
  parts.numeric_row = context.numeric_row;
  parts.level_indexes = context.level_indexes;
  parts.formatted = context.formatted;
  parts.response_links = context.response_links;
  parts.largest_level_count = context.largest_level_count;
  parts.scratch_row = context.scratch_row;
  parts.response_buffer = context.cross_products.response_buffer;
  parts.fetch_mode = context.fetch_mode;
  return parts;
}

int ReinstateLevelizedParts(DesignContext& context, DesignDescription* design,
                            const LevelizedContextParts& parts) {
  KESTREL_ASSERT(parts.kept && design != nullptr);
  context.design = design;
  context.step_end_code = 0;
  // The readers of the group's rows, as a levelization of the group would
  // install them.
  const bool second_reader = (design->flags_a & design_flag_a::kSecondReader) != 0;
  context.start_rows = second_reader ? &StartRowsViaHost : &StartRows;
  context.next_row = second_reader ? &ReadNextRowViaHost : static_cast<NextRowRoutine>(&ReadNextRow);
  if (context.fetch == nullptr) context.fetch = &FetchRowByLetters;
  context.fetch_mode = parts.fetch_mode;
  context.numeric_row = parts.numeric_row;
  context.level_indexes = parts.level_indexes;
  context.formatted = parts.formatted;
  context.response_links = parts.response_links;
  context.largest_level_count = parts.largest_level_count;
  context.scratch_row = parts.scratch_row;
  // The links point into this design's level indexes (the responses are
  // the ones the design was levelized with).
  LinkResponseLevels(&context);
  CrossProductRequest& request = context.cross_products;
  if (request.response_hook == nullptr) request.response_hook = &ObservationUsable;
  if (request.weight_hook == nullptr) request.weight_hook = &ObservationUsableWeight;
  request.response_count = context.response_count;
  request.response_buffer = parts.response_buffer;
  request.pieces = nullptr;
  // Made by the levelization that kept the parts; made again only if they
  // were released since.
  return RegisterCrossProductCallbacks(&request);
}

}  // namespace kestrel
