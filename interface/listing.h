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

}  // namespace nuv
