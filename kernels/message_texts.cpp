#include "kernels/message_texts.h"

#include <cstdarg>
#include <cstdint>

#include "kernels/session_slots.h"
#include "kernels/text_routines.h"
#include "module/host/completion.h"
#include "module/host/debug_assert.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

char kUnknownText[] = "????";
constexpr int kUnknownTextLength = 4;
constexpr char kUnknownList[] = "/?/?/?/?/";
constexpr int kUnknownListLength = 9;
constexpr std::uint32_t kScanSlashSeparated = 0x20000;
constexpr int kLetTheHostChoose = -1;

// Keeps the host's step status as it is: read and write it back, so that a
// failure here does not clear a status set before.
void LatchStepStatus() { HostSetStepStatus(HostGetStepStatus()); }

void* SessionPool() { return *MessagePoolSlot(); }

// A failed creation leaves the slot null, so the next fetch without a buffer tries again.
void* EnsurePool() {
  void** slot = MessagePoolSlot();
  if (*slot == nullptr) *slot = HostStringPoolCreate(kLetTheHostChoose);
  return *slot;
}

void AddFault(MessageTextFaults* faults, const MessageTextFault& fault) {
  if (faults != nullptr) faults->Add(fault);
}

}  // namespace

void* CreateMessagePool(int size) {
  void** slot = MessagePoolSlot();
  *slot = HostStringPoolCreate(size);
  if (*slot == nullptr) {
    LatchStepStatus();
    return kUnknownText;
  }
  return *slot;
}

void ResetMessagePool() {
  if (void* pool = SessionPool(); pool != nullptr) HostStringPoolReset(pool);
}

// Clearing the slot makes a second call harmless and lets a later fetch create a new pool.
void DestroyMessagePool() {
  void** slot = MessagePoolSlot();
  if (*slot != nullptr) {
    HostStringPoolDestroy(*slot);
    *slot = nullptr;
  }
}

char* FetchMessageText(int group, int message, char* buffer, int width, MessageTextFaults* faults) {
  const char* text = nullptr;
  int length = 0;
  if (HostMessageText(group, message, &text, &length) != 0 || text == nullptr) {
    text = kUnknownText;
    length = kUnknownTextLength;
  }
  if (width == 0) width = ~length;  // the whole text, NUL-terminated
  // w counts the text bytes that fit, without the NUL. For a 5-byte text, width 0 becomes -6, w is
  // 5 and the storage below is 6 bytes.
  const int w = width > 0 ? width : ~width;
  // Kept before the cut, so that a storage fault still reports the full length.
  const int text_length = length;
  if (length > w) {
    AddFault(faults, {MessageTextFaultKind::kTextTooLong, group, message, length, 0, 0, w});
    length = w;
  }
  if (buffer != nullptr) {
    CopyPadded(text, length, buffer, width);
    return buffer;
  }
  // |width| bytes: w for a padded field, w + 1 for a terminated one.
  const int storage = width > 0 ? width : -width;
  void* pool = EnsurePool();
  char* copy = pool != nullptr ? HostStringPoolAlloc(pool, storage) : nullptr;
  if (copy == nullptr) {
    AddFault(faults, {MessageTextFaultKind::kOutOfStorage, group, message, text_length, 0, 0, width});
    LatchStepStatus();
    return kUnknownText;
  }
  CopyPadded(text, length, copy, width);
  return copy;
}

void* zmsgsav(int group, ...) {
  std::va_list args;
  va_start(args, group);
  void* result = nullptr;
  switch (group) {
    case kMessagePoolCreate:
      result = CreateMessagePool(va_arg(args, int));
      break;
    case kMessagePoolReset:
      ResetMessagePool();
      break;
    case kMessagePoolDestroy:
      DestroyMessagePool();
      break;
    // The arguments must have exactly the types read here, in this order; a null buffer or record
    // has to be passed as a typed pointer, not as a plain 0.
    default: {
      const int message = va_arg(args, int);
      char* buffer = va_arg(args, char*);
      const int width = va_arg(args, int);
      auto* faults = va_arg(args, MessageTextFaults*);
      result = FetchMessageText(group, message, buffer, width, faults);
      break;
    }
  }
  va_end(args);
  return result;
}

char* zmsgtxa(int group, int message, char* out, int width, int count, MessageTextFaults* faults) {
  const char* text = nullptr;
  int length = 0;
  if (HostMessageText(group, message, &text, &length) != 0 || text == nullptr) {
    text = kUnknownList;
    length = kUnknownListLength;
  }
  if (out == nullptr) {
    void* pool = SessionPool();
    if (pool == nullptr) {
      zmsgsav(kMessagePoolCreate, kLetTheHostChoose);
      pool = SessionPool();
    }
    if (pool == nullptr) return nullptr;
    // Widened before multiplying so that a large count times width does not overflow int.
    out = HostStringPoolAlloc(pool, static_cast<std::int64_t>(count) * width);
    if (out == nullptr) return nullptr;
  }
  int state = 0;
  int found = 0;
  while (state >= 0) {
    const char* substring = nullptr;
    int substring_length = 0;
    if (CallHost<nuv::svc::ScanText>(kScanSlashSeparated, text, length, 0, &state, &substring,
                                     &substring_length, nullptr) != 0) {
      break;
    }
    ++found;
    if (substring_length > width) {
      AddFault(faults,
               {MessageTextFaultKind::kPieceTooLong, group, message, length, found, substring_length, width});
      substring_length = width;
    }
    // Pieces past the last slot are counted but not written, which keeps the copy within count *
    // width bytes. With width 8, the third piece starts at byte 16.
    if (found <= count) {
      CopyPadded(substring, substring_length, out + static_cast<std::int64_t>(found - 1) * width, width);
    }
  }
  if (found != count) {
    AddFault(faults, {MessageTextFaultKind::kPieceCountDiffers, group, message, length, found, 0, count});
  }
  return out;
}

void FetchCatalogueText(CatalogueMessage<> message, std::span<char> field, MessageTextFaults& faults) {
  // An empty field would give width 0, which asks for the whole text with a NUL and would write
  // past the span.
  KESTREL_ASSERT(!field.empty());
  FetchMessageText(message.group, message.number, field.data(), static_cast<int>(field.size()), &faults);
}

void SplitCatalogueText(CatalogueMessage<> message, int width, std::span<char> pieces,
                        MessageTextFaults& faults) {
  // The span must divide into whole slots: 24 bytes at width 8 give a count of 3.
  KESTREL_ASSERT(width > 0 && !pieces.empty() && pieces.size() % static_cast<std::size_t>(width) == 0);
  const int count = static_cast<int>(pieces.size() / static_cast<std::size_t>(width));
  zmsgtxa(message.group, message.number, pieces.data(), width, count, &faults);
}

}  // namespace kestrel
