// Planted for the fit-setting count (tools/procedure_counts.py): three
// places below decide a fit setting outside its decode; the others do not.
// A comment that names SlotPresent(model, ModelSlot::kMaxiter) is no read.
#pragma once

namespace kestrel {

struct PlantedOptions {
  int max_iterations = kestrel_options::model_default::kMaxiter;  // a member's initialiser
  double converge = kestrel_options::model_default::kConverge;    // a member's initialiser
};

bool PlantedGiven(const nuv::ParsedStatement& model) {
  return SlotPresent(model, kestrel_options::ModelSlot::kMaxiter);  // counted
}

bool PlantedTrustRegion(const nuv::ParsedStatement& model) {
  return SlotInt(model,
                 ModelSlot::kOptmethod) == 2;  // counted, over two lines
}

double PlantedConverge(double written) {
  return written > 0 ? written : kestrel_options::model_default::kConverge;  // counted
}

const char* PlantedText() { return "SlotNumber(model, ModelSlot::kConverge)"; }  // a literal

int PlantedLag(const nuv::ParsedStatement& model) { return SlotInt(model, ModelSlot::kNlag); }

}  // namespace kestrel
