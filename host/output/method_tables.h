#pragma once
// The method tables of the host's output objects, in the wire layout the
// module walks: 32 buckets (mask 31) of chained entries, a parent table with
// the methods every object shares, and the fixed get-attributes and release
// operations.
#include "host/output/live_objects.h"
#include "interface/output_delivery.h"

namespace nuvhost::ozr {

inline constexpr std::int32_t kBucketMask = 31;

const nuv::ObjectMethodTable* MethodTableFor(ObjectKind kind);
// The table every kind's table names as its parent.
const nuv::ObjectMethodTable* SharedMethodTable();

}  // namespace nuvhost::ozr
