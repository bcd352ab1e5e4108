#include "optimizer/techniques/sqp_trace.h"

#include <cstdio>
#include <cstring>

namespace kestrel::optimizer {

namespace {

constexpr const char* kRule = " ************************************************";
constexpr int kLineLength = 256;

bool Tracing(const OptimizerContext& ctx, const SqpWorkspace& ws) {
  return ws.traceSink != nullptr && ctx.printLevel > kSqpTracePrintLevel;
}

void Line(const SqpWorkspace& ws, const char* text) { ws.traceSink(ws.traceState, text); }

void Rule(const SqpWorkspace& ws) {
  Line(ws, "");
  Line(ws, "");
  Line(ws, kRule);
  Line(ws, "");
}

// A title line, then the values of one row, several to a line.
void Row(const SqpWorkspace& ws, const char* title, const double* values, int count) {
  constexpr int kPerLine = 6;
  Line(ws, "");
  Line(ws, title);
  char line[kLineLength];
  for (int start = 0; start < count; start += kPerLine) {
    int used = 0;
    for (int i = start; i < count && i < start + kPerLine; ++i) {
      used += std::snprintf(line + used, sizeof(line) - static_cast<std::size_t>(used), " %18.10g",
                            values[i]);
    }
    Line(ws, line);
  }
}

void Counts(const OptimizerContext& ctx, const SqpWorkspace& ws) {
  char line[kLineLength];
  std::snprintf(line, sizeof(line), " Iterations= %d, Function Calls= %li, Gradient Calls= %li",
                static_cast<int>(ctx.iterationCount), static_cast<long>(ctx.funcCallCount),
                static_cast<long>(ctx.gradCallCount));
  Line(ws, line);
}

void Values(const SqpWorkspace& ws, const char* meritName, double f, double merit) {
  char line[kLineLength];
  Line(ws, "");
  std::snprintf(line, sizeof(line), " ObjF= %20.10f, %s= %20.10f", f, meritName, merit);
  Line(ws, line);
}

}  // namespace

void TraceSqpIteration(const OptimizerContext& ctx, const SqpWorkspace& ws, const SqpBestPoint& best) {
  if (!Tracing(ctx, ws)) return;
  Rule(ws);
  Counts(ctx, ws);
  Line(ws, "");
  Line(ws, " The current values of f, x, and c are as follows:");
  Values(ws, "PSIcur", ctx.f, ctx.meritValue);
  Row(ws, "X", ctx.x, ctx.paramCount);
  Row(ws, "C", ws.values.data(), ws.rowCount());
  if (ctx.iterationCount != best.iteration) {
    Line(ws, " and the optimal values are the following ones:");
    Values(ws, "PSIopt", best.f, best.merit);
    Row(ws, "XOPT", ws.bestPoint.data(), ctx.paramCount);
    Row(ws, "VOPT", ws.bestValues.data(), ws.rowCount());
  } else {
    Line(ws, "");
    Line(ws, " These values are also the optimal ones.");
  }
  Rule(ws);
}

void TraceSqpEnd(const OptimizerContext& ctx, const SqpWorkspace& ws, int result) {
  if (!Tracing(ctx, ws)) return;
  Rule(ws);
  char line[kLineLength];
  std::snprintf(line, sizeof(line), " VMCWD Return Code: %i", result);
  Line(ws, line);
  Counts(ctx, ws);
  Values(ws, "PSIcur", ctx.f, ctx.meritValue);
  Row(ws, "X", ctx.x, ctx.paramCount);
  Row(ws, "C", ws.values.data(), ws.rowCount());
  Line(ws, "");
  Line(ws, " These values are also the optimal ones.");
  Rule(ws);
}

}  // namespace kestrel::optimizer
