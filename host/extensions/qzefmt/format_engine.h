#pragma once
// Extension qzefmt: the format engine through which worker threads format
// the values of CLASS variables by the handles HostFormatOpen made. The
// engine itself holds only the session's encoding; every call formats into
// the caller's buffer, so one engine serves every thread.
#include "interface/format_extension.h"
#include "interface/host_object.h"

namespace nuvhost::qzefmt {

nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzefmt
