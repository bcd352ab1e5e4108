/*
 * Puts the routines into one constant table and hands out heap objects that point to it. Each
 * object carries its own release function, so whoever holds it can end it without knowing its
 * concrete type.
 */
#include "host/extensions/qzdist/distribution_extension.h"

#include "host/extensions/qzdist/bds_distribution.h"
#include "host/extensions/qzdist/ng_perron_distribution.h"
#include "host/extensions/qzdist/rank_von_neumann_distribution.h"

namespace nuvhost::qzdist {

namespace {

// Callers find a routine by its position, so the order here must follow the interface's slots.
const nuv::DistributionRoutineTable kRoutines = {
    &NgPerronMzaPValue,           // MZa
    &NgPerronMsbPValue,           // MSB
    &NgPerronMztPValue,           // MZt
    &NgPerronDfGlsPValue,         // DF-GLS t
    &NgPerronPointOptimalPValue,  // feasible point-optimal
    &NgPerronMptPValue,           // MPT
    &BdsDistribution,             // BDS
    &RankVonNeumannDistribution,  // rank von Neumann
};

struct Extension {
  // The casts in MakeExtension and ReleaseExtension rely on this member sitting at offset zero.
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
