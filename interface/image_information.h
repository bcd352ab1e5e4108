#pragma once
// The blocks through which the host finds the module's procedure handler and
// its build stamps. Wire layouts, little-endian, fixed to the byte.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

using ProcedureHandlerFn = int (*)();

struct ExtensionDescriptor {
  std::uint16_t zero;             // +0
  std::uint16_t all_ones;         // +2: 0xFFFF
  std::uint32_t size_a;           // +4: 1024
  std::uint32_t size_b;           // +8: 1024
  char module_name[8];            // +12: "nuvkestr", not terminated in the field
  std::uint32_t name_terminator;  // +20: zero
  ProcedureHandlerFn handler;     // +24
};
static_assert(sizeof(ExtensionDescriptor) == 32);
static_assert(offsetof(ExtensionDescriptor, module_name) == 12);
static_assert(offsetof(ExtensionDescriptor, name_terminator) == 20);
static_assert(offsetof(ExtensionDescriptor, handler) == 24);

inline constexpr int kVersionStampWords = 25;
struct VersionStampBlock {
  const void* words[kVersionStampWords];  // texts, a build time (word 3), zeros (17..24)
};
static_assert(sizeof(VersionStampBlock) == 200);

inline constexpr std::uint32_t kImageMagicNumber = 0xB0BDEBEDu;
inline constexpr char kImageMagicText[] = "NUV_Image_Information=";

struct ImageInformation {
  char magic_text[24];                           // +0
  std::uint32_t magic_number;                    // +24
  std::uint32_t eight;                           // +28
  char short_release[6];                         // +32
  char long_release[20];                         // +38
  char build_date[30];                           // +58
  const ExtensionDescriptor* const* extensions;  // +88: points at extension_list
  const char* notice;                            // +96
  char list_version[8];                          // +104: "001"
  const ExtensionDescriptor* extension_list[2];  // +112: one descriptor, then null
  VersionStampBlock stamps;                      // +128
  std::uint64_t trailing_word;                   // +328: zero
};
static_assert(sizeof(ImageInformation) == 336);
static_assert(offsetof(ImageInformation, magic_number) == 24);
static_assert(offsetof(ImageInformation, eight) == 28);
static_assert(offsetof(ImageInformation, short_release) == 32);
static_assert(offsetof(ImageInformation, long_release) == 38);
static_assert(offsetof(ImageInformation, build_date) == 58);
static_assert(offsetof(ImageInformation, extensions) == 88);
static_assert(offsetof(ImageInformation, notice) == 96);
static_assert(offsetof(ImageInformation, list_version) == 104);
static_assert(offsetof(ImageInformation, extension_list) == 112);
static_assert(offsetof(ImageInformation, stamps) == 128);
static_assert(offsetof(ImageInformation, trailing_word) == 328);

// The version hook fills 26 words: the stamp block and the trailing word.
inline constexpr std::size_t kVersionHookBytes = 208;

extern "C" {
using McnMainFn = const ImageInformation* (*)(HostObject* host, void* host_data);
using VersionHookFn = std::int64_t (*)(void* buffer);
}

}  // namespace nuv
