/*
 * Turns numeric type codes into parameter names and derives a model's dimensions from the counts
 * of its parts. A code is looked up first among the blocks of the registered variance processes
 * and then among the names common to all of them; the caller picks the long or short form, and
 * numbered kinds get their number appended. The dimensions are computed separately, each total
 * building on the one before. Nothing is kept between calls.
 */
#include "design/parameter_names.h"

#include <optional>
#include <string_view>

#include "variance/processes/process_registry.h"

namespace kestrel {

namespace {

struct NameForms {
  std::string_view long_form;
  std::string_view short_form;
  bool numbered;
};

std::optional<NameForms> NamesOfBlock(const variance::ParameterBlockNames& block, bool numbered) {
  if (!block.Present()) return std::nullopt;
  return NameForms{block.long_form, block.short_form, numbered};
}

// The names of a process's own blocks: the base of the type code picks the
// process (variance/processes/), the offset the block.
std::optional<NameForms> ProcessBlockForms(int type_code) {
  constexpr int kBaseStep = 10;
  // The remainder of a negative number is negative in C++, so such codes are turned away before
  // the split.
  if (type_code < 0) return std::nullopt;
  // Splits the code into tens and units: 21 gives base 20 and offset 1.
  const variance::VarianceProcess* process = variance::ProcessWithNameBase(type_code - type_code % kBaseStep);
  if (process == nullptr) return std::nullopt;
  switch (type_code % kBaseStep) {
    case kVarianceArchTerm:
      return NamesOfBlock(process->arch, true);
    case kVarianceGarchTerm:
      return NamesOfBlock(process->garch, true);
    case kVarianceShapeTerm:
      return NamesOfBlock(process->shape, false);
    case kVarianceSecondArch:
      return NamesOfBlock(process->second_arch, true);
    default:
      return std::nullopt;
  }
}

// The parameters every process may have, after its own blocks.
NameForms CommonForms(int type_code) {
  switch (type_code) {
    case kVarianceDelta:
      return {"DELTA", "_DELTA_", false};
    case kVarianceTdfi:
      return {"TDFI", "_TDFI_", false};
    case kVarianceStartup:
      return {"STARTUP", "_START_", false};
    case kVariancePresampleE2:
      return {"PRE_E2", "PRE_E2", false};
    case kVariancePresampleHt:
      return {"PRE_HT", "PRE_HT", false};
    default:
      // An unknown code yields the bare number as its name.
      return {"", "", true};
  }
}

// A process block wins over a common name, so code 3 becomes DELTA only when base 0 with offset 3
// finds no block.
NameForms FormsOf(int type_code) { return ProcessBlockForms(type_code).value_or(CommonForms(type_code)); }

}  // namespace

int VarianceTypeBase(const VarianceModelForm& form) {
  // The last process in the registry that the form uses.
  for (auto it = variance::kVarianceProcesses.rbegin(); it != variance::kVarianceProcesses.rend(); ++it) {
    if (form.Uses(it->type)) return it->name_code_base;
  }
  return kVarianceBaseGarch;
}

std::string VarianceParameterName(int number, int type_code, bool long_form) {
  const NameForms forms = FormsOf(type_code);
  std::string name(long_form ? forms.long_form : forms.short_form);
  if (forms.numbered) name += std::to_string(number);
  return name;
}

std::string ArParameterName(int lag, bool long_form) {
  return (long_form ? "AR" : "_A_") + std::to_string(lag);
}

std::string HeteroParameterName(int number, bool long_form) {
  return (long_form ? "HET" : "_HET_") + std::to_string(number);
}

ModelDimensions ComputeModelDimensions(const VarianceModelForm& variance, const ModelParts& parts) {
  ModelDimensions d;
  d.variable_columns = parts.variable_columns;
  // Each PDL term's single column is replaced by its expanded ones: 5 variables, 4 PDL columns and
  // 1 term give 8.
  d.design_columns = parts.variable_columns + parts.pdl_column_total - parts.pdl_term_count;
  d.all_parameter_order = d.design_columns + parts.ar_lag_count + parts.hetero_parameters +
                          VarianceParameterCount(variance, parts.arch_order, parts.garch_order);
  // Goes back to the columns before PDL expansion and leaves out the response, and the intercept
  // under NOINT. With 8 design columns, 5 variables and an order of 14, that is 14 - 8 + 5 - 1 =
  // 10, or 9 under NOINT.
  d.parameter_count = d.all_parameter_order - d.design_columns + d.variable_columns - 1 -
                      (parts.noint ? 1 : 0);
  d.covariance_order = parts.uls_or_ml ? d.all_parameter_order : d.design_columns;
  return d;
}

}  // namespace kestrel
