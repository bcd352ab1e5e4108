#include "design/parameter_names.h"

namespace kestrel {

namespace {

struct NameForms {
  const char* long_form;
  const char* short_form;
  bool numbered;
};

NameForms FormsOf(int type_code) {
  switch (type_code) {
    case 0:
      return {"ARCH", "_AH_", true};
    case 10:
      return {"EARCH", "_AH_", true};
    case 30:
      return {"QARCHA", "_AH_", true};
    case 40:
      return {"TARCHA", "_AH_", true};
    case 50:
      return {"PARCHA", "_AH_", true};
    case 1:
      return {"GARCH", "_GH_", true};
    case 11:
      return {"EGARCH", "_GH_", true};
    case 31:
      return {"QGARCH", "_GH_", true};
    case 41:
      return {"TGARCH", "_GH_", true};
    case 51:
      return {"PGARCH", "_GH_", true};
    case 33:
      return {"QARCHB", "_AHQ_", true};
    case 43:
      return {"TARCHB", "_AHT_", true};
    case 53:
      return {"PARCHB", "_AHP_", true};
    case 12:
      return {"THETA", "_THETA_", false};
    case 52:
      return {"LAMBDA", "_LAMBDA_", false};
    case 3:
      return {"DELTA", "_DELTA_", false};
    case 4:
      return {"TDFI", "_TDFI_", false};
    case 5:
      return {"STARTUP", "_START_", false};
    case 20:
      return {"PRE_E2", "PRE_E2", false};
    case 21:
      return {"PRE_HT", "PRE_HT", false};
    default:
      return {"", "", true};
  }
}

}  // namespace

int VarianceTypeBase(const VarianceModelForm& form) {
  if (form.pgarch) return kVarianceBasePgarch;
  if (form.tgarch) return kVarianceBaseTgarch;
  if (form.qgarch) return kVarianceBaseQgarch;
  if (form.egarch) return kVarianceBaseEgarch;
  return kVarianceBaseGarch;
}

std::string VarianceParameterName(int number, int type_code, bool long_form) {
  const NameForms forms = FormsOf(type_code);
  std::string name = long_form ? forms.long_form : forms.short_form;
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
  d.design_columns = parts.variable_columns + parts.pdl_column_total - parts.pdl_term_count;
  d.all_parameter_order = d.design_columns + parts.ar_lag_count + parts.hetero_parameters +
                          VarianceParameterCount(variance, parts.arch_order, parts.garch_order);
  d.parameter_count = d.all_parameter_order - d.design_columns + d.variable_columns - 1 -
                      (parts.noint ? 1 : 0);
  d.covariance_order = parts.uls_or_ml ? d.all_parameter_order : d.design_columns;
  return d;
}

}  // namespace kestrel
