/*
 * Holds one process-wide message sink, created empty on first use, which a scope replaces and
 * reporting code reads.
 */
#include "design/design_messages.h"

#include <utility>

namespace kestrel {

namespace {

MessageSink& InstalledSink() {
  static MessageSink sink;
  return sink;
}

}  // namespace

const MessageSink& DesignMessages() { return InstalledSink(); }

DesignMessageScope::DesignMessageScope(MessageSink sink) : ScopedInstall(InstalledSink(), std::move(sink)) {}

}  // namespace kestrel
