/*
 * Turns each report of the optimiser into one history row for the sink: the scaled point z goes
 * back to the data's units in x_, the minimised objective changes sign to log L, and the start-up
 * values are worked out at that x.
 */
#include "variance/likelihood_history_rows.h"

#include <utility>
#include <vector>

#include "module/sizes.h"

namespace kestrel::variance {

// x_ takes its length from scaling_, not from the moved-from argument, so scaling_ must stay
// declared before x_ in the class.
LikelihoodHistoryRows::LikelihoodHistoryRows(GarchIterationSink* sink, ParameterScaling scaling,
                                             double missing, StartupValues startup, bool startup_kept)
    : sink_(sink),
      scaling_(std::move(scaling)),
      missing_(missing),
      startup_(std::move(startup)),
      startup_kept_(startup_kept),
      x_(sizes::Index(scaling_.size())) {}

LikelihoodHistoryRows::LikelihoodHistoryRows(GarchIterationSink* sink, std::span<const double> scales,
                                             double missing, StartupValues startup, bool startup_kept)
    : LikelihoodHistoryRows(sink, ParameterScaling(std::vector<double>(scales.begin(), scales.end())),
                            missing, std::move(startup), startup_kept) {}

void LikelihoodHistoryRows::Iteration(optimizer::IterationEvent event, std::span<const double> z,
                                      double objective) {
  using optimizer::IterationEvent;
  // A check leaves no row and does not advance the numbering.
  if (event == IterationEvent::kCheckOnly) return;
  if (event == IterationEvent::kStart) iteration_ = 0;
  if (z.size() == x_.size()) {
    // A row at a point whose linked scale leaves the numbers shows the x
    // it gives (the likelihood refused that point).
    static_cast<void>(scaling_.ToParameters(z, x_));
  } else {
    // A z of another length cannot go through ToParameters, so the fixed scales convert the
    // elements both vectors have.
    const std::span<const double> s = scaling_.FixedScales();
    for (std::size_t i = 0; i < z.size() && i < x_.size(); ++i) x_[i] = s[i] * z[i];
  }
  LikelihoodIterationRow row;
  row.iteration = iteration_;
  row.log_likelihood = -objective;
  row.parameters = x_;
  row.startup_values = startup_ ? startup_(x_) : std::array<double, 2>{missing_, missing_};
  row.startup_kept = startup_kept_;
  sink_->Row(row);
  // The start row is 0 and the next row 1.
  ++iteration_;
}

}  // namespace kestrel::variance
