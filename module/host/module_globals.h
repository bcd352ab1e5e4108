#pragma once
// The four values the module keeps for its whole life, written once by
// mcn_main and read by every host call.
#include <cstdint>

#include "interface/host_object.h"

namespace kestrel {

struct ModuleGlobals {
  nuv::HostObject* host = nullptr;
  void* host_data = nullptr;
  std::int32_t cpu_features = 0;
  nuv::HostKernelObject* kernel = nullptr;
};

ModuleGlobals& Globals();

inline nuv::HostObject* Host() { return Globals().host; }
inline nuv::HostKernelObject* Kernel() { return Globals().kernel; }
inline std::int32_t HostCpuFeatures() { return Globals().cpu_features; }

// Bit of the host's CPU-feature word that selects the 4-wide vector paths.
inline constexpr std::int32_t kCpuFeatureWideVectors = 0x20;

// The task record that is current for this step (the host object's +448, or
// the one the step's task record names).
nuv::TaskRecord* CurrentTaskRecord();
// The session handle of the current task record.
void* CurrentSession();

}  // namespace kestrel
