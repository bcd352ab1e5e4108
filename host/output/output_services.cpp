#include "host/output/output_services.h"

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
  object->wire.header.methods = MethodTableFor(kind);
  object->wire.owner = object.get();
  LiveObject* raw = object.get();
  by_handle_.emplace(raw->handle(), raw);
  objects_.push_back(std::move(object));
  return raw;
}

LiveObject* OutputServices::Resolve(const void* handle) const {
  if (handle == nullptr) return nullptr;
  auto it = by_handle_.find(handle);
  return it == by_handle_.end() ? nullptr : it->second;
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
  for (auto& object : objects_) {
    if (!object->released) DeliverUnfinished(*object);
  }
  by_handle_.clear();
  objects_.clear();
  contexts_.clear();
  texts_.Clear();
  attached_step_ = nullptr;
}

}  // namespace nuvhost::ozr
