/*
 * Formats one number or text at a time into a caller's buffer through an already opened format
 * handle. The extension creates engines, and an engine refuses to format until an encoding has
 * been set on it. Formatting validates the request, delegates the conversion to the dataset format
 * services and then copies out the result with its length.
 */
#include "host/extensions/qzefmt/format_engine.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/datasets/format_services.h"

namespace nuvhost::qzefmt {

namespace {

struct Engine {
  nuv::FormatEngine object{};
  void* encoding = nullptr;
};
// Callers hold a pointer to object, and Of casts it back to the whole engine, which works only at
// offset 0.
static_assert(offsetof(Engine, object) == 0);

Engine* Of(nuv::FormatEngine* self) { return reinterpret_cast<Engine*>(self); }

int ReleaseEngine(nuv::FormatEngine* self) {
  delete Of(self);
  return 0;
}

// Stores the pointer without taking ownership. A null handle is refused and leaves the earlier one
// in place. The write takes no lock, so it belongs before threads start sharing the engine.
int SetEncoding(nuv::FormatEngine* self, void* encoding_handle) {
  if (encoding_handle == nullptr) return 1;
  Of(self)->encoding = encoding_handle;
  return 0;
}

// The session and the data are both UTF-8 in this host: nothing to
// transcode, whatever the handle.
std::uint32_t Transcoding(nuv::FormatEngine*, const void*) { return 0; }

std::uint32_t Format(nuv::FormatEngine* self, const void* handle, const nuv::FormatRequest* request,
                     char* out, std::int64_t out_size, std::int64_t* out_length) {
  // Clearing the length first means that every failing return below reports zero bytes.
  if (out_length != nullptr) *out_length = 0;
  if (handle == nullptr || Of(self)->encoding == nullptr) return nuv::kFormatBadHandle;
  // The null test on request precedes the reads of its fields and relies on short-circuit
  // evaluation. Null text is accepted when the length is zero or less, and is then formatted as
  // empty text.
  if (request == nullptr || out == nullptr || out_length == nullptr || request->width < 1 ||
      (request->kind != nuv::kFormatNumeric && request->kind != nuv::kFormatCharacter) ||
      (request->kind == nuv::kFormatCharacter && request->length > 0 && request->text == nullptr)) {
    return nuv::kFormatBadRequest;
  }
  // Room is judged by the requested width before any formatting. Width 8 with a 5-byte buffer
  // returns no room and writes nothing to the buffer.
  if (out_size < request->width) return nuv::kFormatNoRoom;
  const bool character = request->kind == nuv::kFormatCharacter;
  const std::string_view text = character && request->length > 0
                                    ? std::string_view(request->text,
                                                       static_cast<std::size_t>(request->length))
                                    : std::string_view();
  std::string formatted;
  // A failure in the format service is reported as a bad handle too, so that status does not
  // always mean a null pointer.
  if (!FormatByOpenHandle(handle, character, request->number, text, request->width, request->decimals,
                          &formatted)) {
    return nuv::kFormatBadHandle;
  }
  // The copy is clipped to the buffer in case the formatted text is longer than the requested
  // width. No terminator is added, so the caller must go by out_length.
  const std::size_t used = std::min(formatted.size(), static_cast<std::size_t>(out_size));
  std::memcpy(out, formatted.data(), used);
  *out_length = static_cast<std::int64_t>(used);
  return nuv::kFormatDone;
}

struct Extension {
  nuv::FormatExtension object{};
};

int ReleaseExtension(nuv::FormatExtension* self) {
  delete reinterpret_cast<Extension*>(self);
  return 0;
}

// The new engine has no encoding yet. The caller owns it and frees it through release.
nuv::FormatEngine* CreateEngine(nuv::FormatExtension*) {
  auto* engine = new Engine;
  engine->object.release = &ReleaseEngine;
  engine->object.set_encoding = &SetEncoding;
  engine->object.transcoding = &Transcoding;
  engine->object.format = &Format;
  return &engine->object;
}

}  // namespace

nuv::ExtensionObject* MakeExtension() {
  auto* extension = new Extension;
  extension->object.release = &ReleaseExtension;
  extension->object.create_engine = &CreateEngine;
  return reinterpret_cast<nuv::ExtensionObject*>(&extension->object);
}

}  // namespace nuvhost::qzefmt
