#pragma once
// What a run of the own optimiser tells its observer and its findings receiver,
// held back until the caller knows whether the run's end is kept: a second
// run whose end is not taken leaves the iteration history and the log as
// the first run left them; one whose end is taken adds its rows and
// messages after the first run's.
#include <span>
#include <vector>

#include "module/host/findings.h"
#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::variance {

class DeferredIterations final : public optimizer::IterationObserver {
 public:
  void Iteration(optimizer::IterationEvent event, std::span<const double> x, double objective) override {
    rows_.push_back({event, std::vector<double>(x.begin(), x.end()), objective});
  }
  void ReplayTo(optimizer::IterationObserver& observer) const {
    for (const Row& row : rows_) observer.Iteration(row.event, row.x, row.objective);
  }

 private:
  struct Row {
    optimizer::IterationEvent event;
    std::vector<double> x;
    double objective;
  };
  std::vector<Row> rows_;
};

// The findings each phase of the run handed over, kept (they are copies,
// which outlive the run) and handed on together.
class DeferredFindings {
 public:
  FindingsReceiver Receiver() {
    return [this](const Findings& found) {
      for (const Finding& finding : found.Items()) kept_.Add(finding);
    };
  }
  void HandOnTo(const FindingsReceiver& receiver) const { HandOver(receiver, kept_); }

 private:
  Findings kept_;
};

}  // namespace kestrel::variance
