// Taking apart what the design code hung on a context, by groups of flag
// bits; the observation tests handed to the host; the tree comparisons.
#include <cstring>

#include "design/design_context.h"
#include "design/design_host.h"
#include "kernels/text_routines.h"
#include "module/host/data_sets.h"
#include "module/host/memory.h"

namespace kestrel {

namespace {

// Takes the pointer by reference and nulls it, so releasing the same field twice does nothing the
// second time.
template <typename T>
void Free(nuv::HostPool* pool, T*& block) {
  if (block != nullptr) PoolBlockFree(pool, const_cast<std::remove_const_t<T>*>(block));
  block = nullptr;
}

// Bits 0, 1, 2 and 5 of the observation flags; any one of them rules the observation out.
constexpr std::uint32_t kUnusableBits = 0x27;

}  // namespace

// The row buffers go back to the second pool, not to source->pool, so this does not depend on the
// source's pool still existing. The design and response pointers are merely forgotten, not freed.
void ReleaseSourceRows(ModelDataSource* source) {
  Free(SecondPool(), source->formatted_row);
  Free(SecondPool(), source->raw_row);
  if (source->formatted_layout != nullptr) HostLayoutRelease(source->formatted_layout);
  if (source->raw_layout != nullptr) HostLayoutRelease(source->raw_layout);
  source->formatted_layout = nullptr;
  source->raw_layout = nullptr;
  source->layout_design = nullptr;
  source->layout_responses = nullptr;
  source->layout_response_count = 0;
}

// Each flag bit releases one group, and the groups are independent for the caller, but their order
// here is not free: blocks taken from the source's pool are returned before that pool is
// destroyed. A null context is accepted, and the result is 0 in each case.
int ReleaseDesign(DesignContext* context, std::uint32_t flags) {
  if (context == nullptr) return 0;
  ModelDataSource* source = context->data_source;
  nuv::HostPool* pool = source != nullptr ? source->pool : nullptr;
  DesignDescription* design = context->design;
  if ((flags & kReleaseColumns) != 0 && design != nullptr) {
    design->column_total = 0;
    for (int e = 0; e < design->effect_count; ++e) {
      DesignEffect& effect = design->effects[e];
      effect.combinations = nullptr;
      effect.combination_count = 0;
      if (effect.column_rows != effect.column_level_rows) effect.column_rows = nullptr;
      // column_rows may point at this same block, so the block is freed through one of the two
      // pointers and the other is just cleared.
      Free(pool, effect.column_level_rows);
      effect.column_rows = nullptr;
    }
    for (int i = 0; i < design->class_count; ++i) design->classes[i].level_count = 0;
    for (int i = 0; i < design->continuous_count; ++i) design->continuous[i].level_count = 0;
    context->largest_level_count = 0;
  }
  if ((flags & kReleaseRowBuffers) != 0) {
    Free(pool, context->level_indexes);
    Free(pool, context->numeric_row);
    // The texts go before the array that holds their pointers, and the design is needed for their
    // count.
    if (context->formatted != nullptr && design != nullptr) {
      for (int i = 0; i < design->class_count; ++i) Free(pool, context->formatted[i]);
    }
    Free(pool, context->formatted);
    Free(pool, context->scratch_row);
    Free(pool, context->response_links);
  }
  if ((flags & kReleaseRoutines) != 0) {
    context->cross_products.response_hook = nullptr;
    context->cross_products.weight_hook = nullptr;
    context->start_rows = nullptr;
    context->next_row = nullptr;
    context->fetch = nullptr;
    context->variable_hook = nullptr;
    context->row_hook = nullptr;
  }
  if ((flags & kReleaseCrossProducts) != 0) {
    // Must precede the reset on the next line, which wipes the request that this call works from.
    ReleaseCrossProductCallbacks(&context->cross_products);
    context->cross_products = CrossProductRequest{};
  }
  if ((flags & kReleaseSourceRows) != 0 && source != nullptr) ReleaseSourceRows(source);
  if ((flags & kReleaseSourcePool) != 0 && source != nullptr && source->pool != nullptr) {
    HostPoolDestroy(source->pool);
    source->pool = nullptr;
  }
  if ((flags & kReleaseThreadedLevelization) != 0) FreeLevelizePool(context);
  return 0;
}

// Maps the whole observation to get its answer, so the context's row buffers and the design's row
// entries are overwritten as a side effect.
int ObservationUsable(DesignContext* context, double* responses) {
  return (MapObservationLevels(context, responses, nullptr, nullptr) & kUnusableBits) == 0 ? 1 : 0;
}

// Passes no responses, so their values are not tested; a response-linked CLASS variable without a
// level can still raise the response flag.
int ObservationUsableWeight(DesignContext* context, double* weight) {
  return (MapObservationLevels(context, nullptr, weight, nullptr) & kUnusableBits) == 0 ? 1 : 0;
}

// The length is in bytes and compared as whole signed 32-bit integers, the first difference
// deciding: 12 bytes make three integers, and a remainder under 4 bytes is ignored.
int CompareIntKeys(const void* a, const void* b, int key_length, int key_offset) {
  const auto* x = reinterpret_cast<const std::int32_t*>(static_cast<const std::uint8_t*>(a) + key_offset);
  const auto* y = reinterpret_cast<const std::int32_t*>(static_cast<const std::uint8_t*>(b) + key_offset);
  for (int i = 0; i < key_length / 4; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Both keys must be NUL-terminated, since their lengths come from strlen and the length argument
// is ignored. The result is reduced to -1, 0 or 1, as in CompareIntKeys.
int CompareTextKeys(const void* a, const void* b, int /*unused_length*/, int key_offset) {
  const char* x = reinterpret_cast<const char*>(a) + key_offset;
  const char* y = reinterpret_cast<const char*>(b) + key_offset;
  const int c = ComparePadded(x, static_cast<int>(std::strlen(x)), y, static_cast<int>(std::strlen(y)));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace kestrel
