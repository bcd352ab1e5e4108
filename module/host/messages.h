/*
 * Wraps the host's message, log, listing, option and text services as inline functions that each
 * make one CallHost and return its result. A catalogue message is named by its group and number,
 * while the printf-like calls bring their own format. Arguments after these are forwarded with the
 * types the caller gave them, and nothing here checks them against the text. Many of the fixed
 * nulls and zeros are filled in here so that callers pass only what varies.
 */
#pragma once
// Catalogue messages, the log, the listing and the procedure output, system
// options and text formatting. Message arguments follow the catalogue text:
// ints as int, texts as (int length, const char* text), doubles as double.
#include <cstdint>

#include "interface/listing.h"
#include "module/host/call_layer.h"

namespace kestrel {

// Catalogue groups.
namespace msg {
// A group and a number together select one text: the out of memory message 328/2006 is number 2006
// of this group.
inline constexpr int kProcedure = 328;
inline constexpr int kOptimizer = 549;
inline constexpr int kDesign = 172;
inline constexpr int kEffects = 174;
inline constexpr int kGraphs = 235;
inline constexpr int kGraphsExtra = 496;
inline constexpr int kEngineBridge = 688;
inline constexpr int kRestrictions = 720;
inline constexpr int kThunks = 129;
// Zero is a real group, so a group of 0 cannot serve as a sign that there is no message.
inline constexpr int kTitles = 0;
}  // namespace msg

// Args keeps the type of each argument, so a double must be written 2.0 and not 2, and a text
// takes two arguments, as in 5, "MODEL". A mismatch with the catalogue text still compiles.
template <typename... Args>
inline int HostMessage(int group, int number, Args... args) {
  return CallHost<nuv::svc::Message>(group, number, args...);
}
template <typename... Args>
inline int HostMessageSecondary(int group, int number, Args... args) {
  return CallHost<nuv::svc::MessageSecondary>(group, number, args...);
}
// size is the room in the caller's buffer, given ahead of the group and number.
template <typename... Args>
inline int HostMessageToBuffer(char* buffer, int size, int group, int number, Args... args) {
  return CallHost<nuv::svc::MessageToBuffer>(buffer, size, group, number, args...);
}
// Sets *text to point at the message text instead of copying it, so the caller provides no buffer,
// and gives its length in *length.
inline int HostMessageText(int group, int number, const char** text, int* length) {
  return CallHost<nuv::svc::MessageText>(group, number, text, length);
}
// The format and the arguments must agree in count and type at the call; the same holds for the
// other wrappers here that take a format.
template <typename... Args>
inline int HostLogPrintf(const char* format, Args... args) {
  return CallHost<nuv::svc::LogPrintf>(format, args...);
}
template <typename... Args>
inline int HostLogDiagnostic(const char* format, Args... args) {
  return CallHost<nuv::svc::LogDiagnostic>(format, args...);
}
template <typename... Args>
inline int HostInternalError(const char* format, Args... args) {
  return CallHost<nuv::svc::InternalError>(format, args...);
}
template <typename... Args>
inline int HostFormatToBuffer(char* buffer, int size, const char* format, Args... args) {
  return CallHost<nuv::svc::FormatToBuffer>(buffer, size, format, args...);
}
inline int HostNumberedName(int kind, const char* prefix, int prefix_length, int number, char* out,
                            int width) {
  return CallHost<nuv::svc::NumberedName>(kind, prefix, prefix_length, number, 0, out, width);
}
// The caller supplies the field, which needs room for at least width characters.
inline int HostIntegerToText(std::int64_t value, int width, char* field) {
  return CallHost<nuv::svc::IntegerToText>(value, width, field);
}
inline int HostDoubleToText(double value, int width, int decimals, char* buffer) {
  return CallHost<nuv::svc::DoubleToText>(value, width, decimals, buffer);
}
// name is not const, so it must be writable storage; a string literal does not compile here.
inline int HostCheckName(char* name, int length) {
  return CallHost<nuv::svc::CheckName>(nullptr, name, length);
}
// Returns the value as a text pointer, while HostOptionValueEx and HostNumericOption write it to
// out and return an int. No length goes along with name, so the name must mark its own end.
inline const char* HostOptionValue(const char* name, void* out_area = nullptr) {
  return CallHost<nuv::svc::OptionValue>(name, out_area);
}
inline int HostOptionValueEx(const char* name, std::int64_t length_or_number, char* out, int* length,
                             void* session) {
  return CallHost<nuv::svc::OptionValueEx>(name, length_or_number, 0, 0, 0, out, length, 0, session);
}
inline int HostNumericOption(const char* name, int length, double* out) {
  return CallHost<nuv::svc::NumericOption>(name, length, 0, 0, 0, out, 0, 0);
}
inline int HostStepAttach(void* session) { return CallHost<nuv::svc::StepAttach>(session); }
// This and the next two return untyped pointers, so the caller must cast each to the layout of the
// record it asked for.
inline void* HostStepRecordA() { return CallHost<nuv::svc::StepRecordA>(nullptr); }
inline void* HostStepRecordB() { return CallHost<nuv::svc::StepRecordB>(nullptr); }
inline void* HostStepRecordC() { return CallHost<nuv::svc::StepRecordC>(nullptr); }
inline void* HostListingState(void* session = nullptr, void** out_slot = nullptr) {
  return CallHost<nuv::svc::ListingState>(session, out_slot);
}
inline int HostPutSetMode(int mode) { return CallHost<nuv::svc::PutSetMode>(nullptr, mode); }
// The length goes along with the pointer, so a part of a longer buffer can be written without
// copying it first.
inline int HostPutText(const char* text, int length, int column = 0) {
  return CallHost<nuv::svc::PutText>(nullptr, text, length, column);
}
inline int HostPutLineEnd(int count = 0) { return CallHost<nuv::svc::PutLineEnd>(nullptr, count); }
template <typename... Args>
inline int HostListingPrintf(const char* format, Args... args) {
  return CallHost<nuv::svc::ListingPrintf>(format, args...);
}
inline int HostListingSkipLines(int lines) { return CallHost<nuv::svc::ListingSkipLines>(lines); }
inline int HostListingNewPage() { return CallHost<nuv::svc::ListingNewPage>(nullptr); }

using nuv::ListingStateRecord;

}  // namespace kestrel
