#pragma once
// The host process's view of the loaded module: the host object it hands to
// mcn_main, and the runner that calls the procedure handler once per step.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/core/memory_services.h"
#include "host/core/service_registry.h"
#include "host/core/session.h"
#include "interface/completion_code.h"
#include "interface/image_information.h"

namespace nuvhost {

struct ModuleEntryPoints {
  nuv::McnMainFn mcn_main = nullptr;
  nuv::VersionHookFn version_hook = nullptr;
  void* library = nullptr;  // dlopen handle, when loaded from a file
};

// Loads the module image; on failure returns nullopt and says why.
std::optional<ModuleEntryPoints> LoadModuleImage(const std::string& path, std::string* error);

class HostInstance {
 public:
  HostInstance(Session& session, ModuleEntryPoints entry);
  ~HostInstance();
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  // Calls the procedure handler for one step; returns its completion code.
  int RunStep(const std::string& procedure);

  const nuv::ImageInformation* image() const { return image_; }
  const nuv::ExtensionDescriptor* descriptor() const;
  nuv::HostObject* host_object() { return &host_; }
  ServiceRegistry& registry() { return registry_; }
  const std::array<std::uint8_t, nuv::kServiceTableCount>& usage() const { return usage_; }
  // The release and build stamps, read through the module's version hook.
  std::string VersionReport() const;

 private:
  void BuildHostObject();
  // A free-text ERROR line (not a catalogue message) was written to the log
  // of the step now running.
  bool StepLoggedError() const;

  Session& session_;
  ModuleEntryPoints entry_;
  ServiceRegistry registry_;
  nuv::HostObject host_{};
  nuv::TaskRecord task_{};
  nuv::StepLinkRecord link_{};
  nuv::StepContextRecord context_record_{};
  // The step's title record, which the module's message routines reach
  // through the step context record.
  alignas(16) std::array<std::uint8_t, 64> title_record_{};
  nuv::NationalLanguageRecord national_language_{};
  nuv::CpuFeatureRecord cpu_record_{};
  std::int32_t cpu_features_ = 0;
  std::array<std::uint8_t, 256> upcase_{};
  std::array<std::uint8_t, 256> char_class_{};
  std::array<std::uint8_t, nuv::kServiceTableCount> usage_{};
  MemoryPool default_pool_{"default"};
  MemoryPool second_pool_{"design"};
  const nuv::ImageInformation* image_ = nullptr;
};

}  // namespace nuvhost
