#include "optimizer/techniques/sqp_trace.h"

#include <span>

#include "kernels/matrix_printer.h"
#include "module/host/messages.h"

namespace kestrel::optimizer {

namespace {

constexpr const char* kRule = "%n%n ************************************************%n";

// The matrix printer writes through the listing services; while one of
// these lives they write to the log, so that the vectors stand between the
// trace's own log lines and the listing (its paging too) is left alone.
class PutTextToLog {
 public:
  PutTextToLog() { HostPutSetMode(nuv::put_mode::kLog); }
  ~PutTextToLog() { HostPutSetMode(kPutModeListing); }
  PutTextToLog(const PutTextToLog&) = delete;
  PutTextToLog& operator=(const PutTextToLog&) = delete;

 private:
  static constexpr int kPutModeListing = 0;
};

// One row of values under a one-line title.
void Row(const char* title, std::span<const double> values) {
  const PutTextToLog to_log;
  PrintMatrix(values.data(), 1, static_cast<int>(values.size()), 0, "r", 0, nullptr, nullptr, 0, 0, nullptr,
              0, 0, nullptr, title, nullptr, 0, 0);
}

void Counts(const RunCounters& counters) {
  HostLogPrintf(" Iterations= %g, Function Calls= %li, Gradient Calls= %li",
                static_cast<double>(counters.iterationCount), static_cast<long>(counters.funcCallCount),
                static_cast<long>(counters.gradCallCount));
}

std::span<const double> ConstraintValues(const std::vector<double>& values, const SqpWorkspace& ws) {
  return std::span<const double>(values).first(static_cast<std::size_t>(ws.rowCount()));
}

}  // namespace

bool SqpTraceWanted(const TechniqueSettings& settings, const SqpWorkspace& ws) {
  return settings.printLevel > kSqpTracePrintLevel || ws.traceWanted;
}

void TraceSqpIteration(const ProblemShape& shape, const TechniqueSettings& settings,
                       const IterateState& iterate, const RunCounters& counters,
                       const ProgressMeasures& progress, SqpWorkspace& ws, const SqpBestPoint& best) {
  if (!SqpTraceWanted(settings, ws)) return;
  ++ws.traceBlocksWritten;
  HostLogPrintf(kRule);
  Counts(counters);
  HostLogPrintf("%n The current values of f, x, and c are as follows:");
  HostLogPrintf("%n ObjF= %20.10f, PSIcur= %20.10f", iterate.f, progress.meritValue);
  Row("X", Leading(iterate.x, shape.paramCount));
  Row("C", ConstraintValues(ws.values, ws));
  if (static_cast<double>(counters.iterationCount) != best.iteration) {
    HostLogPrintf(" and the optimal values are the following ones:");
    HostLogPrintf("%n  ObjF= %20.10f, PSIopt= %20.10f", best.f, best.merit);
    Row("XOPT", std::span<const double>(ws.bestPoint).first(static_cast<std::size_t>(shape.paramCount)));
    Row("VOPT", ConstraintValues(ws.bestValues, ws));
  } else {
    HostLogPrintf("%n These values are also the optimal ones.");
  }
  HostLogPrintf(kRule);
}

void TraceSqpEnd(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                 const RunCounters& counters, const ProgressMeasures& progress, SqpWorkspace& ws,
                 int result) {
  if (!SqpTraceWanted(settings, ws)) return;
  ++ws.traceBlocksWritten;
  HostLogPrintf(kRule);
  HostLogPrintf(" VMCWD Return Code: %i", result);
  Counts(counters);
  HostLogPrintf("%n ObjF= %20.10f, PSIcur= %20.10f", iterate.f, progress.meritValue);
  Row("X", Leading(iterate.x, shape.paramCount));
  Row("C", ConstraintValues(ws.values, ws));
  HostLogPrintf("%n These values are also the optimal ones.");
  HostLogPrintf(kRule);
}

}  // namespace kestrel::optimizer
