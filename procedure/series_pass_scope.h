#pragma once
// Makes the rows of the fit being reported visible to the fit summary's
// Durbin-Watson section for the lifetime of the scope.
#include "estimation/series_test_passes.h"
#include "procedure/run_state.h"

namespace kestrel {

class SeriesPassScope {
 public:
  SeriesPassScope(ModelRunState& run, const SeriesPassSource& source)
      : run_(run), saved_(run.series_pass_source), source_(source) {
    run_.series_pass_source = &source_;
  }
  ~SeriesPassScope() { run_.series_pass_source = saved_; }
  SeriesPassScope(const SeriesPassScope&) = delete;
  SeriesPassScope& operator=(const SeriesPassScope&) = delete;

 private:
  ModelRunState& run_;
  const SeriesPassSource* saved_;
  SeriesPassSource source_;
};

}  // namespace kestrel
