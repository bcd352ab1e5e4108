// The module's entry points: mcn_main, which the host calls once after
// loading, and the version hook qzvercn1. Both are exported with C linkage;
// the image information block leads the host to the procedure handler.
#include <cstdint>
#include <cstring>

#include "interface/image_information.h"
#include "module/build_stamp.h"
#include "module/host/module_globals.h"
#include "procedure/handler.h"

namespace kestrel {
namespace {

// Each stamp field is a key, "=", then blanks up to 65 characters, left open
// for a later patch step.
#define KESTREL_PATCH_STAMP "PATCH=                                                           "
#define KESTREL_IMAGE_STAMP "IMAGE=                                                           "
constexpr char kPatchStamp[] = KESTREL_PATCH_STAMP;
constexpr char kImageStamp[] = KESTREL_IMAGE_STAMP;
static_assert(sizeof(kPatchStamp) == 66 && sizeof(kImageStamp) == 66);

// The notice line is followed in the module's text data by the two stamp
// fields.
struct NoticeText {
  char line[64];
  char patch[66];
  char image[66];
};
constexpr NoticeText kNotice = {"nuvkestr: KESTREL and MERLIN procedures", KESTREL_PATCH_STAMP,
                                KESTREL_IMAGE_STAMP};

const nuv::ExtensionDescriptor kDescriptor = {
    0, 0xFFFF, 1024, 1024, {'n', 'u', 'v', 'k', 'e', 's', 't', 'r'}, 0, &RunProcedure};

template <std::size_t N, std::size_t M>
constexpr void CopyText(char (&field)[N], const char (&text)[M]) {
  static_assert(M <= N);
  for (std::size_t i = 0; i < M; ++i) field[i] = text[i];
}

nuv::ImageInformation MakeImageInformation() {
  nuv::ImageInformation info{};
  CopyText(info.magic_text, nuv::kImageMagicText);
  info.magic_number = nuv::kImageMagicNumber;
  info.eight = 8;
  CopyText(info.short_release, kShortRelease);
  CopyText(info.long_release, kLongRelease);
  std::memcpy(info.build_date, kBuildDate, sizeof kBuildDate);
  info.notice = kNotice.line;
  CopyText(info.list_version, "001");
  info.extension_list[0] = &kDescriptor;
  info.extension_list[1] = nullptr;
  const void* words[nuv::kVersionStampWords] = {
      kLongRelease,  kBuildIdentifier,
      kBuildPath,    reinterpret_cast<const void*>(static_cast<std::uintptr_t>(kBuildEpochSeconds)),
      "nuvkestr",    "version",
      "::",          kShortRelease,
      kNotice.patch, kNotice.image,
      kPlatformCode, kBuildDate,
      kBuildTime,    "KESTREL",
      "MERLIN",      "C++20",
      kNotice.line,  nullptr,
      nullptr,       nullptr,
      nullptr,       nullptr,
      nullptr,       nullptr,
      nullptr};
  std::memcpy(info.stamps.words, words, sizeof words);
  info.trailing_word = 0;
  return info;
}

// The block lives in the module's data for the whole process; its list
// pointer must point into the block itself.
nuv::ImageInformation& ImageBlock() {
  static nuv::ImageInformation info = [] {
    nuv::ImageInformation made = MakeImageInformation();
    return made;
  }();
  info.extensions = info.extension_list;
  return info;
}

void StoreHostCpuFeatures(nuv::HostObject* host) {
  Globals().cpu_features = 0;
  if (host->cpu_record != nullptr && host->cpu_record->features != nullptr) {
    Globals().cpu_features = *host->cpu_record->features;
  }
}

}  // namespace

const nuv::ImageInformation* ImageInformationBlock() { return &ImageBlock(); }

}  // namespace kestrel

extern "C" {

__attribute__((visibility("default"))) const nuv::ImageInformation* mcn_main(nuv::HostObject* host,
                                                                             void* host_data) {
  kestrel::ModuleGlobals& globals = kestrel::Globals();
  globals.host = host;
  globals.host_data = host_data;
  kestrel::StoreHostCpuFeatures(host);
  globals.kernel = host->kernel;
  return kestrel::ImageInformationBlock();
}

__attribute__((visibility("default"))) std::int64_t qzvercn1(void* buffer) {
  const nuv::ImageInformation* info = kestrel::ImageInformationBlock();
  std::memcpy(buffer, info->stamps.words, sizeof info->stamps.words);
  std::memcpy(static_cast<char*>(buffer) + sizeof info->stamps.words, &info->trailing_word,
              sizeof info->trailing_word);
  return 0;
}

}  // extern "C"
