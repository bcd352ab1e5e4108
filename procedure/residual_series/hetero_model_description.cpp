// The fitted HETERO model as the residual series and the OUTPUT variances
// read it: the regression coefficients and the HETERO parameters the HETERO
// road kept, with the statement's link and switches.
#include <span>

#include "procedure/residual_series/estimation_stages.h"
#include "procedure/residual_series/residual_fit_view.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"

namespace kestrel {

bool DescribeHeteroModel(ByGroupRunState& group_run, ModelRunState& model_run, HeteroVarianceModel* model) {
  const FittedModel* fitted = CurrentFittedModel(group_run);
  // A model the HETERO road did not fit in this group has no variance to
  // predict; its failure was reported where the fit ended.
  const HeteroFitRecord* hetero_fit = fitted != nullptr ? FitRecordOf<HeteroFitRecord>(*fitted) : nullptr;
  if (model == nullptr || hetero_fit == nullptr || hetero_fit->hetero_parameters().empty()) return false;
  const HeteroSpec* hetero_statement = model_run.hetero_cursor;
  const std::span<const double> regression = fitted->regression();
  // Under NOINT the intercept position has no coefficient.
  const std::size_t skip = fitted->no_intercept && !regression.empty() ? 1 : 0;
  model->regression = regression.subspan(skip);
  model->hetero = hetero_fit->hetero_parameters();
  model->link = hetero_statement != nullptr ? hetero_statement->link : hetero_link::kExp;
  model->noint = fitted->no_intercept;
  model->xbeta = hetero_statement != nullptr && hetero_statement->xbeta != 0;
  model->noconst = hetero_statement != nullptr && hetero_statement->noconst != 0;
  return true;
}

}  // namespace kestrel
