#include "optimizer/techniques/sqp_trace.h"

#include <cstddef>
#include <span>

#include "kernels/matrix_printer.h"
#include "module/host/messages.h"

namespace kestrel::optimizer {

namespace {

// The whole trace goes out through the listing services with the put-text
// stream in its log mode: its own lines and the vectors the matrix printer
// lays out then reach the log by one road, in the order written, and the
// listing (its paging too) is left alone.
class TraceToLog {
 public:
  TraceToLog() { HostPutSetMode(nuv::put_mode::kLog); }
  ~TraceToLog() { HostPutSetMode(kPutModeListing); }
  TraceToLog(const TraceToLog&) = delete;
  TraceToLog& operator=(const TraceToLog&) = delete;

 private:
  static constexpr int kPutModeListing = 0;
};

// One line of the trace, as one log line would hold it: %n ends a line
// inside the text, and the text's end ends its last line.
template <std::size_t N, typename... Args>
void Line(const char (&format)[N], Args... args) {
  HostListingPrintf(format, args...);
  const auto* state = static_cast<const ListingStateRecord*>(HostListingState());
  if (state->column != 0) HostPutLineEnd();
}

// One row of values under a one-line title. The row-major shape is one the
// printer always reads, so it finds nothing to hand over.
template <std::size_t N>
void Row(const char (&title)[N], std::span<const double> values) {
  PrintMatrix(values.data(), 1, static_cast<int>(values.size()), 0, "r", 0, nullptr, nullptr, 0, 0, nullptr,
              0, 0, nullptr, title, nullptr, 0, 0, FindingsReceiver{});
}

void Rule() { Line("%n%n ************************************************%n"); }

void Counts(const RunCounters& counters) {
  Line(" Iterations= %g, Function Calls= %li, Gradient Calls= %li",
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
  const TraceToLog to_log;
  Rule();
  Counts(counters);
  Line("%n The current values of f, x, and c are as follows:");
  Line("%n ObjF= %20.10f, PSIcur= %20.10f", iterate.f, progress.meritValue);
  Row("X", Leading(iterate.x, shape.paramCount));
  Row("C", ConstraintValues(ws.values, ws));
  if (static_cast<double>(counters.iterationCount) != best.iteration) {
    Line(" and the optimal values are the following ones:");
    Line("%n  ObjF= %20.10f, PSIopt= %20.10f", best.f, best.merit);
    Row("XOPT", std::span<const double>(ws.bestPoint).first(static_cast<std::size_t>(shape.paramCount)));
    Row("VOPT", ConstraintValues(ws.bestValues, ws));
  } else {
    Line("%n These values are also the optimal ones.");
  }
  Rule();
}

void TraceSqpEnd(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                 const RunCounters& counters, const ProgressMeasures& progress, SqpWorkspace& ws,
                 int result) {
  if (!SqpTraceWanted(settings, ws)) return;
  ++ws.traceBlocksWritten;
  const TraceToLog to_log;
  Rule();
  Line(" VMCWD Return Code: %i", result);
  Counts(counters);
  Line("%n ObjF= %20.10f, PSIcur= %20.10f", iterate.f, progress.meritValue);
  Row("X", Leading(iterate.x, shape.paramCount));
  Row("C", ConstraintValues(ws.values, ws));
  Line("%n These values are also the optimal ones.");
  Rule();
}

}  // namespace kestrel::optimizer
