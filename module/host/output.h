#pragma once
// Output delivery: the session, text values, method calls on output objects.
#include <cstdint>
#include <span>
#include <string_view>

#include "interface/output_delivery.h"
#include "module/host/call_layer.h"

namespace kestrel {

inline int HostOutputOpen(void** out_session, void* session, nuv::TaskRecord* task) {
  return CallHost<nuv::svc::OutputOpen>(out_session, session, task);
}
inline void* HostOutputText(const char* text, std::int64_t length = -1) {
  return CallHost<nuv::svc::OutputText>(text, length);
}
// The text of a view, which need not end in a zero byte.
inline void* HostOutputText(std::string_view text) {
  return HostOutputText(text.data(), static_cast<std::int64_t>(text.size()));
}
inline void* HostOutputTextFromMessage(int group, int number) {
  return CallHost<nuv::svc::OutputTextFromMessage>(group, number);
}
template <typename... Args>
inline void* HostOutputTextFromMessageArgs(int group, int number, Args... args) {
  return CallHost<nuv::svc::OutputTextFromMessageArgs>(group, number, args...);
}
template <typename... Args>
inline void* HostOutputTextPrintf(const char* format, Args... args) {
  return CallHost<nuv::svc::OutputTextPrintf>(format, args...);
}

// Finds the method in the object's table (or the given one), then in its
// parents; 0x80008001 when no table holds it.
std::int32_t CallObjectMethod(void* object, const nuv::ObjectMethodTable* table, int method,
                              std::int64_t count, nuv::OutputAttribute* attributes);
// Releases an output object through its table's fixed release operation.
std::int32_t ReleaseOutputObject(void* object);
// Reports a failed output call; a "not shown" status lets the step go on
// (returns 0x1F800), any other ends the step with 120. Not [[nodiscard]]:
// when it returns at all it returns that one value, so a caller that only
// wants the report has nothing to look at.
std::int32_t ReportOutputError(std::int32_t status);

// Small builders for attribute items.
inline nuv::OutputAttribute TextAttribute(std::uint16_t key, std::string_view text) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::Text);
  a.packed.text_length = static_cast<std::uint16_t>(text.size());
  a.text = text.data();
  return a;
}
inline nuv::OutputAttribute IntAttribute(std::uint16_t key, std::int32_t value) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::Int);
  a.int_value = value;
  return a;
}
inline nuv::OutputAttribute IntAt12Attribute(std::uint16_t key, std::int32_t value) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::IntAt12);
  a.packed.int_at12 = value;
  return a;
}
inline nuv::OutputAttribute DoubleAttribute(std::uint16_t key, double value) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::Double);
  a.double_value = value;
  return a;
}
inline nuv::OutputAttribute ObjectOutAttribute(std::uint16_t key) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::ObjectOut);
  return a;
}
inline nuv::OutputAttribute ObjectAttribute(std::uint16_t key, void* object) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::ObjectOut);
  a.object = object;
  return a;
}
inline nuv::OutputAttribute TextValueAttribute(std::uint16_t key, void* text_value) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::TextValue);
  a.object = text_value;
  return a;
}

}  // namespace kestrel
