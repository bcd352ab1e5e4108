#pragma once
// The one way the module reaches the host: a call through the host object's
// service root, table T, entry S. Each stub marks table T as used and passes
// the caller's arguments straight through; it checks nothing.
#include <utility>

#include "interface/service_slots.h"
#include "module/host/module_globals.h"

namespace kestrel {

template <typename Slot, typename... Args>
inline auto CallHost(Args&&... args) {
  nuv::HostObject* host = Host();
  host->usage_flags[Slot::kTable] = 1;
  auto routine = reinterpret_cast<typename Slot::Fn>(host->service_root[Slot::kTable][Slot::kEntry]);
  return routine(std::forward<Args>(args)...);
}

}  // namespace kestrel
