#pragma once
// The four per-MODEL lists the statement pass builds, one node per MODEL
// statement, walked in step with the MODEL statements by cursors in the run
// state.
#include <cstdint>

namespace kestrel {

// One polynomial distributed-lag term: the regressor it expands, its lag
// length, its degree and its end restriction.
struct PdlTerm {
  std::int32_t regressor_index = 0;
  std::int32_t lag_length = 0;
  std::int32_t degree = 0;
  std::int32_t second_degree = 0;
  std::int32_t end_restriction = 0;  // 0 none, 1 FIRST, 2 LAST, 3 BOTH
};

struct PdlSpec {
  PdlSpec* next = nullptr;
  std::int32_t* column_map = nullptr;  // first design column of each regressor
  std::int32_t term_count = 0;
  PdlTerm* terms = nullptr;
  // The term's columns (degree + 1 each) summed over the terms.
  std::int32_t ColumnTotal() const {
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < term_count; ++i) total += terms[i].degree + 1;
    return total;
  }
  // One restriction for FIRST or LAST, two for BOTH.
  std::int32_t EndRestrictionCount() const {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < term_count; ++i) {
      const std::int32_t end = terms[i].end_restriction;
      count += end == 3 ? 2 : (end == 1 || end == 2 ? 1 : 0);
    }
    return count;
  }
};

// The label, test type and equations of a compiled statement; defined with
// the compiler that fills it (procedure/restrictions/merlin_statements.h),
// which stands above the run state.
struct CompiledStatementBody;

// A compiled RESTRICT or TEST statement of MERLIN.
struct CompiledLinearStatement {
  CompiledLinearStatement* next = nullptr;
  std::int32_t equation_count = 0;
  std::int32_t source_line = 0;           // the program line of the statement (0 unknown)
  CompiledStatementBody* body = nullptr;  // the compiled equations, in the step's pool
};

struct RestrictListNode {
  RestrictListNode* next = nullptr;
  CompiledLinearStatement* first = nullptr;
};

struct TestListNode {
  TestListNode* next = nullptr;
  CompiledLinearStatement* first = nullptr;
};

struct HeteroSpec {
  HeteroSpec* next = nullptr;
  std::int32_t* variables = nullptr;
  std::int32_t variable_count = 0;
  std::int32_t parameter_count = 0;
  std::int32_t test = 0;
  std::int32_t link = 0;
  std::int32_t coef = 0;
  std::int32_t std_code = 0;
  std::uint8_t xbeta = 0;
  std::uint8_t noconst = 0;
  std::uint8_t lm = 0;
  std::uint8_t trust = 0;
  // The model has a GARCH part: its HETERO terms enter the conditional
  // variance, and a missing HETERO value is replaced there, not a reason to
  // leave the row out.
  std::uint8_t in_garch_variance = 0;
};

}  // namespace kestrel
