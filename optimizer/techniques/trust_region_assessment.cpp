/*
 * Judges one trust-region trial step by setting the actual decrease of f against the predicted
 * one, and answers with an assessment state, a radius factor and a restore action. The incoming
 * state picks the entry: a fresh step, a recomputed step or the result of a singular-convergence
 * probe. The first two normally reach one decision stage, which may first swap a worse trial for
 * the saved step, and convergence tests can then replace the verdict. Memory between calls lives
 * in the shared TrustRegionState, so its saved fields must survive until the next call.
 */
#include "optimizer/techniques/trust_region_assessment.h"

#include <algorithm>
#include <cmath>

namespace kestrel::optimizer {

namespace {

constexpr double kTrivialDecrease = 1e-4;  // of the predicted reduction
constexpr double kGoodDecrease = 0.1;

class Assessment {
 public:
  Assessment(TrustRegionState& state, const TrustRegionTrial& trial)
      : s_(state),
        iterate_(trial.iterate),
        progress_(trial.progress),
        counters_(trial.counters),
        settings_(trial.settings),
        F_(iterate_.f),
        F0_(progress_.fPrevious),
        P_(progress_.slope),
        G_(state.gradStep),
        N_(counters_.funcCallCount) {}

  void Run();

 private:
  // kCompare and kBringBack are not final: Run resolves both and then still calls Decision. Only
  // kEnd leaves the state as the entry set it.
  enum class Next { kDecision, kCompare, kBringBack, kEnd };

  Next Entry4();
  Next Entry5();
  void Entry6();
  void Decision();
  void SaveStep();
  void Finish(bool tests);
  void ConvergenceTests();
  // Factor for a step that decreased f by less than predicted.
  double ShrinkFactor(double fdif) const {
    // The test holds when f rose. With G_ = -1 and a rise of 1 the factor is 0.5 * -1 / -2 = 0.25;
    // a rise of 9 gives 0.05, lifted to 0.1.
    return G_ > fdif + G_ ? std::max(0.1, 0.5 * G_ / (fdif + G_)) : 0.5;
  }

  TrustRegionState& s_;
  IterateState& iterate_;
  ProgressMeasures& progress_;
  const RunCounters& counters_;
  const TechniqueSettings& settings_;
  double F_;
  const double F0_;
  double P_;
  double G_;
  int N_;
  double rfac1_ = 1.0;
  bool restore_ = false;
  bool good_step_ = true;
  bool switched_ = false;
  double fdif_ = 0.0;
  RestoreAction action_ = RestoreAction::kNone;
};

Assessment::Next Assessment::Entry4() {
  s_.savedF = F0_;
  if (counters_.evalError != 0) {
    // An oversized step: shrink and try again.
    s_.savedState = AssessState::kAccept;
    // A negative stage marks a failed evaluation; Entry5 flips the sign back once a trial
    // evaluates, so the magnitude is kept.
    s_.stage = -1;
    s_.radiusFactor = s_.decreaseFactor;
    s_.radiusChanges = -1;
    s_.restoreAction = RestoreAction::kBackToStart;
    s_.assessState = AssessState::kRecompute;
    return Next::kEnd;
  }
  s_.stage = 1;
  s_.radiusChanges = 0;
  return Next::kDecision;
}

Assessment::Next Assessment::Entry5() {
  if (s_.stage > 0) {
    if (!(counters_.evalError > 0)) return Next::kCompare;
    // The failed trial came from enlarging the radius, so an earlier good step is saved and can be
    // used instead of shrinking.
    if (s_.radiusChanges > 0) return Next::kBringBack;
    s_.stage = -s_.stage;
    s_.savedState = AssessState::kRecompute;
    s_.radiusFactor = s_.decreaseFactor;
    s_.radiusChanges -= 1;
    s_.restoreAction = RestoreAction::kBackToStart;
    s_.assessState = AssessState::kRecompute;
    return Next::kEnd;
  }
  if (counters_.evalError > 0) {
    s_.radiusChanges -= 1;
    s_.radiusFactor = s_.decreaseFactor;
    s_.restoreAction = RestoreAction::kBackToStart;
    s_.assessState = AssessState::kRecompute;
    return Next::kEnd;
  }
  s_.stage = -s_.stage;
  // kAccept here means the very first trial failed to evaluate, so there is no earlier step to
  // compare with.
  if (s_.savedState == AssessState::kAcceptGradientTests || s_.savedState == AssessState::kAccept) {
    return Next::kDecision;
  }
  return Next::kCompare;
}

void Assessment::Entry6() {
  G_ = s_.savedGradStep;
  s_.stepNorm = std::fabs(s_.savedStepNorm);
  // The negated value tells ConvergenceTests that the probe has been done. The fields saved before
  // the probe are then put back, since they describe the real step.
  s_.newtonReduction = -P_;
  P_ = s_.savedReduction;
  progress_.slope = P_;
  s_.restoreAction = RestoreAction::kBringBackSaved;
  s_.assessState = s_.relFunctionTol * std::fabs(F0_) >= -s_.newtonReduction
                       ? AssessState::kSingularConvergence
                       : s_.savedState;
}

void Assessment::SaveStep() {
  s_.savedF = F_;
  s_.savedModel = s_.model;
  action_ = restore_ ? RestoreAction::kBackToStart : RestoreAction::kSaveStep;
  s_.savedStepNorm = s_.stepNorm;
  s_.bestCallCount = N_;
  s_.savedReduction = P_;
  s_.savedGradStep = G_;
  s_.savedState = s_.assessState;
}

void Assessment::ConvergenceTests() {
  const double emaxs = s_.singularTol * std::fabs(F0_);
  bool k_test = true;
  if (s_.singularRadius < s_.stepNorm && P_ <= emaxs) {
    s_.assessState = AssessState::kSingularConvergence;
    if (s_.newtonNorm < 0.0) return;
  } else if (s_.newtonNorm < 0.0) {
    k_test = false;
  }
  if (k_test) {
    const bool function_test = (s_.newtonReduction > 0.0 &&
                                s_.newtonReduction <= s_.relFunctionTol * std::fabs(F0_)) ||
                               (s_.newtonReduction == 0.0 && P_ == 0.0);
    // After a saved step is brought back, relativeChange still belongs to the rejected trial, so
    // good_step_ blocks the x test.
    const bool x_test = progress_.stepParameter == 0.0 && s_.relativeChange <= s_.xConvTol && good_step_;
    if (function_test || x_test) s_.assessState = ConvergenceOf(function_test, x_test);
  }
  if (s_.assessState == AssessState::kSingularTest || IsConvergence(s_.assessState)) return;
  bool pass = false;
  if (s_.stepNorm > s_.singularRadius) {
    // Scales the predicted reduction back to the singular radius along a quadratic. With radius 1
    // and step 4, ratio is 0.25 and the factor 0.25 * 1.75 = 0.4375.
    const double ratio = s_.singularRadius / s_.stepNorm;
    pass = s_.singularRadius < 0.5 * s_.stepNorm && P_ * ratio * (2.0 - ratio) <= emaxs;
  } else {
    pass = P_ < emaxs && (s_.newtonNorm <= 0.0 || s_.singularRadius < 0.5 * s_.newtonNorm);
  }
  if (!pass) return;
  if (s_.newtonReduction < 0.0) {
    if (-s_.newtonReduction <= s_.relFunctionTol * std::fabs(F0_))
      s_.assessState = AssessState::kSingularConvergence;
    return;
  }
  // Entry6 reads these back after the probe, and falls back on savedState, which Decision has set
  // before any convergence test runs.
  s_.savedGradStep = G_;
  s_.savedStepNorm = s_.stepNorm;
  s_.savedReduction = P_;
  action_ = action_ == RestoreAction::kBringBackSaved ? RestoreAction::kNone : RestoreAction::kSaveStep;
  s_.assessState = AssessState::kSingularTest;
}

// Steps 5 to 7: a huge decrease is accepted at once, otherwise the
// convergence tests (when the prediction was good enough) and the action.
void Assessment::Finish(bool tests) {
  if (fdif_ >= settings_.hugeStep) {
    s_.restoreAction = RestoreAction::kNone;
    s_.assessState = AssessState::kAccept;
    return;
  }
  P_ = progress_.slope;
  // savedF below the starting f means the saved step is worth more than the start point.
  if (action_ == RestoreAction::kBackToStart && F0_ > s_.savedF) action_ = RestoreAction::kBringBackSaved;
  // A decrease more than twice the prediction shows the model is unreliable here, so its small
  // predictions are not taken as convergence.
  if (tests && P_ >= 0.5 * fdif_) ConvergenceTests();
  s_.restoreAction = action_;
}

void Assessment::Decision() {
  fdif_ = F0_ - F_;
  progress_.fDecrease = fdif_;
  action_ = restore_ ? RestoreAction::kBackToStart : RestoreAction::kNone;
  // Enlarged trials (radiusChanges of 1 or more) skip this branch. With P_ = 10, a decrease of
  // 0.0005 is below 0.001 and counts as trivial.
  if (fdif_ <= kTrivialDecrease * P_ && s_.radiusChanges < 1) {
    if (F0_ <= F_) {
      // The trial did not lower f: remember it, go back to the start point.
      s_.savedModel = s_.model;
      s_.savedF = F_;
      F_ = F0_;
      iterate_.f = F0_;
      restore_ = true;
      action_ = RestoreAction::kBackToStart;
    } else {
      s_.bestCallCount = N_;
    }
    s_.assessState = AssessState::kShrinkAfterSmallDecrease;
    if (s_.stage >= s_.stageLimit) {
      s_.radiusChanges -= 1;
      s_.assessState = AssessState::kRecompute;
    }
    s_.radiusFactor = G_ > fdif_ + G_ ? rfac1_ * std::max(0.1, 0.5 * G_ / (fdif_ + G_)) : 0.5 * rfac1_;
    if (F0_ > F_) {
      // Must follow the choice of assessState, which SaveStep copies into savedState.
      SaveStep();
    } else {
      s_.savedState = s_.assessState;
    }
    Finish(true);
    return;
  }
  rfac1_ = 1.0;
  s_.savedStepNorm = s_.stepNorm;
  s_.bestCallCount = N_;
  if (fdif_ > kGoodDecrease * P_) {
    // An agreement too modest to enlarge, an earlier shrink or a restored step keeps the radius as
    // it is.
    if (fdif_ < -0.75 * G_ || s_.radiusChanges < 0 || restore_) {
      s_.radiusFactor = 1.0;
      s_.savedState = s_.assessState = AssessState::kAcceptGradientTests;
      Finish(true);
      return;
    }
    // With G_ = -1 and a decrease of 0.8, the quotient is -0.5 / -0.2 = 2.5; it would reach 4 at
    // 0.875, where the fixed factor takes over.
    s_.radiusFactor = fdif_ < -0.875 * G_ ? std::max(s_.increaseFactor, 0.5 * G_ / (G_ + fdif_)) : 4.0;
    // A larger radius gains little when the step is already the full Newton step, more than half
    // its length, or close to its predicted reduction.
    if (progress_.stepParameter == 0.0 ||
        (s_.newtonNorm >= 0.0 && (s_.newtonNorm < 2.0 * s_.stepNorm || s_.newtonReduction < 1.2 * fdif_))) {
      s_.savedState = s_.assessState = AssessState::kAccept;
      if (fdif_ >= settings_.hugeStep) {
        s_.restoreAction = RestoreAction::kNone;
        return;
      }
      P_ = progress_.slope;
      if (P_ >= 0.5 * fdif_) ConvergenceTests();
      s_.restoreAction = action_;
      return;
    }
    // A good step far shorter than the Newton step: try a larger radius,
    // keeping this step in case the larger one is worse.
    s_.radiusChanges += 1;
    s_.assessState = AssessState::kRecompute;
    SaveStep();
    Finish(true);
    return;
  }
  s_.assessState = s_.stage < s_.stageLimit ? AssessState::kAcceptShrinking : AssessState::kAccept;
  s_.radiusFactor = ShrinkFactor(fdif_);
  if (F0_ > F_) {
    SaveStep();
  } else {
    s_.savedState = s_.assessState;
  }
  Finish(true);
}

void Assessment::Run() {
  Next next = Next::kEnd;
  if (s_.assessState == AssessState::kSingularTest) {
    Entry6();
    return;
  }
  next = s_.assessState == AssessState::kAccept ? Entry4() : Entry5();
  if (next == Next::kEnd) return;
  if (next == Next::kCompare) {
    if (F_ < s_.savedF) {
      next = Next::kDecision;
    } else {
      // The saved step was computed with the other model, so that model must return with it.
      if (s_.savedModel != s_.model) {
        s_.model = s_.savedModel;
        switched_ = true;
      }
      next = Next::kBringBack;
    }
  }
  // If the saved step did not lower f either, nothing is restored and Decision judges the current
  // trial.
  if (next == Next::kBringBack && F0_ > s_.savedF) {
    // The saved step lowered f: it comes back.
    F_ = s_.savedF;
    iterate_.f = F_;
    P_ = s_.savedReduction;
    G_ = s_.savedGradStep;
    // Only the trivial-decrease branch uses this ratio; Decision resets it to 1 otherwise.
    rfac1_ = switched_ ? 1.0 : s_.stepNorm / s_.savedStepNorm;
    s_.stepNorm = s_.savedStepNorm;
    good_step_ = false;
    N_ = s_.bestCallCount;
    restore_ = true;
  }
  Decision();
}

}  // namespace

void AssessTrustRegionStep(TrustRegionState& state, const TrustRegionTrial& trial) {
  Assessment(state, trial).Run();
}

}  // namespace kestrel::optimizer
