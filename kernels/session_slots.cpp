#include "kernels/session_slots.h"

#include <cstddef>

#include "interface/host_object.h"
#include "module/host/module_globals.h"

namespace kestrel {

namespace {

constexpr std::size_t kMessagePoolOffset = 216;
constexpr std::size_t kTitleRecordOffset = 224;
constexpr std::size_t kFallbackTitleRecordSize = 64;
constexpr std::size_t kRecordSizeWithSlots = kTitleRecordOffset + sizeof(void*);

// The host's record reaches +224 only when its published layout says so;
// until then the slots are kept here, one pair for the module's one host
// session, rather than written past the end of the host's record. The
// title record then lives here too: a block of a host pool could outlive
// the host that made it, this storage cannot.
alignas(16) unsigned char g_fallback_title_record[kFallbackTitleRecordSize];
void* g_fallback_slots[2] = {nullptr, g_fallback_title_record};

void** SlotAt(std::size_t offset, int fallback_index) {
  if constexpr (sizeof(nuv::StepContextRecord) >= kRecordSizeWithSlots) {
    nuv::TaskRecord* task = Host()->task;
    auto* record = reinterpret_cast<unsigned char*>(task->link->context_record);
    return reinterpret_cast<void**>(record + offset);
  } else {
    (void)offset;
    return &g_fallback_slots[fallback_index];
  }
}

}  // namespace

void** MessagePoolSlot() { return SlotAt(kMessagePoolOffset, 0); }
void** TitleRecordSlot() { return SlotAt(kTitleRecordOffset, 1); }

}  // namespace kestrel
