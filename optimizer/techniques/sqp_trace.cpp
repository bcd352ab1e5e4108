#include "optimizer/techniques/sqp_trace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

namespace kestrel::optimizer {

namespace {

constexpr std::string_view kRule = " ************************************************";
constexpr int kLineLength = 256;

bool Tracing(const TechniqueSettings& settings, const SqpWorkspace& ws) {
  return ws.traceSink != nullptr && settings.printLevel > kSqpTracePrintLevel;
}

// The sink reads a NUL-terminated line of at most kLineLength characters.
void Line(const SqpWorkspace& ws, std::string_view text) {
  std::array<char, kLineLength + 1> line{};
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(kLineLength));
  text.copy(line.data(), length);
  line[length] = '\0';
  ws.traceSink(ws.traceState, line.data());
}

void Rule(const SqpWorkspace& ws) {
  Line(ws, "");
  Line(ws, "");
  Line(ws, kRule);
  Line(ws, "");
}

// A title line, then the values of one row, several to a line.
void Row(const SqpWorkspace& ws, std::string_view title, std::span<const double> values) {
  constexpr int kPerLine = 6;
  const int count = static_cast<int>(values.size());
  Line(ws, "");
  Line(ws, title);
  char line[kLineLength];
  for (int start = 0; start < count; start += kPerLine) {
    int used = 0;
    for (int i = start; i < count && i < start + kPerLine; ++i) {
      used += std::snprintf(line + used, sizeof(line) - static_cast<std::size_t>(used), " %18.10g",
                            values[static_cast<std::size_t>(i)]);
    }
    Line(ws, line);
  }
}

void Counts(const RunCounters& counters, const SqpWorkspace& ws) {
  char line[kLineLength];
  std::snprintf(line, sizeof(line), " Iterations= %d, Function Calls= %li, Gradient Calls= %li",
                static_cast<int>(counters.iterationCount), static_cast<long>(counters.funcCallCount),
                static_cast<long>(counters.gradCallCount));
  Line(ws, line);
}

void Values(const SqpWorkspace& ws, std::string_view meritName, double f, double merit) {
  char line[kLineLength];
  Line(ws, "");
  std::snprintf(line, sizeof(line), " ObjF= %20.10f, %.*s= %20.10f", f, static_cast<int>(meritName.size()),
                meritName.data(), merit);
  Line(ws, line);
}

}  // namespace

void TraceSqpIteration(const ProblemShape& shape, const TechniqueSettings& settings,
                       const IterateState& iterate, const RunCounters& counters,
                       const ProgressMeasures& progress, const SqpWorkspace& ws, const SqpBestPoint& best) {
  if (!Tracing(settings, ws)) return;
  Rule(ws);
  Counts(counters, ws);
  Line(ws, "");
  Line(ws, " The current values of f, x, and c are as follows:");
  Values(ws, "PSIcur", iterate.f, progress.meritValue);
  Row(ws, "X", Leading(iterate.x, shape.paramCount));
  Row(ws, "C", std::span<const double>(ws.values).first(static_cast<std::size_t>(ws.rowCount())));
  if (counters.iterationCount != best.iteration) {
    Line(ws, " and the optimal values are the following ones:");
    Values(ws, "PSIopt", best.f, best.merit);
    Row(ws, "XOPT", std::span<const double>(ws.bestPoint).first(static_cast<std::size_t>(shape.paramCount)));
    Row(ws, "VOPT", std::span<const double>(ws.bestValues).first(static_cast<std::size_t>(ws.rowCount())));
  } else {
    Line(ws, "");
    Line(ws, " These values are also the optimal ones.");
  }
  Rule(ws);
}

void TraceSqpEnd(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                 const RunCounters& counters, const ProgressMeasures& progress, const SqpWorkspace& ws,
                 int result) {
  if (!Tracing(settings, ws)) return;
  Rule(ws);
  char line[kLineLength];
  std::snprintf(line, sizeof(line), " VMCWD Return Code: %i", result);
  Line(ws, line);
  Counts(counters, ws);
  Values(ws, "PSIcur", iterate.f, progress.meritValue);
  Row(ws, "X", Leading(iterate.x, shape.paramCount));
  Row(ws, "C", std::span<const double>(ws.values).first(static_cast<std::size_t>(ws.rowCount())));
  Line(ws, "");
  Line(ws, " These values are also the optimal ones.");
  Rule(ws);
}

}  // namespace kestrel::optimizer
