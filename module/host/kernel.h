/*
 * Declares the calls made through the kernel object and wraps further host services as inline
 * functions over CallHost. Each wrapper fills in the arguments this module keeps fixed, such as
 * nulls and zeros, and returns the service's result unchanged. Objects handed out here, such as
 * string pools and symbol tables, are plain void pointers, so the compiler cannot tell one kind
 * from another and the caller must keep them apart.
 */
#pragma once
// The kernel object's services and the small host tables around it.
#include <cstdint>
#include <string_view>

#include "module/host/call_layer.h"

namespace kestrel {

// Loads a host extension by name; null when the host has none of that name.
nuv::ExtensionObject* LoadHostExtension(std::string_view name);
// Reads a host value such as "host.cpucount"; 0 when read.
int ReadHostValue(std::string_view name, void* out, std::int64_t* size_in_out);

// The top bit is set, so this value is negative when held in an int. Compare it as unsigned, the
// type SendTaskRequest returns.
inline constexpr std::uint32_t kNoTaskAvailable = 0x803FC009u;
// When kNoTaskAvailable comes from the lookup, no request was sent; otherwise the result is the
// task's own answer, cast to unsigned.
std::uint32_t SendTaskRequest(void* target, int request_kind, void* message_area, void* status_area,
                              std::uint8_t flag, std::int64_t wait_time);
// Returns 0 when the kernel writes no value, which a caller cannot tell from a real 0, since the
// status of the call is dropped.
std::int32_t KernelValueByCode();

// Globals().host_data is read at the time of the call, so it must be set up before the first thunk
// is made.
inline int HostMakeThunk(nuv::ServiceRoutine routine, nuv::ServiceRoutine* out_thunk) {
  return CallHost<nuv::svc::MakeThunk>(routine, out_thunk, nullptr, Globals().host_data);
}
inline int HostRelease(void* thunk_or_object) { return CallHost<nuv::svc::Release>(thunk_or_object); }
inline int HostUpcase(const char* text, int length, char* out) {
  return CallHost<nuv::svc::Upcase>(text, length, out);
}
// One length covers both texts, so each must have that many characters; HostCompareCollated takes
// a length for each.
inline int HostCompareNames(const char* text, const char* other, int length) {
  return CallHost<nuv::svc::CompareNames>(text, other, length);
}
inline int HostCompareCollated(const char* text, int length, const char* other, int other_length, int flags) {
  return CallHost<nuv::svc::CompareCollated>(text, length, other, other_length, flags);
}
inline int HostParseNumber(const char* text, int length, int* used, double* value) {
  return CallHost<nuv::svc::ParseNumber>(text, length, 0, used, value);
}
inline void* HostSessionEncoding() { return CallHost<nuv::svc::SessionEncoding>(nullptr); }
inline int HostEventListInit(void* wait_list, void* entry) {
  return CallHost<nuv::svc::EventListInit>(wait_list, entry);
}
// Takes the wait list that HostEventListInit has set up, so that call must come first.
inline int HostEventWait(void* wait_list) { return CallHost<nuv::svc::EventWait>(nullptr, 1, 1, wait_list); }
inline void* HostTreeInsert(void* root, void* node, int key_length, void* context) {
  return CallHost<nuv::svc::TreeInsert>(root, node, key_length, context);
}
inline int HostTreePrepareWalk(void* root) { return CallHost<nuv::svc::TreePrepareWalk>(root); }
inline int HostSweep(double* packed, int pivot, int order, char* status, double* work, double tolerance) {
  return CallHost<nuv::svc::Sweep>(packed, pivot, order, status, work, tolerance);
}
// Gives the table pointer that HostSymbolNumber takes as its first argument.
inline void* HostSessionSymbolTable(void* session) { return CallHost<nuv::svc::SessionSymbolTable>(session); }
inline int HostSymbolNumber(void* table, const char* name, int length, double* out) {
  return CallHost<nuv::svc::SymbolNumber>(table, name, length, out);
}
inline double HostClock() { return CallHost<nuv::svc::Clock>(); }
inline int HostSortRun(nuv::SortRequest* request) { return CallHost<nuv::svc::SortRun>(request); }
// The pool returned here goes to the three calls below. Texts allocated from it must not be used
// once HostStringPoolDestroy has run.
inline void* HostStringPoolCreate(std::int64_t size) {
  return CallHost<nuv::svc::StringPoolCreate>(nullptr, size);
}
inline char* HostStringPoolAlloc(void* pool, std::int64_t length) {
  return CallHost<nuv::svc::StringPoolAlloc>(pool, length);
}
inline int HostStringPoolReset(void* pool) { return CallHost<nuv::svc::StringPoolReset>(pool, 0, 0); }
inline int HostStringPoolDestroy(void* pool) { return CallHost<nuv::svc::StringPoolDestroy>(pool); }

}  // namespace kestrel
