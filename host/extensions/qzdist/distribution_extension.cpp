#include "host/extensions/qzdist/distribution_extension.h"

#include "host/extensions/qzdist/bds_distribution.h"
#include "host/extensions/qzdist/rank_von_neumann_distribution.h"

namespace nuvhost::qzdist {

namespace {

// The Ng-Perron routines (ng_perron_distribution.h) are not in this host
// yet: their slots stay empty until they are.
constexpr nuv::NgPerronDistributionFn kNgPerronNotAvailable = nullptr;

const nuv::DistributionRoutineTable kRoutines = {
    kNgPerronNotAvailable,        // MZa
    kNgPerronNotAvailable,        // MSB
    kNgPerronNotAvailable,        // MZt
    kNgPerronNotAvailable,        // DF-GLS t
    kNgPerronNotAvailable,        // feasible point-optimal
    kNgPerronNotAvailable,        // MPT
    &BdsDistribution,             // BDS
    &RankVonNeumannDistribution,  // rank von Neumann
};

struct Extension {
  nuv::DistributionExtensionObject object;  // first: the module sees this
};

int ReleaseExtension(nuv::ExtensionObject* self) {
  delete reinterpret_cast<Extension*>(self);
  return 0;
}

}  // namespace

const nuv::DistributionRoutineTable& RoutineTable() { return kRoutines; }

nuv::ExtensionObject* MakeExtension() {
  auto* extension = new Extension{};
  extension->object.release = &ReleaseExtension;
  extension->object.routines = &kRoutines;
  return reinterpret_cast<nuv::ExtensionObject*>(&extension->object);
}

}  // namespace nuvhost::qzdist
