/*
 * Dispatches calls on output objects through their method tables, and turns a failed output status
 * into either a value to go on with or the end of the step.
 */
#include "module/host/output.h"

#include "module/host/completion.h"

namespace kestrel {

namespace {
constexpr std::uint32_t kContinueClassMask = 0x3FF800u;
constexpr std::uint32_t kContinueClass = 0x1F800u;
constexpr std::uint32_t kLowBitsMask = 0x7FFu;
constexpr std::uint32_t kNotShownCode = 0x35u;
}  // namespace

std::int32_t CallObjectMethod(void* object, const nuv::ObjectMethodTable* table, int method,
                              std::int64_t count, nuv::OutputAttribute* attributes) {
  if (table == nullptr) table = static_cast<nuv::OutputObjectHeader*>(object)->methods;
  for (; table != nullptr; table = table->parent) {
    // The low bits of the number pick the bucket: with a mask of 7, method 19 is sought in bucket
    // 3, among others that share it.
    const nuv::ObjectMethodEntry* entry = table->buckets[method & table->bucket_mask];
    for (; entry != nullptr; entry = entry->next) {
      if (entry->method_number == method) {
        return entry->handler->routine(object, entry->data_word, entry->handler->constant, count, attributes);
      }
    }
  }
  return nuv::kMethodNotFound;
}

std::int32_t ReleaseOutputObject(void* object) {
  // Only the object's own table is used here; unlike CallObjectMethod, this never walks to the
  // parents.
  const nuv::ObjectMethodTable* table = static_cast<nuv::OutputObjectHeader*>(object)->methods;
  return table->release->routine(object, table->release_data, nuv::kFixedOperationRelease, 0, nullptr);
}

std::int32_t ReportOutputError(std::int32_t status) {
  HostStatusMessage(status);
  const auto bits = static_cast<std::uint32_t>(status);
  // Bits 22 and up are ignored: 0x8001F835 yields 0x1F800 and 0x35 and goes on, 0x8001F836 ends
  // the step.
  if ((bits & kContinueClassMask) == kContinueClass && (bits & kLowBitsMask) == kNotShownCode) {
    return static_cast<std::int32_t>(kContinueClass);
  }
  EndStep(completion::kOutputDelivery);
}

}  // namespace kestrel
