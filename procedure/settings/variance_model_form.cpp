#include "procedure/settings/variance_model_form.h"

namespace kestrel {

VarianceModelForm VarianceModelFormOf(const ModelFlags& flags) {
  VarianceModelForm form;
  form.garch = flags.garch != 0;
  form.no_variance_constant = flags.no_variance_constant != 0;
  form.egarch = flags.egarch != 0;
  form.qgarch = flags.qgarch != 0;
  form.tgarch = flags.tgarch != 0;
  form.pgarch = flags.pgarch != 0;
  form.arch_in_mean = flags.arch_in_mean != 0;
  form.student_t = flags.student_t != 0;
  form.startup_estimated = flags.startup_estimated != 0;
  return form;
}

}  // namespace kestrel
