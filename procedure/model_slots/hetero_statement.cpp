// The HETERO statement of a KESTREL model read into the model's HeteroSpec:
// its options with their defaults and the number of variance parameters.
#include "module/host/messages.h"
#include "procedure/model_lists.h"
#include "procedure/model_slots/model_index.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/statement_pass/pass_neighbours.h"

namespace kestrel {

namespace {
namespace hetero_slot {
constexpr int kTest = 2, kVariables = 3, kCoef = 4, kStd = 5, kLink = 7;
}
namespace hetero_bit {
constexpr int kNoconst = 1, kTrust = 3;
}
namespace model_lag_slot {
constexpr int kArLags = 1, kArchOrder = 18, kArchList = 19, kGarchOrder = 20, kGarchList = 21;
}
namespace link {
constexpr int kExp = 1, kLinear = 3;
}
namespace coef {
constexpr int kNonnegative = 1, kZero = 2, kUnrestricted = 4;
}
constexpr int kTestLagrange = 1;
constexpr int kStdUnrestricted = 4;

int TruncatedOption(const nuv::ParsedStatement& s, int n, int absent) {
  return static_cast<int>(ReadOptionValue(s, n, absent));
}

bool HasGarchPart(const nuv::ParsedStatement& model) {
  using namespace model_lag_slot;
  return SlotPresent(model, kArchList) || SlotNumber(model, kArchOrder) > 0 || SlotPresent(model, kGarchList) ||
         SlotNumber(model, kGarchOrder) > 0;
}

void ClearSpec(HeteroSpec& hetero_spec) {
  hetero_spec.variables = nullptr;
  hetero_spec.variable_count = 0;
  hetero_spec.parameter_count = 0;
}
}  // namespace

int ReadHeteroStatement(RunState& run, HeteroSpec* hetero_spec, nuv::ParsedStatement& hetero,
                        nuv::ParsedStatement& model, int model_index) {
  if (hetero_spec == nullptr) return 0;
  hetero_spec->xbeta = 0;
  const bool garch = HasGarchPart(model);
  const bool ar_lags = ListCount(model, model_lag_slot::kArLags) > 0;
  if (!SlotPresent(hetero, hetero_slot::kVariables) || (!garch && ar_lags)) {
    ClearSpec(*hetero_spec);
    if (!SlotPresent(hetero, hetero_slot::kVariables)) HostMessage(328, 210);
    if (!garch && ar_lags) HostMessage(328, 211);
    return 0;
  }
  hetero_spec->test = TruncatedOption(hetero, hetero_slot::kTest, 0);
  hetero_spec->link = TruncatedOption(hetero, hetero_slot::kLink, 0);
  int default_coef = garch ? coef::kNonnegative : coef::kUnrestricted;
  if (hetero_spec->link == 0) hetero_spec->link = garch ? link::kLinear : link::kExp;
  hetero_spec->coef = TruncatedOption(hetero, hetero_slot::kCoef, default_coef);
  hetero_spec->std_code = TruncatedOption(hetero, hetero_slot::kStd, kStdUnrestricted);
  hetero_spec->noconst = HasBit(hetero, hetero_bit::kNoconst) ? 1 : 0;
  hetero_spec->trust = HasBit(hetero, hetero_bit::kTrust) ? 1 : 0;
  hetero_spec->lm = hetero_spec->test == kTestLagrange ? 1 : 0;
  if (hetero_spec->noconst != 0 && (garch || hetero_spec->link == link::kExp || hetero_spec->coef == coef::kZero)) {
    HostMessage(328, 212);
    hetero_spec->noconst = 0;
  }
  if (garch && hetero_spec->link != link::kLinear) HostMessage(328, 218);

  const int remembered = GetModelIndex(run);
  SetModelIndex(run, model_index);
  hetero_spec->xbeta = static_cast<std::uint8_t>(GetHeteroXbetaFlag(run));
  if (hetero_spec->xbeta == 0) {
    hetero_spec->variable_count = CountHeteroVariables(run) - 1;
    if (ResponseAmongHeteroVariables(run) != 0) HostMessage(328, 214);
    hetero_spec->parameter_count = garch ? hetero_spec->variable_count : hetero_spec->variable_count + 1;
  } else if (garch) {
    HostMessage(328, 216);
    hetero_spec->xbeta = 0;
    SetHeteroXbetaFlag(run, 0);
    hetero_spec->variable_count = 0;
    hetero_spec->parameter_count = 0;
  } else {
    hetero_spec->variable_count = 0;
    hetero_spec->parameter_count = 2;
  }
  SetModelIndex(run, remembered);
  return hetero_spec->parameter_count;
}

}  // namespace kestrel
