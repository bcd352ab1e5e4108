#pragma once
// Planted for the fit-setting count: the decode reads the options and
// applies their defaults, and is not counted.
namespace kestrel {

int PlantedDecode(const nuv::ParsedStatement& model) {
  return SlotPresent(model, ModelSlot::kMaxiter) ? SlotInt(model, ModelSlot::kMaxiter)
                                                 : kestrel_options::model_default::kMaxiter;
}

}  // namespace kestrel
