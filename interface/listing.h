#pragma once
// The host's listing state record, as the module reads and writes it.
#include <cstddef>
#include <cstdint>

namespace nuv {

struct ListingStateRecord {
  std::int32_t line_size;  // +0
  std::uint8_t reserved4[12];
  std::uint8_t centring;  // +16
  std::uint8_t reserved17[3];
  std::int32_t column;  // +20
  std::uint8_t reserved24[12];
  std::int32_t lines_left;   // +36
  std::int32_t indentation;  // +40
  std::uint8_t reserved44[8];
  std::uint8_t line_kind;  // +52: 'h' heading, 'd' detail
  std::uint8_t reserved53[131];
  std::uint8_t statement_pass_flag;  // +184
  std::uint8_t reserved185[71];
};
static_assert(offsetof(ListingStateRecord, centring) == 16);
static_assert(offsetof(ListingStateRecord, column) == 20);
static_assert(offsetof(ListingStateRecord, lines_left) == 36);
static_assert(offsetof(ListingStateRecord, indentation) == 40);
static_assert(offsetof(ListingStateRecord, line_kind) == 52);
static_assert(offsetof(ListingStateRecord, statement_pass_flag) == 184);

// Modes of the put-text stream (PutSetMode). In the log mode the listing
// services (the listing state, put text, line ends, skips and new pages)
// write to the log, each finished line a line of its own, with a listing
// state of their own, until another mode is set: a trace that mixes log
// lines with matrices laid out by the listing's printers stays in one place
// and in order, and the listing itself, its paging included, is untouched.
namespace put_mode {
inline constexpr int kLog = 1;
}  // namespace put_mode

}  // namespace nuv
