/*
 * Carries the variance bytes of the flags over to the form, nonzero as true.
 */
#include "procedure/settings/variance_model_form.h"

#include "procedure/settings/process_flags.h"

namespace kestrel {

VarianceModelForm VarianceModelFormOf(const ModelFlags& flags) {
  VarianceModelForm form;
  form.garch = flags.garch != 0;
  form.no_variance_constant = flags.no_variance_constant != 0;
  for (const ProcessFlag& entry : kProcessFlags) {
    // No stop at the first hit, unlike ProcessOfFlags: flags that hold two processes pass both to
    // Use.
    if (flags.*(entry.flag) != 0) form.Use(entry.type);
  }
  form.arch_in_mean = flags.arch_in_mean != 0;
  form.student_t = flags.student_t != 0;
  form.startup_estimated = flags.startup_estimated != 0;
  return form;
}

}  // namespace kestrel
