#include "variance/likelihood_history_rows.h"

#include <utility>

namespace kestrel::variance {

LikelihoodHistoryRows::LikelihoodHistoryRows(GarchIterationSink* sink, std::span<const double> scales,
                                             double missing, StartupValues startup, bool startup_kept)
    : sink_(sink),
      scales_(scales),
      missing_(missing),
      startup_(std::move(startup)),
      startup_kept_(startup_kept),
      x_(scales.size()) {}

void LikelihoodHistoryRows::Iteration(optimizer::IterationEvent event, std::span<const double> z,
                                      double objective) {
  using optimizer::IterationEvent;
  if (event == IterationEvent::kCheckOnly) return;
  if (event == IterationEvent::kStart) iteration_ = 0;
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
