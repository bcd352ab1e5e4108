#pragma once
// Shared set-up of the data-set service tests: a temporary WORK directory, a
// session with a step, and a host object whose service tables hold the
// data-set services, installed where the module's call stubs look for it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/service_families.h"
#include "host/core/service_registry.h"
#include "host/core/session.h"
#include "interface/host_object.h"
#include "module/host/module_globals.h"

namespace nuvhost::testing {

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuv-datasets-XXXXXX").string();
    path_ = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> DirectoryEntries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A session whose WORK library is a fresh directory, with one step begun,
// and the module's host object pointing at the data-set services.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session::SetCurrent(&session_);
    session_.SetLibrary("WORK", work_.path().string());
    session_.BeginStep("KESTREL");
    InstallDataSetServices(registry_);
    host_.service_root = registry_.Root();
    host_.usage_flags = usage_flags_.data();
    saved_host_ = kestrel::Globals().host;
    kestrel::Globals().host = &host_;
  }
  void TearDown() override {
    session_.RunStepCleanup();
    session_.EndStep(0);
    kestrel::Globals().host = saved_host_;
    Session::SetCurrent(nullptr);
  }

  std::filesystem::path Work(const std::string& file) const { return work_.path() / file; }

  // True when some log line of the step has the level and holds every chunk.
  bool Logged(LogLevel level, std::initializer_list<std::string> chunks) const {
    for (const auto& step : session_.steps()) {
      for (const LogEntry& entry : step->log) {
        if (entry.level != level) continue;
        bool all = true;
        for (const std::string& chunk : chunks) all = all && entry.text.find(chunk) != std::string::npos;
        if (all) return true;
      }
    }
    return false;
  }

  TempDirectory work_;
  Session session_;
  ServiceRegistry registry_;
  nuv::HostObject host_{};
  std::array<std::uint8_t, nuv::kServiceTableCount> usage_flags_{};
  nuv::HostObject* saved_host_ = nullptr;
};

}  // namespace nuvhost::testing
