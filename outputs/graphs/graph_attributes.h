#pragma once
// Attribute items of the graph methods that the common builders of
// module/host/output.h do not make: lists of handles, addresses that
// receive a handle, and the keys of the graph methods.
#include <cstdint>

#include "module/host/output.h"

namespace kestrel::graph_attr {

namespace type {
inline constexpr std::uint16_t kHandleList = 27;        // count at byte 10, array at byte 16
inline constexpr std::uint16_t kHandleOutAddress = 67;  // the method stores a handle there
}  // namespace type

namespace key {
inline constexpr std::uint16_t kWhere = 105;
inline constexpr std::uint16_t kRole = 138;
inline constexpr std::uint16_t kFormat = 340;
inline constexpr std::uint16_t kVariable = 348;
inline constexpr std::uint16_t kLibrary = 319;
inline constexpr std::uint16_t kMember = 320;
inline constexpr std::uint16_t kViewOut = 321;
inline constexpr std::uint16_t kDataView = 307;
inline constexpr std::uint16_t kSecondLabel = 310;
inline constexpr std::uint16_t kVariableName = 311;
inline constexpr std::uint16_t kVariableValue = 287;
inline constexpr std::uint16_t kTemporary = 2640;
inline constexpr std::uint16_t kDataHandleOut = 784;
inline constexpr std::uint16_t kDataHandles = 2829;
}  // namespace key

namespace method {
inline constexpr int kDataView = 708;
inline constexpr int kGraph = 2826;
inline constexpr int kMember = 318;
inline constexpr int kVariableRole = 346;
inline constexpr int kComplete = 323;
}  // namespace method

inline nuv::OutputAttribute HandleList(std::uint16_t key, void* const* handles, std::uint16_t count) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = type::kHandleList;
  a.packed.text_length = count;
  a.text = reinterpret_cast<const char*>(handles);
  return a;
}

inline nuv::OutputAttribute HandleOutAddress(std::uint16_t key, void** address) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = type::kHandleOutAddress;
  a.object = address;
  return a;
}

inline nuv::OutputAttribute PointerOut(std::uint16_t key) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = static_cast<std::uint16_t>(nuv::AttributeType::Pointer);
  return a;
}

inline nuv::OutputAttribute PointerGiven(std::uint16_t key, void* object) {
  nuv::OutputAttribute a = PointerOut(key);
  a.object = object;
  return a;
}

}  // namespace kestrel::graph_attr
