#include "host/core/host_instance.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>

#include "host/core/catalogue.h"
#include "host/core/kernel_services.h"
#include "host/core/listing.h"
#include "host/core/service_families.h"
#include "host/core/step_exit.h"
#include "host/core/step_failure_cause.h"

namespace nuvhost {

void ResetStepStatus();  // step_services.cpp

namespace {

constexpr std::int32_t kWideVectorFeature = 0x20;

std::int32_t DetectCpuFeatures() {
  std::int32_t features = 0;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) features |= kWideVectorFeature;
#endif
  return features;
}

void InstallAllServices(ServiceRegistry& registry) {
  InstallMemoryServices(registry);
  InstallStepServices(registry);
  InstallKernelServices(registry);
  InstallDataSetServices(registry);
  InstallOutputServices(registry);
  InstallParserServices(registry);
  InstallKernelSupportServices(registry);
  InstallFormatServices(registry);
  InstallTreeServices(registry);
}

}  // namespace

std::optional<ModuleEntryPoints> LoadModuleImage(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error != nullptr) *error = dlerror();
    return std::nullopt;
  }
  ModuleEntryPoints entry;
  entry.library = library;
  entry.mcn_main = reinterpret_cast<nuv::McnMainFn>(dlsym(library, "mcn_main"));
  entry.version_hook = reinterpret_cast<nuv::VersionHookFn>(dlsym(library, "qzvercn1"));
  if (entry.mcn_main == nullptr || entry.version_hook == nullptr) {
    if (error != nullptr) *error = "the library does not export mcn_main and qzvercn1";
    dlclose(library);
    return std::nullopt;
  }
  return entry;
}

HostInstance::HostInstance(Session& session, ModuleEntryPoints entry) : session_(session), entry_(entry) {
  InstallAllServices(registry_);
  BuildHostObject();
  image_ = entry_.mcn_main(&host_, this);
}

HostInstance::~HostInstance() {
  if (entry_.library != nullptr) dlclose(entry_.library);
}

void HostInstance::BuildHostObject() {
  for (int c = 0; c < 256; ++c) {
    upcase_[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::toupper(c));
    std::uint8_t cls = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      cls |= nuv::kCharClassBlank;
    // Name characters: letters, digits and underscore.
    if (std::isalnum(c) || c == '_') cls |= 0x07;
    char_class_[static_cast<std::size_t>(c)] = cls;
  }
  cpu_features_ = DetectCpuFeatures();
  cpu_record_.features = &cpu_features_;
  link_.context_record = &context_record_;
  context_record_.title_record = title_record_.data();
  task_.current = reinterpret_cast<void*>(std::uintptr_t{1});
  task_.link = &link_;
  task_.session = &session_;

  host_.service_root = registry_.Root();
  host_.usage_flags = usage_.data();
  host_.task = &task_;
  host_.default_pool = default_pool_.host_pool();
  host_.upcase_table = upcase_.data();
  host_.char_class_table = char_class_.data();
  host_.national_language = &national_language_;
  host_.second_pool = second_pool_.host_pool();
  host_.current_task = nullptr;
  host_.cpu_record = &cpu_record_;
  host_.kernel = KernelObject();
}

const nuv::ExtensionDescriptor* HostInstance::descriptor() const {
  if (image_ == nullptr || image_->extensions == nullptr) return nullptr;
  return image_->extensions[0];
}

int HostInstance::RunStep(const std::string& procedure) {
  session_.BeginStep(procedure);
  Session::SetCurrent(&session_);
  ResetStepStatus();
  TakeStepFailureCause();
  // The service root may have grown since the module last looked.
  host_.service_root = registry_.Root();
  context_record_.procedure_context = nullptr;

  int completion = 0;
  const nuv::ExtensionDescriptor* entry = descriptor();
  if (entry == nullptr || entry->handler == nullptr) {
    session_.Log(LogLevel::Error, "The module offers no procedure handler.");
    completion = nuv::completion::kInternalCheck;
  } else {
    try {
      completion = entry->handler();
    } catch (const StepExit& exit) {
      completion = exit.code;
    } catch (const std::bad_alloc&) {
      // Memory ran out (a limit such as ulimit -v, or the machine's): that
      // is the out-of-memory code, not a failed internal check.
      session_.Log(LogLevel::Error, "The step ran out of memory; it was stopped.");
      completion = nuv::completion::kOutOfMemory;
    } catch (const std::exception& fault) {
      session_.Log(LogLevel::Error, std::string("The step was stopped by a ") + fault.what() + ".");
      completion = nuv::completion::kInternalCheck;
    }
  }
  // What the host says while it closes the step belongs to no BY group.
  session_.SetLogByGroup({});
  // Output data sets of a step that ended cleanly (or with warnings) are
  // completed; those of a failed step are discarded. Whatever else the step
  // still holds is released, however it ended.
  FinishStepDataSets(/*keep_outputs=*/completion >= 0 && completion <= nuv::completion::kWarning);
  session_.RunStepCleanup();
  StepPools().DestroyAll();
  Listing().Flush();
  std::ostringstream note;
  // A step whose log holds a free-text ERROR line did not succeed, whatever
  // its handler answered (the host's own services report some failures only
  // in the log).
  if (completion >= 0 && completion <= nuv::completion::kWarning && StepLoggedError()) {
    completion = nuv::completion::kFailed;
  }
  // A failure whose cause the host noted (memory running out, a data set's
  // file that could not be written) ends with that cause's code, whatever
  // the module made of it.
  if (completion < 0 || completion > nuv::completion::kWarning) {
    switch (TakeStepFailureCause()) {
      case StepFailureCause::kOutOfMemory:
        completion = nuv::completion::kOutOfMemory;
        break;
      case StepFailureCause::kHostOperation:
        completion = nuv::completion::kHostOperation;
        break;
      case StepFailureCause::kNone:
        break;
    }
  }
  note << "PROCEDURE " << ToUpper(procedure) << " ended with completion code " << completion << ".";
  const LogLevel level = completion == 0                                             ? LogLevel::Note
                         : completion > 0 && completion <= nuv::completion::kWarning ? LogLevel::Warning
                                                                                     : LogLevel::Error;
  session_.Log(level, note.str());
  session_.EndStep(completion);
  return completion;
}

bool HostInstance::StepLoggedError() const {
  const StepRecord* step = session_.current_step();
  if (step == nullptr) return false;
  return std::any_of(step->log.begin(), step->log.end(), &EndsStepFailed);
}

std::string HostInstance::VersionReport() const {
  std::uint64_t words[27] = {};
  entry_.version_hook(words);
  auto text = [&words](int i) {
    const char* p = reinterpret_cast<const char*>(words[i]);
    return p != nullptr ? std::string(p) : std::string();
  };
  std::ostringstream out;
  out << "nuvkestr release " << text(7) << " (" << text(0) << ")\n";
  out << "build " << text(1) << ", time stamp " << words[3] << "\n";
  out << text(8) << "\n" << text(9) << "\n";
  return out.str();
}

}  // namespace nuvhost
