#pragma once
// Where the design library's remaining catalogue messages go. Most design
// routines write nothing and hand what they found back to their caller as
// findings (module/host/findings.h): the effect actions, the effect and
// EFFECT-statement resolution and the levelization's refusals. A few still
// report to the step's design sink, which the procedure installs for the
// whole step (DesignMessageScope) and which writes each message to the log
// at once: the width shortfall of a CLASS variable (met while a row layout
// is made, inside whichever pass reads rows first), the threaded
// levelization's worker failures and the combination pass run again after
// one (the levelization goes on after them and may still meet a width
// shortfall, so they keep their place by being written at once), and the
// size guard of the crossproduct services the host calls. Without a sink (a
// routine tested on its own) messages are not wanted.
#include "module/host/catalogue_message.h"
#include "module/host/reported_message.h"
#include "module/scoped_install.h"

namespace kestrel {

// The sink installed for the current step (empty when none is).
const MessageSink& DesignMessages();

// Installs a sink for its lifetime and puts back the one before.
class DesignMessageScope : public ScopedInstall<MessageSink> {
 public:
  explicit DesignMessageScope(MessageSink sink);
};

// Reports the message to the step's design sink, its arguments checked
// when it compiles.
template <typename... Kinds, typename... Given>
void ReportDesignMessage(CatalogueMessage<Kinds...> message, Given... arguments) {
  ReportMessage(DesignMessages(), message, arguments...);
}

}  // namespace kestrel
