#pragma once
// The state of the output service: the live objects and text values of the
// running step, found by handle. An object the module releases is freed at
// once when nothing reads it any more (its handle's shell stays as the
// release marker); the rest go together when the step ends.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/core/session.h"
#include "host/output/handle_shells.h"
#include "host/output/live_objects.h"
#include "host/output/text_values.h"

namespace nuvhost::ozr {

class OutputServices {
 public:
  static OutputServices& Get();

  TextValueStore& texts() { return texts_; }
  const TextValueStore& texts() const { return texts_; }

  // A new object of the kind, with the method table of its kind in place.
  LiveObject* NewObject(ObjectKind kind, OutputContext* context);
  // The object behind a handle; null when the handle is not a live one.
  LiveObject* Resolve(const void* handle) const;
  // True for the handle of an object that was released and freed.
  bool IsReleasedHandle(const void* handle) const;
  // Completes the release of an object the module released: frees it (and
  // the handles bound to a table) when nothing reads it after its release.
  void FreeReleased(LiveObject& object);
  // Objects held now, and handles made in this step (for the tests of what
  // a step holds).
  std::size_t live_object_count() const { return live_.size(); }
  std::size_t handle_count() const { return shells_.size(); }
  // Bytes the step's handle shells take, whole blocks counted.
  std::size_t handle_bytes() const { return shells_.bytes(); }
  // The most objects held at once by the last step that ended: a step that
  // frees each BY group's objects once written holds as many with a
  // thousand groups as with a few.
  std::size_t most_live_objects_of_last_step() const { return most_live_of_last_step_; }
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

  void Free(LiveObject& object);

  TextValueStore texts_;
  HandleShells shells_;
  std::unordered_map<const void*, std::unique_ptr<LiveObject>> live_;
  std::uint64_t next_serial_ = 0;
  std::size_t most_live_ = 0;
  std::size_t most_live_of_last_step_ = 0;
  std::vector<std::unique_ptr<OutputContext>> contexts_;
  const StepRecord* attached_step_ = nullptr;
};

}  // namespace nuvhost::ozr
