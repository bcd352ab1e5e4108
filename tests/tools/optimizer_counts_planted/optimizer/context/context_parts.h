#pragma once
// A two-part context for the figures script's refusal test.
struct ProblemShape {
  int paramCount = 0;
};

// ---- Field table ----
// clang-format off
//   field                     part               glossary entry
//   paramCount                ProblemShape       parameter count
//   f                         IterateState       objective value
// clang-format on
