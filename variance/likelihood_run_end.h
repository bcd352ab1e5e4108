#pragma once
// What the convergence report needs of a finished run, for every
// likelihood driver: the outcome's counts and the limits the run went by
// (an engine that chose its own limits names those, so the messages quote
// what actually stopped it).
#include "variance/likelihood_convergence.h"
#include "variance/optimizer_engine.h"
#include "variance/optimizer_entry.h"

namespace kestrel::variance {

inline LikelihoodRunEnd RunEndOf(const OptimizerOutcome& outcome, double iteration_limit, double call_limit,
                                 const OptimizerEngine* engine) {
  LikelihoodRunEnd end;
  end.result = outcome.code();
  end.iterations = outcome.counts.iterations;
  end.iteration_limit = iteration_limit;
  end.calls = outcome.counts.functionCalls;
  end.call_limit = call_limit;
  end.preparation = !outcome.prepared;
  if (engine != nullptr) {
    end.bridge_status = engine->BridgeStatus();
    if (engine->IterationLimit() >= 0) end.iteration_limit = engine->IterationLimit();
    if (engine->CallLimit() >= 0) end.call_limit = engine->CallLimit();
  }
  return end;
}

}  // namespace kestrel::variance
