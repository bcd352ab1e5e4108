#pragma once
// Extension qzefmt: formatted values of numbers and character values by the
// format a variable's opened format handle names (HostFormatOpen), through
// a format engine that knows the session's encoding. One engine serves
// every thread; a handle is used by one thread at a time.
#include <cstddef>
#include <cstdint>

namespace nuv {

// The session's encoding as the host value "QZNLS.PLX_SESSION_CEI" gives it.
inline constexpr char kSessionEncodingValueName[] = "QZNLS.PLX_SESSION_CEI";
inline constexpr std::int64_t kSessionEncodingUtf8 = 20;

inline constexpr std::uint8_t kFormatNumeric = 1;
inline constexpr std::uint8_t kFormatCharacter = 2;

// One value to format.
struct FormatRequest {
  double number;          // +0: a numeric value
  const char* text;       // +8: a character value (not zero-terminated)
  std::int32_t length;    // +16: its length in bytes
  std::int32_t width;     // +20: the field width
  std::int32_t decimals;  // +24
  std::uint8_t kind;      // +28: kFormatNumeric or kFormatCharacter
  std::uint8_t reserved29[3];
};
static_assert(sizeof(FormatRequest) == 32);

// Bits of a handle's transcoding needs.
inline constexpr std::uint32_t kTranscodeOutput = 0x1;
inline constexpr std::uint32_t kTranscodeInput = 0x2;

// Results of a format run: 0 done; the two host codes that also count as
// done (the value was written with fewer digits, or cut to the width).
inline constexpr std::uint32_t kFormatDone = 0;
inline constexpr std::uint32_t kFormatDoneFewerDigits = 0x803fe80eu;
inline constexpr std::uint32_t kFormatDoneCut = 0x803fe816u;
inline constexpr std::uint32_t kFormatBadHandle = 0x803fe801u;
inline constexpr std::uint32_t kFormatBadRequest = 0x803fe802u;
inline constexpr std::uint32_t kFormatNoRoom = 0x803fe803u;

struct FormatEngine;
struct FormatEngine {
  void* reserved0;
  void* reserved8;
  int (*release)(FormatEngine* self);                                    // +16
  int (*set_encoding)(FormatEngine* self, void* encoding_handle);        // +24: 0 accepted
  std::uint32_t (*transcoding)(FormatEngine* self, const void* handle);  // +32: kTranscode bits
  // Writes the value into out (at most out_size bytes, not terminated) and
  // its length into *out_length.
  std::uint32_t (*format)(FormatEngine* self, const void* handle, const FormatRequest* request, char* out,
                          std::int64_t out_size, std::int64_t* out_length);  // +40
};
static_assert(offsetof(FormatEngine, release) == 16);
static_assert(offsetof(FormatEngine, set_encoding) == 24);
static_assert(offsetof(FormatEngine, transcoding) == 32);
static_assert(offsetof(FormatEngine, format) == 40);

struct FormatExtension {
  void* reserved0;
  void* reserved8;
  int (*release)(FormatExtension* self);                  // +16
  FormatEngine* (*create_engine)(FormatExtension* self);  // +24
};
static_assert(offsetof(FormatExtension, release) == 16);
static_assert(offsetof(FormatExtension, create_engine) == 24);

}  // namespace nuv
