#pragma once
// Where the design library's catalogue messages go. The design routines run
// deep below the procedure (row routines, levelization passes, grammar
// actions the host's parser calls) and write no message themselves: they
// report it to the step's design sink, which the procedure installs for the
// whole step (DesignMessageScope) and which writes it to the log at once, so
// each message keeps its place. Without a sink (a routine tested on its
// own) messages are not wanted.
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
