#include "procedure/model_tables/cross_product_printing.h"

#include "estimation/ols_pass.h"
#include "interface/merlin_options.h"
#include "procedure/fit_report/model_tables.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "tables/xpx_matrices.h"

namespace kestrel {

void DecodeCrossProductOptions(StepRunState& step_run, ModelRunState& model_run,
                               const nuv::ParsedStatement& model) {
  const bool merlin = !IsMainProcedure(step_run);
  // The procedure is tested first, so MERLIN's bit numbers are not looked up in a KESTREL
  // statement.
  model_run.flags.print_xpx = merlin && HasBit(model, merlin_options::ModelBit::kXpx) ? 1 : 0;
  model_run.flags.print_inverse = merlin && HasBit(model, merlin_options::ModelBit::kI) ? 1 : 0;
}

CrossProductPrinting CrossProductPrintingFor(StepRunState& step_run, ModelRunState& model_run) {
  CrossProductPrinting printing;
  if (model_run.flags.printing == 0 || step_run.manager == nullptr) return printing;
  printing.cross_products = model_run.flags.print_xpx != 0;
  printing.inverse = model_run.flags.print_inverse != 0;
  printing.all = model_run.flags.all != 0;
  // Both run states are captured by reference, so the request must not outlive them; the table
  // context is made afresh for each matrix.
  printing.publish = [&step_run, &model_run](const CrossProductMatrix& matrix) {
    return PublishCrossProductMatrix(TableContextOf(step_run, model_run), matrix);
  };
  return printing;
}

void SetUpCrossProductPrinting(StepRunState& step_run, ModelRunState& model_run,
                               const nuv::ParsedStatement& model) {
  DecodeCrossProductOptions(step_run, model_run, model);
  MerlinStore(step_run).ols_work.printing = CrossProductPrintingFor(step_run, model_run);
}

}  // namespace kestrel
