#pragma once
// Catalogue texts into fixed-width fields for printing.
//
// zmsgsav copies one catalogue text into a caller's buffer or into storage
// of the session's message pool (a host string pool, created on first need)
// and manages that pool; zmsgtxa splits one '/'-separated catalogue text
// into a given number of blank-padded slots. Widths follow CopyPadded: w > 0
// a blank-padded field of w bytes, ~w (that is -w-1) at most w bytes and a
// NUL. A missing catalogue text never fails: "????" or "/?/?/?/?/" stands in.
//
// Neither routine writes to the log: what is wrong with a text (too long for
// its field, another number of substrings than slots, no pool storage) is
// handed back in a MessageTextFaults record, the text itself still delivered
// (cut to its field). The caller passes the record up to the procedure
// layer, which reports it (procedure/messages/message_text_faults.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "module/host/catalogue_message.h"

namespace kestrel {

// zmsgsav's pool groups; any other group is a catalogue group.
inline constexpr int kMessagePoolCreate = -1;
inline constexpr int kMessagePoolReset = 0;
inline constexpr int kMessagePoolDestroy = -2;

enum class MessageTextFaultKind : std::uint8_t {
  kTextTooLong,        // zmsgsav: the text was longer than its field and was cut
  kPieceTooLong,       // zmsgtxa: a substring was longer than its slot and was cut
  kPieceCountDiffers,  // zmsgtxa: the text had another number of substrings than slots
  kOutOfStorage,       // zmsgsav: no pool storage could be had; "????" was returned
};

// One fault and the numbers its report names.
struct MessageTextFault {
  MessageTextFaultKind kind = MessageTextFaultKind::kTextTooLong;
  int group = 0;
  int message = 0;
  int text_length = 0;  // of the whole catalogue text
  int piece = 0;  // kPieceTooLong: the substring's number (from 1); kPieceCountDiffers: substrings found
  int piece_length = 0;  // kPieceTooLong: the substring's length
  int limit = 0;  // the field or slot width; kPieceCountDiffers: slots asked; kOutOfStorage: width asked
};

// The faults of one call in the order they were found. A call finds a few at
// most (one per substring of one text); they are kept without allocating,
// and any beyond kMostKept are counted only.
class MessageTextFaults {
 public:
  static constexpr std::size_t kMostKept = 16;

  void Add(const MessageTextFault& fault) {
    if (found_ < kMostKept) kept_[found_] = fault;
    ++found_;
  }
  bool ok() const { return found_ == 0; }
  // All faults found, kept or not.
  std::size_t found() const { return found_; }
  std::span<const MessageTextFault> kept() const {
    return std::span<const MessageTextFault>(kept_.data(), found_ < kMostKept ? found_ : kMostKept);
  }

 private:
  std::array<MessageTextFault, kMostKept> kept_{};
  std::size_t found_ = 0;
};

// zmsgsav(-1, int size): creates the pool (size -1 lets the host choose) and
//   returns it; "????" with the step status latched when it cannot.
// zmsgsav(0): empties the pool when there is one; null.
// zmsgsav(-2): destroys the pool and clears the slot; null.
// zmsgsav(group, int message, char* buffer or null, int width,
//   MessageTextFaults* faults): the text as a field in the buffer, or in pool
//   storage without a buffer; "????" when the storage cannot be had. Width 0
//   asks for the whole text with a NUL. Faults are added to *faults (null:
//   the caller does not want them).
void* zmsgsav(int group, ...);

// The typed forms of zmsgsav.
void* CreateMessagePool(int size);
void ResetMessagePool();
void DestroyMessagePool();
char* FetchMessageText(int group, int message, char* buffer, int width, MessageTextFaults* faults);

// Splits catalogue text (group, message) into count slots of width bytes at
// out, or in pool storage when out is null (null when none can be had).
// Over-long substrings are cut; slots without a substring keep their bytes.
// Both, and a number of substrings other than count, are added to *faults
// (null: the caller does not want them).
char* zmsgtxa(int group, int message, char* out, int width, int count, MessageTextFaults* faults);

// The same for a message named by its generated identifier (a text without
// arguments): its text blank-padded (or cut) to the field, and its
// '/'-separated pieces, `width` bytes each, as many as `pieces` holds.
void FetchCatalogueText(CatalogueMessage<> message, std::span<char> field, MessageTextFaults& faults);
void SplitCatalogueText(CatalogueMessage<> message, int width, std::span<char> pieces,
                        MessageTextFaults& faults);

}  // namespace kestrel
