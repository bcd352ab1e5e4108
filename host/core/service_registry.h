#pragma once
// The host's service tables: table T, entry S holds the routine the module
// reaches through the host object's service root.
#include <array>
#include <vector>

#include "interface/service_slots.h"

namespace nuvhost {

class ServiceRegistry {
 public:
  ServiceRegistry();

  template <typename Slot>
  void Install(typename Slot::Fn routine) {
    Set(Slot::kTable, Slot::kEntry, reinterpret_cast<nuv::ServiceRoutine>(routine));
  }
  void Set(int table, int entry, nuv::ServiceRoutine routine);

  // The root array the host object points at; valid until the next Set.
  nuv::ServiceRoutine* const* Root() const { return root_.data(); }
  bool IsInstalled(int table, int entry) const;

 private:
  std::array<std::vector<nuv::ServiceRoutine>, nuv::kServiceTableCount> tables_;
  std::array<nuv::ServiceRoutine*, nuv::kServiceTableCount> root_{};
};

}  // namespace nuvhost
