// MERLIN's per-model store and the set-up of a MODEL statement's
// distributed-lag terms, called by the statement pass for every MODEL.
#include "procedure/merlin/merlin_models.h"

#include <algorithm>

#include "interface/merlin_options.h"
#include "module/host/data_sets.h"
#include "procedure/merlin/pdl_statement.h"
#include "procedure/messages/reported_messages.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/run_state.h"
#include "procedure/statements/statement_readers.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
constexpr std::size_t kLongestPdlName = 32;
}  // namespace

void MerlinModelStoreRelease::operator()(MerlinModelStore* store) const { delete store; }

MerlinModelStore& MerlinStore(StepRunState& run) {
  if (!run.merlin) run.merlin.reset(new MerlinModelStore);
  return *run.merlin;
}

PdlModel* MerlinPdlModel(StepRunState& run, int position) {
  if (!run.merlin || position < 0) return nullptr;
  auto& models = run.merlin->pdl_models;
  const auto at = static_cast<std::size_t>(position);
  if (at >= models.size() || !models[at] || !models[at]->HasTerms()) return nullptr;
  return models[at].get();
}

std::string InputVariableName(const StepRunState& run, std::int32_t number) {
  nuv::VariableAttributes* attributes = nullptr;
  if (run.input == nullptr || HostVariableAttributes(run.input, number, &attributes) != 0 ||
      attributes == nullptr || attributes->name == nullptr) {
    return {};
  }
  std::string name(attributes->name, attributes->name_length);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The statement pass calls this for every MODEL statement of MERLIN while
// its PDL cursor stands on the statement's node: the terms are read here,
// kept in the store by model position, and described in the node for the
// column map the pass builds next. Their bases wait for the estimation,
// where the rows are counted: a lag the rows cannot support is refused
// there before its basis (up to (L + 1) squared values) is computed.
int SetupPdlTerms(RunState& run, nuv::ParsedStatement* model) {
  MerlinModelStore& store = MerlinStore(run);
  const int position = std::max(GetModelIndex(run), 0);
  const auto at = static_cast<std::size_t>(position);
  if (store.pdl_models.size() <= at) {
    store.pdl_models.resize(at + 1);
    store.pdl_term_arrays.resize(at + 1);
  }
  store.pdl_models[at] = std::make_unique<PdlModel>();
  PdlModel& pdl = *store.pdl_models[at];

  const std::span<const std::int32_t> variables = SlotCodes(*model, merlin_options::ModelSlot::kVariables);
  const PdlVariableName name_of = [&run, variables](int regressor_index) {
    const auto index = static_cast<std::size_t>(regressor_index);
    if (regressor_index < 0 || index >= variables.size()) return std::string();
    return InputVariableName(run, variables[index]).substr(0, kLongestPdlName);
  };
  Findings findings;
  ReadPdlTermsFromStatement(*model, name_of, pdl, &findings);
  IssueFindings(findings);

  store.pdl_term_arrays[at] = std::make_unique<std::vector<PdlTerm>>();
  std::vector<PdlTerm>& terms = *store.pdl_term_arrays[at];
  for (const PdlTermBasis& basis : pdl.terms) {
    PdlTerm term;
    term.regressor_index = basis.regressor_index;
    term.lag_length = basis.lag_length;
    term.degree = basis.degree;
    term.second_degree = basis.minimum_degree;
    term.end_restriction = static_cast<std::int32_t>(basis.end_restriction);
    terms.push_back(term);
  }
  if (PdlSpec* node = run.pdl_cursor; node != nullptr) {
    node->term_count = static_cast<std::int32_t>(terms.size());
    node->terms = terms.empty() ? nullptr : terms.data();
  }
  return 0;
}

}  // namespace kestrel
