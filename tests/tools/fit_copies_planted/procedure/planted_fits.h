#pragma once
// Routines planted for the fit-copy count of tools/procedure_counts.py:
// four store a fit into a kept record and must be counted; the others
// read a fit, build a view for one call, or write a field that is no fit,
// and must not be.
namespace kestrel {

// Counted: a member of the model's fit statistics is assigned (as they
// were held in the model's run state before the kept fit held them).
void PlantedPublish(ModelRunState& model_run, const Fit& fit) { model_run.fit.sse = fit.sse; }

// Counted: a member of the kept fit's statistics is assigned.
void PlantedRecordPublish(ByGroupRunState& group_run, const Fit& fit) {
  group_run.fitted_model.statistics.sse = fit.sse;
}

// Counted: a fit written through a non-const reference bound to a record.
void PlantedAlias(ModelRunState& model_run, const Fit& fit) {
  FitStatistics& s = model_run.fit;
  s.mse = fit.mse;
}

// Counted once: a record built in a local and handed to the store.
void PlantedStore(ByGroupRunState& group_run, const Fit& fit) {
  ArErrorsFitRecord record;
  record.sse = fit.sse;
  KeepFitRecord(group_run, fit.parameters, std::move(record));
}

// Not counted: a const reference only reads, and a comparison is no store.
bool PlantedRead(const FitStatistics& fit, const RunState& run) { return fit.sse == run.fit.sse; }

// Not counted: a view built for one output call.
OutestFit PlantedView(const LikelihoodEstimates& kept) {
  OutestFit view;
  view.covariance = kept.covariance;
  return view;
}

// Not counted: the fitted model's response name is no fit.
void PlantedName(RunState& run) { run.fitted_model.response_name = "y"; }

}  // namespace kestrel
