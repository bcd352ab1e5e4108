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

DesignMessageScope::DesignMessageScope(MessageSink sink) : previous_(std::move(InstalledSink())) {
  InstalledSink() = std::move(sink);
}

DesignMessageScope::~DesignMessageScope() { InstalledSink() = std::move(previous_); }

}  // namespace kestrel
