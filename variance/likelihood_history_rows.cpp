#include "variance/likelihood_history_rows.h"

#include <utility>

namespace kestrel::variance {

namespace {
// The optimiser's iteration codes (optimizer_entry.h).
constexpr int kBeforeFirstIteration = 10;
constexpr int kAfterIteration = 1;
}  // namespace

LikelihoodHistoryRows::LikelihoodHistoryRows(GarchIterationSink* sink, std::span<const double> scales,
                                             double missing, StartupValues startup, bool startup_kept)
    : sink_(sink),
      scales_(scales),
      missing_(missing),
      startup_(std::move(startup)),
      startup_kept_(startup_kept),
      x_(scales.size()) {}

void LikelihoodHistoryRows::Iteration(int code, std::span<const double> z, double objective) {
  if (code != kBeforeFirstIteration && code != kAfterIteration && code >= 0) return;
  if (code == kBeforeFirstIteration) iteration_ = 0;
  for (std::size_t i = 0; i < z.size() && i < x_.size(); ++i) x_[i] = scales_[i] * z[i];
  LikelihoodIterationRow row;
  row.iteration = iteration_;
  row.log_likelihood = -objective;
  row.parameters = x_;
  row.startup_values = startup_ ? startup_(x_) : std::array<double, 2>{missing_, missing_};
  row.startup_kept = startup_kept_;
  sink_->Row(row);
  ++iteration_;
}

}  // namespace kestrel::variance
