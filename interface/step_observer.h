#pragma once
// An observer that a caller of the host hands to the steps of a session, to
// look at the procedure's records while a step runs (the test programs do).
// The host only carries it from its session to the step, through the
// StepObserverOf service, and never calls it; the procedure takes the kinds
// of observer it knows and ignores any other. Normal runs have none.

namespace nuv {

class StepObserver {
 public:
  StepObserver() = default;
  StepObserver(const StepObserver&) = delete;
  StepObserver& operator=(const StepObserver&) = delete;
  virtual ~StepObserver() = default;
};

}  // namespace nuv
