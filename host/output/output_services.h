#pragma once
// The state of the output service: the live objects and text values of the
// running step, found by handle, all released together when the step ends.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/core/session.h"
#include "host/output/live_objects.h"
#include "host/output/text_values.h"

namespace nuvhost::ozr {

class OutputServices {
 public:
  static OutputServices& Get();

  TextValueStore& texts() { return texts_; }

  // A new object of the kind, with the method table of its kind in place.
  LiveObject* NewObject(ObjectKind kind, OutputContext* context);
  // The object behind a handle; null when the handle is not a live one.
  LiveObject* Resolve(const void* handle) const;
  OutputContext* NewContext(std::shared_ptr<OutputDocument> document, StepRecord* step);

  // Registers the release of everything with the current step's clean-up,
  // once per step.
  void AttachToStep();
  // Delivers what was never finished (tables not published, factoids not
  // ended), then frees every object, context and text value.
  void ReleaseAll();

  // Delivers the unfinished record of an object being released.
  static void DeliverUnfinished(LiveObject& object);

 private:
  OutputServices() = default;

  TextValueStore texts_;
  std::vector<std::unique_ptr<LiveObject>> objects_;
  std::unordered_map<const void*, LiveObject*> by_handle_;
  std::vector<std::unique_ptr<OutputContext>> contexts_;
  const StepRecord* attached_step_ = nullptr;
};

}  // namespace nuvhost::ozr
