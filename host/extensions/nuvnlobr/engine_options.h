#pragma once
// The NLOPTIONS statement as the bridge's engine reads it. The options the
// procedure completes with its defaults (technique, iteration and call
// limits, objective limit, gradient criterion, print request) go into the
// options record; the criteria only this engine tests (the
// function, parameter and absolute gradient changes, the time limit, the
// active-set tolerances) are kept beside it. Every option of the statement
// is either honoured or named in a note as one this engine does not use;
// a value the engine cannot work with is an error that names the option
// and the value, and the statement is then rejected as a whole.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "interface/engine_bridge.h"
#include "interface/statements.h"

namespace nuvhost::nuvnlobr {

// A stopping test on a change between successive iterations: met when the
// change stays at or below `bound` for `successive` iterations in a row.
struct ChangeCriterion {
  double bound = std::numeric_limits<double>::quiet_NaN();  // NaN: not asked for
  int successive = 1;
  bool given() const { return bound == bound; }
};

// Active-set tolerances the engine uses unless the statement sets them.
inline constexpr double kDefaultActiveSlack = 1e-6;
inline constexpr double kDefaultNegativeMultiplier = 1e-6;

struct EngineOptionSet {
  ChangeCriterion absolute_function;   // ABSFCONV: |f_k - f_k-1|
  ChangeCriterion relative_function;   // FCONV: |f_k - f_k-1| / max(|f_k-1|, FSIZE)
  ChangeCriterion absolute_parameter;  // ABSXCONV: max |x_k - x_k-1|
  ChangeCriterion relative_parameter;  // XCONV: max |dx| / max(|x_k|, |x_k-1|, XSIZE)
  ChangeCriterion absolute_gradient;   // ABSGCONV: largest Lagrangian gradient at a feasible point
  double function_size = 0.0;          // FSIZE
  double parameter_size = 0.0;         // XSIZE
  double time_limit = std::numeric_limits<double>::infinity();  // MAXTIME, seconds
  double active_slack = kDefaultActiveSlack;                    // LCEPSILON
  double negative_multiplier = kDefaultNegativeMultiplier;      // LCDEACT
  // One line per option of the statement for the InputOptions table:
  // the option as written back, its value and whether the engine uses it.
  struct Entry {
    std::string option;
    std::string value;
    bool used = true;
  };
  std::vector<Entry> entries;
};

// What reading the statement found: the errors (each names the option and
// its value) reject the statement; the notes name what is not used.
struct NloptionsReading {
  std::vector<std::string> errors;
  std::vector<std::string> notes;
  bool accepted() const { return errors.empty(); }
};

// Reads `statement` into the options record and `set`. The record's fields are written
// only when the statement is accepted.
NloptionsReading ReadNloptions(const nuv::ParsedStatement& statement, nuv::BridgeOptionsRecord& options,
                               EngineOptionSet& set);

// Marks the fields the statement may set as not set again (NaN doubles,
// print request not given, no technique), for the next problem.
void ClearStatementFields(nuv::BridgeOptionsRecord& options);

}  // namespace nuvhost::nuvnlobr
