// The HETERO statement of a KESTREL model read into the model's HeteroSpec:
// its options with their defaults and the number of variance parameters.
#include "procedure/model_slots/hetero_statement.h"

#include "interface/kestrel_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {
using kestrel_options::HeteroBit;
using kestrel_options::HeteroCoef;
using kestrel_options::HeteroLink;
using kestrel_options::HeteroSlot;
using kestrel_options::HeteroStd;
using kestrel_options::HeteroTest;
using kestrel_options::ModelSlot;

int TruncatedOption(const nuv::ParsedStatement& s, HeteroSlot slot, int absent) {
  return static_cast<int>(ReadOptionValue(s, slot, absent));
}

// The two spellings are tested differently: a list slot counts by being present, a single slot
// only by a number above 0, so a single order of 0 does not make a GARCH part.
bool HasGarchPart(const nuv::ParsedStatement& model) {
  return SlotPresent(model, ModelSlot::kArchQ) || SlotNumber(model, ModelSlot::kArchQSingle) > 0 ||
         SlotPresent(model, ModelSlot::kGarchP) || SlotNumber(model, ModelSlot::kGarchPSingle) > 0;
}

void ClearSpec(HeteroSpec& hetero_spec) {
  hetero_spec.variables = nullptr;
  hetero_spec.variable_count = 0;
  hetero_spec.parameter_count = 0;
}
}  // namespace

// Settles first whether the model has a GARCH part, because the defaults of LINK= and COEF=, the
// fate of NOCONST and the parameter count all turn on it. Besides the spec it may change the slot,
// whose xbeta flag is cleared when XBETA meets a GARCH part.
int ReadHeteroStatement(ModelStatementSlot* slot, HeteroSpec* hetero_spec, nuv::ParsedStatement& hetero,
                        nuv::ParsedStatement& model) {
  if (hetero_spec == nullptr) return 0;
  hetero_spec->xbeta = 0;
  const bool garch = HasGarchPart(model);
  hetero_spec->in_garch_variance = garch ? 1 : 0;
  const bool ar_lags = ListCount(model, ModelSlot::kNlag) > 0;
  // AR lags stop the statement only without a GARCH part. Both conditions are tested again inside,
  // so a statement that fails on both gets both messages.
  if (!SlotPresent(hetero, HeteroSlot::kEffects) || (!garch && ar_lags)) {
    ClearSpec(*hetero_spec);
    if (!SlotPresent(hetero, HeteroSlot::kEffects)) IssueMessage(messages::kHeteroWithoutVariables);
    if (!garch && ar_lags) IssueMessage(messages::kHeteroWithArErrorsOnly);
    return 0;
  }
  hetero_spec->test = TruncatedOption(hetero, HeteroSlot::kTest, 0);
  hetero_spec->link = TruncatedOption(hetero, HeteroSlot::kLink, 0);
  const int default_coef = OptionValue(garch ? HeteroCoef::kNonnegative : HeteroCoef::kUnrest);
  // A link of 0 stands for one not given, so the default that suits the model is filled in here.
  if (hetero_spec->link == 0) hetero_spec->link = OptionValue(garch ? HeteroLink::kLinear : HeteroLink::kExp);
  hetero_spec->coef = TruncatedOption(hetero, HeteroSlot::kCoef, default_coef);
  hetero_spec->std_code = TruncatedOption(hetero, HeteroSlot::kStd, OptionValue(HeteroStd::kUnrest));
  hetero_spec->noconst = HasBit(hetero, HeteroBit::kNoconst) ? 1 : 0;
  hetero_spec->trust = HasBit(hetero, HeteroBit::kTrust) ? 1 : 0;
  hetero_spec->lm = hetero_spec->test == OptionValue(HeteroTest::kLagrange) ? 1 : 0;
  // Has to follow the defaults of link and coef. Without a GARCH part and without LINK=, for
  // example, link is already kExp here, so NOCONST is dropped with a message.
  if (hetero_spec->noconst != 0 && (garch || hetero_spec->link == OptionValue(HeteroLink::kExp) ||
                                    hetero_spec->coef == OptionValue(HeteroCoef::kZero))) {
    IssueMessage(messages::kHeteroNoconstIgnored);
    hetero_spec->noconst = 0;
  }
  if (garch && hetero_spec->link != OptionValue(HeteroLink::kLinear))
    IssueMessage(messages::kHeteroGarchNeedsLinearLink);
  // Inside a GARCH variance the HETERO terms are part of the GARCH
  // likelihood: there is no separate LM test and no STD= scale to apply.
  if (garch && (SlotPresent(hetero, HeteroSlot::kTest) || SlotPresent(hetero, HeteroSlot::kStd))) {
    IssueMessage(messages::kHeteroTestLmAndStdInsideGarch);
    hetero_spec->lm = 0;
  }

  // Without a slot the MODEL has no HETERO parameters at all (one fewer
  // than none, as the count below leaves out the HETERO constant).
  hetero_spec->xbeta = slot != nullptr ? slot->hetero.xbeta : 0;
  if (hetero_spec->xbeta == 0) {
    // Three HETERO parameters in the slot give 2 here, the constant being left out; the parameter
    // count is then 2 inside a GARCH variance and 3 otherwise.
    hetero_spec->variable_count = (slot != nullptr ? CountHeteroVariables(*slot) : -1) - 1;
    if (slot != nullptr && ResponseAmongHeteroVariables(*slot))
      IssueMessage(messages::kDependentAmongHeteroVariables);
    hetero_spec->parameter_count = garch ? hetero_spec->variable_count : hetero_spec->variable_count + 1;
  } else if (garch) {
    IssueMessage(messages::kHeteroXbetaWithGarch);
    hetero_spec->xbeta = 0;
    // Cleared in the slot too, so that code reading the slot later agrees with the spec.
    if (slot != nullptr) slot->hetero.xbeta = 0;
    hetero_spec->variable_count = 0;
    hetero_spec->parameter_count = 0;
  } else {
    // Under XBETA the count is fixed at 2, whatever parameters the slot holds.
    hetero_spec->variable_count = 0;
    hetero_spec->parameter_count = 2;
  }
  return hetero_spec->parameter_count;
}

}  // namespace kestrel
