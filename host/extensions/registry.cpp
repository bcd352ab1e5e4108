#include "host/extensions/registry.h"

#include "host/datasets/value_text.h"
#include "host/extensions/iers/ers_extension.h"
#include "host/extensions/ikpss/kpss_extension.h"
#include "host/extensions/nuvnlobr/engine_bridge.h"
#include "host/extensions/qzdist/distribution_extension.h"
#include "host/extensions/qzeaa/text_maps.h"
#include "host/extensions/qzeavl/trees.h"
#include "host/extensions/qzefmt/format_engine.h"
#include "host/extensions/qzehccme/covariance_extension.h"
#include "host/extensions/qzepdl/worker_pool.h"
#include "host/extensions/qzescbp/scbp_extension.h"

namespace nuvhost {

namespace {

struct ExtensionEntry {
  std::string_view name;
  ExtensionFactory make;
};

// Extensions this host provides. An extension is added here when it is built.
constexpr ExtensionEntry kExtensions[] = {
    {"qzepdl", &qzepdl::MakeExtension},   {"qzeavl", &qzeavl::MakeExtension},
    {"qzeaa", &qzeaa::MakeExtension},     {"qzehccme", &qzehccme::MakeExtension},
    {"qzescbp", &qzescbp::MakeExtension}, {"qzdist", &qzdist::MakeExtension},
    {"iers", &iers::MakeExtension},       {"ikpss", &ikpss::MakeExtension},
    {"qzefmt", &qzefmt::MakeExtension},
};

// Host modules: a name and the module's entry routine. The handle given out
// is the address of the entry in this table.
struct HostModule {
  std::string_view name;
  nuv::ServiceRoutine entry;
};

// Not const: a test may put an entry routine of its own in place of one
// (ReplaceHostModuleEntry).
HostModule kHostModules[] = {
    {"nuvnlobr", reinterpret_cast<nuv::ServiceRoutine>(&nuvnlobr::Enter)},
};

}  // namespace

nuv::ExtensionObject* LoadExtension(std::string_view name) {
  for (const ExtensionEntry& entry : kExtensions) {
    if (entry.make != nullptr && SameName(entry.name, name)) return entry.make();
  }
  return nullptr;
}

nuv::Handle LoadHostModule(std::string_view name) {
  for (const HostModule& module : kHostModules) {
    if (SameName(module.name, name)) return const_cast<HostModule*>(&module);
  }
  return nullptr;
}

nuv::ServiceRoutine ReplaceHostModuleEntry(std::string_view name, nuv::ServiceRoutine entry) {
  for (HostModule& module : kHostModules) {
    if (!SameName(module.name, name)) continue;
    const nuv::ServiceRoutine replaced = module.entry;
    module.entry = entry;
    return replaced;
  }
  return nullptr;
}

nuv::ServiceRoutine HostModuleEntry(nuv::Handle module) {
  return module != nullptr ? static_cast<const HostModule*>(module)->entry : nullptr;
}

}  // namespace nuvhost
