#pragma once
// The OUTEST data set: one definition per step whose parameter columns are
// the union over every MODEL statement, so each model fills only its own
// columns and leaves the others missing. The definition binds every variable
// to a cell of the row buffers or to a position of the value array; the row
// writers change the contents of those places, never the places.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "design/name_hash.h"
#include "design/variance_parameters.h"
#include "estimation/outest_status.h"
#include "interface/host_object.h"
#include "module/host/findings.h"
#include "outputs/outest_buffers.h"

namespace kestrel {

// Where the host takes each parameter column's value from: positions of the
// OUTEST value array.
struct OutestLayout {
  std::int32_t variable_count = 0;  // N: entries of the run-wide variable list
  std::int32_t ar_count = 0;        // A: union AR lags
  std::int32_t variance_count = 0;  // V: columns of the variance block
  std::int32_t hetero_count = 0;    // H: largest HETERO parameter count
  bool v6_names = false;            // VALIDVARNAME=V6
  bool covout = false;              // _STDERR_ and COV rows

  // Per variable-list entry: the value position of the column that shows it,
  // or -1 when it has no column. An entry whose name repeats an earlier
  // entry's (the same CLASS level column in two models) shares that column.
  std::vector<std::int32_t> entry_position;
  // The variance columns in order: type code and union lag (0 for ARCH0 and
  // the scalar parameters).
  struct VarianceColumn {
    std::int32_t type_code = 0;
    std::int32_t lag = 0;
  };
  std::vector<VarianceColumn> variance_columns;

  static constexpr std::int32_t kInterceptPosition = 0;
  std::int32_t ArPosition(std::int32_t k) const { return variable_count + 1 + k; }
  std::int32_t VariancePosition(std::int32_t k) const { return variable_count + ar_count + 1 + k; }
  std::int32_t HeteroPosition(std::int32_t j) const {
    return variable_count + ar_count + variance_count + 1 + j;
  }
  std::int32_t StderrPosition() const {
    return variable_count + ar_count + variance_count + hetero_count + 1;
  }
  // Doubles of the value array a row fills.
  std::int32_t ValueCount() const { return variable_count + ar_count + variance_count + hetero_count + 8; }
};

// What the OUTEST definition reads of the step: the run-wide unions over
// the MODEL statements, the run-level options, the BY variables, the places
// the columns bind, and how an entry of the variable list is named. The
// procedure fills it (DefineOutestDataSet).
struct OutestDefinitionInput {
  nuv::Handle data_set = nullptr;            // the OUTEST data set
  nuv::Handle input = nullptr;               // the input data set, source of the BY variables
  std::span<const std::int32_t> variables;   // run-wide variable-list entries
  std::span<const std::int32_t> ar_lags;     // union AR lags
  std::span<const std::int32_t> arch_lags;   // union ARCH lags
  std::span<const std::int32_t> garch_lags;  // union GARCH lags
  std::int32_t largest_hetero_parameters = 0;
  VarianceModelForm variance;  // the run-level variance form
  bool covout = false;         // COVOUT
  bool method_ml = false;      // METHOD=ML
  // KESTREL copies the BY variables' definitions from the input data set;
  // MERLIN adds each from its attributes.
  bool copy_by_variables = false;
  std::span<const std::int32_t> by_variables;
  // The name of a variable-list entry; false when it has none.
  std::function<bool(std::int32_t number, std::string& name)> entry_name;
  // The places the columns bind: the row's texts and cells, the method
  // name, and the value array (OutestLayout::ValueCount() doubles).
  OutestRowBuffers* rows = nullptr;
  const char* method_name = nullptr;
  double* values = nullptr;
};

struct OutestDefinition {
  std::unique_ptr<OutestLayout, OutestLayoutRelease> layout;
  nuv::Handle writer = nullptr;  // the definitions handle: from then on the OUTEST writer
};

// Defines the OUTEST data set of the step (type "EST", its label and every
// variable in order). Called once per step when OUTEST= is given, after the
// run-wide unions, the name buffers and the value array exist. A type or
// label the host would not set (328/8169, 8170) and a variable-list entry
// left out (328/8141, 8142) are added to `findings`, for the caller to issue
// once the definitions end; the host's own log lines of a failed definition
// (written as they happen) come before them.
OutestDefinition DefineOutestVariables(const OutestDefinitionInput& input, Findings& findings);

// The variance columns of the union, in data-set order, from the run-level
// variance form and the union ARCH and GARCH lags.
std::vector<OutestLayout::VarianceColumn> UnionVarianceColumns(const VarianceModelForm& form,
                                                               std::span<const std::int32_t> arch_lags,
                                                               std::span<const std::int32_t> garch_lags);

// Puts the status's catalogue text into the status text, blank-padded.
void WriteOutestStatusText(OutestRowBuffers& rows, OutestStatus status);

// Copies text into a blank-padded name buffer (cut at its capacity).
void FillNameBuffer(NameBuffer& buffer, std::string_view text);

}  // namespace kestrel
