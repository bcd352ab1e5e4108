#include "host/output/output_services.h"

#include <algorithm>
#include <utility>

#include "host/output/method_tables.h"

namespace nuvhost::ozr {

OutputServices& OutputServices::Get() {
  static OutputServices services;
  return services;
}

LiveObject* OutputServices::NewObject(ObjectKind kind, OutputContext* context) {
  AttachToStep();
  auto object = std::make_unique<LiveObject>();
  object->kind = kind;
  object->context = context;
  object->serial = next_serial_++;
  object->wire = shells_.Allocate();
  object->wire->header.methods = MethodTableFor(kind);
  LiveObject* raw = object.get();
  live_.emplace(raw->handle(), std::move(object));
  most_live_ = std::max(most_live_, live_.size());
  return raw;
}

LiveObject* OutputServices::Resolve(const void* handle) const {
  if (handle == nullptr) return nullptr;
  auto it = live_.find(handle);
  return it == live_.end() ? nullptr : it->second.get();
}

bool OutputServices::IsReleasedHandle(const void* handle) const {
  // A shell whose object was freed is no longer among the live objects.
  return shells_.Holds(handle) && !live_.contains(handle);
}

void OutputServices::FreeReleased(LiveObject& object) {
  switch (object.kind) {
    case ObjectKind::Group:
    case ObjectKind::Factoid:
    case ObjectKind::Equation:
      // Delivered or closed: nothing reads them again.
      Free(object);
      break;
    case ObjectKind::Data:
      // A graph data object's observations are read by the graphs drawn
      // after it is released, through its bound handle: it stays until the
      // module releases that handle too.
      if (!object.is_graph_data || object.bindings.empty()) Free(object);
      break;
    case ObjectKind::Bound:
    case ObjectKind::View: {
      // The module is done with what it reached through the handle (the
      // graph data pass releases its views once their graphs are drawn, and
      // the handle of its graph data after the last graph). Graph data the
      // module released before go with their last handle: a step with many
      // BY groups would otherwise hold every group's observations.
      LiveObject* reached = object.bound;
      Free(object);
      if (reached != nullptr && reached->kind == ObjectKind::Data && reached->is_graph_data &&
          reached->released && reached->bindings.empty()) {
        Free(*reached);
      }
      break;
    }
    default:
      // The session and the manager stay to the end of the step: other
      // objects point at them.
      break;
  }
}

void OutputServices::Free(LiveObject& object) {
  // Handles bound to a table, and views made over a bound handle, point at
  // it: they go with it.
  std::vector<LiveObject*> bindings = std::move(object.bindings);
  object.bindings.clear();
  for (LiveObject* binding : bindings) {
    binding->bound = nullptr;
    binding->released = true;
    Free(*binding);
  }
  // And it no longer points at what it was bound to.
  if (object.bound != nullptr) std::erase(object.bound->bindings, &object);
  live_.erase(object.handle());
}

OutputContext* OutputServices::NewContext(std::shared_ptr<OutputDocument> document, StepRecord* step) {
  AttachToStep();
  contexts_.push_back(std::make_unique<OutputContext>(std::move(document), step));
  return contexts_.back().get();
}

void OutputServices::AttachToStep() {
  if (!Session::HasCurrent()) return;
  Session& session = Session::Current();
  const StepRecord* step = session.current_step();
  if (step == nullptr || step == attached_step_) return;
  attached_step_ = step;
  session.AtStepEnd([this] { ReleaseAll(); });
}

void OutputServices::DeliverUnfinished(LiveObject& object) {
  if (object.context == nullptr) return;
  switch (object.kind) {
    case ObjectKind::Data:
      // A table the step never published is still kept, marked as such.
      if (!object.published && !object.is_graph_data && !object.item.columns.empty()) {
        OutputItem item = object.item;
        item.published = false;
        item.path = object.context->GroupPath();
        item.path.push_back(item.name);
        object.context->Deliver(std::move(item));
        object.published = true;
      }
      break;
    case ObjectKind::Factoid:
    case ObjectKind::Equation:
      if (!object.delivered) {
        // Nothing reads the record once it is delivered: it moves out
        // rather than staying with the object until the step ends (a step
        // with many BY groups would hold every group's).
        OutputItem item = std::move(object.item);
        object.item = OutputItem{};
        item.path = object.context->GroupPath();
        item.path.push_back(item.name);
        object.context->Deliver(std::move(item));
        object.delivered = true;
      }
      break;
    default:
      break;
  }
}

void OutputServices::ReleaseAll() {
  // Unfinished records are delivered in the order their objects were made.
  std::vector<LiveObject*> unreleased;
  for (auto& [handle, object] : live_) {
    if (!object->released) unreleased.push_back(object.get());
  }
  std::sort(unreleased.begin(), unreleased.end(),
            [](const LiveObject* a, const LiveObject* b) { return a->serial < b->serial; });
  for (LiveObject* object : unreleased) DeliverUnfinished(*object);
  live_.clear();
  most_live_of_last_step_ = most_live_;
  most_live_ = 0;
  shells_.Clear();
  next_serial_ = 0;
  contexts_.clear();
  texts_.Clear();
  attached_step_ = nullptr;
}

}  // namespace nuvhost::ozr
