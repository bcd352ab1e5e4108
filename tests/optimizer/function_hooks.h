#pragma once
// Iteration hooks written in a test as one function (which may capture what
// it records or the hooks it wraps).
#include <functional>
#include <utility>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

class FunctionHooks final : public IterationHooks {
 public:
  using Function = std::function<int(const IterationParts& run, int code)>;
  explicit FunctionHooks(Function function) : function_(std::move(function)) {}
  int AtIteration(const IterationParts& run, int code) override { return function_(run, code); }

 private:
  Function function_;
};

// A hook that answers GCONV after every iteration: the technique's own
// checks of a GCONV stop decide whether it stands.
inline int GconvAfterEveryIteration(const IterationParts& /*run*/, int code) {
  return code == hook::kAfterIteration ? Code(Termination::kGConv) : 0;
}

}  // namespace kestrel::optimizer
