/*
 * Turns one parsed MODEL statement into the settings, flags and fit fields of the run state.
 * DecodeModelSettings first moves the per-model list cursors, then sends a fresh flag set and
 * settings block through a chain of small decoders and stores both in the run at the end. The
 * order of the chain matters: DecodeBits lays down the raw option bits, and later steps override
 * them, choose by the GARCH part and AR method found before them, or count parameters from flags
 * already settled. Some decoders write to the run directly, among them those for the covariance
 * estimator, the method, Durbin-Watson and the fit options.
 */
#include "procedure/model_decode/decode_model_settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "procedure/model_decode/fit_settings_decode.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/settings/process_flags.h"
#include "procedure/settings/statement_kind.h"
#include "procedure/statements/plot_request.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

// DecodeModelSettings reads MODEL statements of both procedures by the
// KESTREL names; the options MERLIN shares must have the same numbers there.
using kestrel_options::ModelBit;
using kestrel_options::ModelSlot;
// COVOUT and JACOBOUT$ are PROC options; the statement pass OR-s the PROC
// statement's bits into every MODEL statement.
using kestrel_options::ProcBit;
namespace merlin = merlin_options;
// Renumbering one of these options in either table stops the build here, instead of letting a
// MERLIN statement be read through the wrong slot.
static_assert(OptionNumber(ModelSlot::kNlag) == OptionNumber(merlin::ModelSlot::kNlag) &&
              OptionNumber(ModelSlot::kMaxiter) == OptionNumber(merlin::ModelSlot::kMaxiter) &&
              OptionNumber(ModelSlot::kConverge) == OptionNumber(merlin::ModelSlot::kConverge) &&
              OptionNumber(ModelSlot::kSingular) == OptionNumber(merlin::ModelSlot::kSingular) &&
              OptionNumber(ModelSlot::kSlstay) == OptionNumber(merlin::ModelSlot::kSlstay) &&
              OptionNumber(ModelSlot::kDw) == OptionNumber(merlin::ModelSlot::kDw) &&
              OptionNumber(ModelSlot::kMethod) == OptionNumber(merlin::ModelSlot::kMethod));
static_assert(OptionNumber(ModelBit::kNoint) == OptionNumber(merlin::ModelBit::kNoint) &&
              OptionNumber(ModelBit::kIter) == OptionNumber(merlin::ModelBit::kIter) &&
              OptionNumber(ModelBit::kNoprint) == OptionNumber(merlin::ModelBit::kNoprint) &&
              OptionNumber(ModelBit::kAll) == OptionNumber(merlin::ModelBit::kAll) &&
              OptionNumber(ModelBit::kDwprob) == OptionNumber(merlin::ModelBit::kDwprob) &&
              OptionNumber(ModelBit::kLagdep) == OptionNumber(merlin::ModelBit::kLagdep) &&
              OptionNumber(ModelBit::kLdw) == OptionNumber(merlin::ModelBit::kLdw) &&
              OptionNumber(ModelBit::kDebug) == OptionNumber(merlin::ModelBit::kDebug));

// The values the keywords of TYPE=, STARTUP=, COVEST=, DIST= and METHOD=
// write into their slots.
using kestrel_options::ModelCovest;
using kestrel_options::ModelDist;
using kestrel_options::ModelGarchType;
using kestrel_options::ModelKpssKernel;
using kestrel_options::ModelKpssMethod;
using kestrel_options::ModelMethod;
using kestrel_options::ModelStartup;
namespace model_default = kestrel_options::model_default;
// HC0 to HC4, HAC and NEWEYWEST, the sandwich estimators, are the codes from
// HC0 on.
constexpr int kCovestSandwichFloor = OptionValue(ModelCovest::kHc0);
constexpr std::uint64_t kOrdinaryMissingBits = 0xFFFFD10000000000ull;
// The largest 32-bit signed integer. DecodeSimulation compares against it as a double, before the
// count is narrowed to int.
constexpr double kLargestSimulationCount = 2147483647.0;

// DecodeMethod uses a METHOD= code directly as an index here, so the order must follow those
// codes. A name must also fit the eight characters that WriteMethodName reserves.
constexpr const char* kMethodNames[4] = {"ITYW", "YW", "ULS", "ML"};

// The bit pattern is a NaN (exponent bits all ones, fraction not zero), so it is built from its
// bits. Like any NaN it compares unequal even to itself, so == cannot find it.
double OrdinaryMissing() {
  double value;
  std::memcpy(&value, &kOrdinaryMissingBits, sizeof value);
  return value;
}

// Presence decides, not the value: a slot given as 0 keeps its 0, and the default fills in only
// for a slot that was not given.
double ValueOr(const nuv::ParsedStatement& s, ModelSlot slot, double default_value) {
  return SlotPresent(s, slot) ? SlotNumber(s, slot) : default_value;
}

// A slot that holds the code of a keyword (PVALUE=DIST, Z=Y, KERNEL=QS, ...).
template <OptionValueName E>
int ValueOr(const nuv::ParsedStatement& s, ModelSlot slot, E default_value) {
  return SlotPresent(s, slot) ? SlotInt(s, slot) : OptionValue(default_value);
}

}  // namespace

// Moves to the entries of the next MODEL statement. The lists are walked in step with the
// statements, so this must run once per statement: a second call would pair the model with its
// successor's PDL, RESTRICT, TEST and HETERO entries. A negative position means no model has been
// reached yet, and the cursors then start at the heads.
void AdvanceModelCursors(RunState& run) {
  if (run.current_model_position < 0) {
    run.current_model_position = 0;
    run.pdl_cursor = run.pdl_head;
    run.restrict_cursor = run.restrict_head;
    run.test_cursor = run.test_head;
    run.hetero_cursor = run.hetero_head;
    return;
  }
  ++run.current_model_position;
  // A cursor that has run off its list stays null. With two PDL entries and three models, the
  // third call leaves pdl_cursor null, and DecodeCounts then treats the model as having no PDL
  // terms.
  if (run.pdl_cursor != nullptr) run.pdl_cursor = run.pdl_cursor->next;
  if (run.restrict_cursor != nullptr) run.restrict_cursor = run.restrict_cursor->next;
  if (run.test_cursor != nullptr) run.test_cursor = run.test_cursor->next;
  if (run.hetero_cursor != nullptr) run.hetero_cursor = run.hetero_cursor->next;
}

namespace {

// The option bits that map one to one onto flags, and the leading bytes.
void DecodeBits(const nuv::ParsedStatement& s, ModelFlags& f) {
  // These values are starting points. Later steps may change trust, exact_dw, iterated, loglikl,
  // godfrey, no_variance_constant and the flags that ALL raises, so this function has to run
  // before them.
  f.covout = HasBit(s, ProcBit::kCovout);
  f.debug = HasBit(s, ModelBit::kDebug);
  f.debug_constraints = HasBit(s, ModelBit::kDebugConstraints);
  f.ignore_nonlin = HasBit(s, ModelBit::kIgnoreNonlin);
  f.decoded = 1;
  f.noint = HasBit(s, ModelBit::kNoint);
  // Stored as the opposite of its option bit, as are hqc_shown and ldw_absent below: the flag is 1
  // when the option is missing.
  f.printing = !HasBit(s, ModelBit::kNoprint);
  f.itprint = HasBit(s, ModelBit::kItprint);
  f.iterated = HasBit(s, ModelBit::kIter);
  f.backstep = HasBit(s, ModelBit::kBackstep);
  f.all = HasBit(s, ModelBit::kAll);
  f.ginv = HasBit(s, ModelBit::kGinv);
  f.coef = HasBit(s, ModelBit::kCoef);
  f.covb = HasBit(s, ModelBit::kCovb);
  f.corrb = HasBit(s, ModelBit::kCorrb);
  f.exact_dw = HasBit(s, ModelBit::kDwprob);
  f.lagdep = HasBit(s, ModelBit::kLagdep);
  f.partial = HasBit(s, ModelBit::kPartial);
  f.nomiss = HasBit(s, ModelBit::kNomiss);
  f.center = HasBit(s, ModelBit::kCenter);
  f.no_variance_constant = HasBit(s, ModelBit::kGarchNoint);
  f.trust = HasBit(s, ModelBit::kTrust);
  const bool lk = HasBit(s, ModelBit::kArchtestLk), wl = HasBit(s, ModelBit::kArchtestWl);
  const bool qlm = HasBit(s, ModelBit::kArchtestQlm), all = HasBit(s, ModelBit::kArchtestAll);
  // A sub-option implies the test itself, and ARCHTEST without one means QLM. So ARCHTEST alone
  // sets archtest and archtest_qlm, the LK sub-option sets archtest and archtest_lk but not QLM,
  // and ALL sets all three variants.
  const bool any_sub = lk || wl || qlm || all;
  f.archtest = HasBit(s, ModelBit::kArchtest) || any_sub;
  f.archtest_lk = lk || all;
  f.archtest_wl = wl || all;
  f.archtest_qlm = qlm || all || (HasBit(s, ModelBit::kArchtest) && !any_sub);
  f.archtest_all = all;
  f.bds = HasBit(s, ModelBit::kBds);
  f.vnrrank = HasBit(s, ModelBit::kVnrrank);
  f.runs = HasBit(s, ModelBit::kRuns);
  f.turning_points = HasBit(s, ModelBit::kTp);
  f.loglikl = HasBit(s, ModelBit::kLoglikl);
  f.ursq = HasBit(s, ModelBit::kUrsq);
  f.reserved_56 = 1;
  f.godfrey = HasBit(s, ModelBit::kGodfrey);
  f.kpss = HasBit(s, ModelBit::kKpss);
  f.normal = HasBit(s, ModelBit::kNormal);
  f.reset = HasBit(s, ModelBit::kReset);
  f.reserved_69 = 1;
  f.hqc_shown = !HasBit(s, ModelBit::kNohqc);
  f.jacobout = HasBit(s, ProcBit::kJacobout);
  f.hac_prewhitening = HasBit(s, ModelBit::kCovestPrewhitening);
  f.hac_adjustdf = HasBit(s, ModelBit::kCovestAdjustdf);
  f.hac_samplesize_int = HasBit(s, ModelBit::kCovestSamplesizeInt);
  f.break_rows = HasBit(s, ModelBit::kBp);
  f.bp_hac = HasBit(s, ModelBit::kBpHac);
  f.bp_prewhitening = HasBit(s, ModelBit::kBpPrewhitening);
  f.bp_hr = HasBit(s, ModelBit::kBpHr);
  f.bp_he = HasBit(s, ModelBit::kBpHe);
  f.bp_hq = HasBit(s, ModelBit::kBpHq);
  f.bp_ho = HasBit(s, ModelBit::kBpHo);
  f.bp_samplesize_int = HasBit(s, ModelBit::kBpSamplesizeInt);
  f.ldw_absent = !HasBit(s, ModelBit::kLdw);
}

// The GARCH part of the model as the counts need it.
struct GarchPart {
  bool present = false;
  int q = 0;  // count of the Q= list
  int p = 0;  // count of the P= list
  ModelGarchType type = ModelGarchType::kNelsoncao;
};

// What a TYPE= kind of plain GARCH sets: the class of its constraints (0
// none, 1 nonnegative, 2 stationary) and the model flags it raises. The
// other processes' keywords set their bytes of kProcessFlags instead.
struct GarchTypeEffect {
  ModelGarchType type;
  std::int32_t type_class;
  std::array<ModelFlag, 2> flags;  // null: none
};

constexpr GarchTypeEffect kGarchTypeEffects[] = {
    {ModelGarchType::kNoconstraint, 0, {}},
    {ModelGarchType::kNonnegative, 1, {&ModelFlags::garch_nonnegative}},
    {ModelGarchType::kStationary, 2, {&ModelFlags::garch_nonnegative, &ModelFlags::stationary}},
    {ModelGarchType::kIntegrated, 1, {&ModelFlags::garch_nonnegative, &ModelFlags::integrated}},
};
// NELSONCAO, the default, and any other value.
constexpr GarchTypeEffect kNelsonCaoEffect{ModelGarchType::kNelsoncao, 0, {&ModelFlags::nelson_cao}};

// The process table is asked first. A keyword found there gets class 0 and its process bytes, and
// the constraint table is not consulted. Otherwise the table decides, with Nelson-Cao as the
// fallback: STATIONARY gives class 2 and raises garch_nonnegative and stationary, while an
// unlisted value gives class 0 and nelson_cao.
void DecodeGarchType(ModelGarchType type, ModelFlags& f, ModelSettings& m) {
  if (const ProcessFlag* process = ProcessFlagOfKeyword(type)) {
    m.garch_type_class = 0;
    SetProcessBytes(*process, f, 1);
    return;
  }
  const auto listed = std::find_if(std::begin(kGarchTypeEffects), std::end(kGarchTypeEffects),
                                   [type](const GarchTypeEffect& effect) { return effect.type == type; });
  const GarchTypeEffect& effect = listed != std::end(kGarchTypeEffects) ? *listed : kNelsonCaoEffect;
  m.garch_type_class = effect.type_class;
  for (const ModelFlag flag : effect.flags) {
    // Entries with fewer than two flags leave the rest of the array as null member pointers, and
    // writing through one of those is undefined.
    if (flag != nullptr) f.*flag = 1;
  }
}

// The presence test keeps an absent STARTUP= from matching a keyword by way of whatever number the
// empty slot yields.
bool StartupIs(const nuv::ParsedStatement& s, ModelStartup startup) {
  return SlotPresent(s, ModelSlot::kStartup) && SlotInt(s, ModelSlot::kStartup) == OptionValue(startup);
}

// The GARCH part: its presence and orders, STARTUP, the ARCH-in-mean term,
// TYPE and DIST, and the variance flags a model without one must not keep.
GarchPart DecodeGarchPart(const nuv::ParsedStatement& s, ModelFlags& f, ModelSettings& m) {
  GarchPart garch;
  garch.q = ListCount(s, ModelSlot::kArchQ);
  garch.p = ListCount(s, ModelSlot::kGarchP);
  // The Q= list alone decides. With P= but no Q= there is no GARCH part, although garch.p keeps
  // its count and still reaches garch_order.
  garch.present = garch.q > 0;
  f.garch = garch.present;

  if (StartupIs(s, ModelStartup::kEstimate)) f.startup_estimated = 1;
  if (StartupIs(s, ModelStartup::kInitone) || StartupIs(s, ModelStartup::kInittwo)) f.startup_initial = 1;
  // Naming a form of the mean term switches the term on by itself. Without a form, the option bit
  // decides and the default form is stored either way.
  if (SlotPresent(s, ModelSlot::kGarchMeanForm)) {
    f.arch_in_mean = 1;
    m.arch_m_form = SlotInt(s, ModelSlot::kGarchMeanForm);
  } else {
    f.arch_in_mean = HasBit(s, ModelBit::kGarchMean);
    m.arch_m_form = OptionValue(model_default::kGarchMeanForm);
  }
  garch.type = static_cast<ModelGarchType>(SlotInt(s, ModelSlot::kGarchType));
  // Raises the type flags before it is known whether they may stay; the branch for a model without
  // a GARCH part clears most of them again below.
  DecodeGarchType(garch.type, f, m);
  f.student_t = SlotInt(s, ModelSlot::kDist) == OptionValue(ModelDist::kT);

  if (garch.present) {
    // Only the integrated type may drop its variance intercept. VarianceParameterCount applies the
    // same rule, and the two must agree or the parameter count is off by one.
    if (garch.type != ModelGarchType::kIntegrated) f.no_variance_constant = 0;
  } else {
    // garch_nonnegative, a process's second byte (EGARCH's level) and
    // nelson_cao stay as TYPE set them.
    for (const ProcessFlag& entry : kProcessFlags) f.*(entry.flag) = 0;
    f.arch_in_mean = 0;
    f.integrated = f.stationary = f.startup_estimated = f.startup_initial = 0;
  }
  // The stationary type does not estimate the startup value, so STARTUP=ESTIMATE is withdrawn.
  // This must happen before DecodeCounts, where the flag would add one variance parameter.
  if (garch.type == ModelGarchType::kStationary && StartupIs(s, ModelStartup::kEstimate))
    f.startup_estimated = 0;
  return garch;
}

// HETERO without a GARCH part takes TRUST from the HETERO statement.
void DecodeHeteroWithoutGarch(const HeteroSpec* hetero, const GarchPart& garch, ModelFlags& f) {
  // A HETERO statement without parameters changes nothing here. Otherwise its TRUST replaces the
  // MODEL statement's bit even when it is 0, and hetero_only later makes DecodeMethod name the
  // model ML.
  if (!garch.present && hetero != nullptr && hetero->parameter_count >= 1) {
    f.hetero_only = 1;
    f.trust = hetero->trust;
  }
}

// OPTMETHOD= names the technique of a likelihood fit whatever TRUST,
// GARCH=(TR) or the HETERO statement's TRUST asked for: TRUREG the trust
// region, QUANEW the quasi-Newton technique.
void ApplyOptmethod(const nuv::ParsedStatement& s, ModelFlags& f) {
  if (!SlotPresent(s, ModelSlot::kOptmethod)) return;
  // Assigned rather than OR-ed, so a technique other than TRUREG also clears a TRUST asked for
  // earlier. That is why this step runs after the HETERO step.
  f.trust = SlotInt(s, ModelSlot::kOptmethod) == OptionValue(kestrel_options::ModelOptmethod::kTrureg);
}

void ApplyAllOption(const nuv::ParsedStatement& s, ModelFlags& f) {
  // ALL only adds: without it, flags raised by their own options stay as DecodeBits set them.
  if (!HasBit(s, ModelBit::kAll)) return;
  f.itprint = f.ginv = f.coef = f.covb = f.corrb = f.partial = 1;
}

// Fills in the settings of the tests that were asked for. For the others the fields keep their
// initial values, so a reader must check the test's flag first.
void DecodeTestOptions(const nuv::ParsedStatement& s, ModelSettings& m) {
  if (HasBit(s, ModelBit::kKpss)) {
    m.kpss_kernel = ValueOr(s, ModelSlot::kKpssKernel, model_default::kKpssKernel);
    // Without a method the kernel chooses it: Schwert's lag with the
    // Newey-West kernel, the automatic bandwidth with the others. Only
    // Schwert's method has a lag to default.
    const ModelKpssKernel kernel = static_cast<ModelKpssKernel>(m.kpss_kernel);
    m.kpss_bandwidth_method = ValueOr(
        s, ModelSlot::kKpssMethod,
        kernel == ModelKpssKernel::kNw ? ModelKpssMethod::kSchw : ModelKpssMethod::kAuto);
    // A written lag is kept whatever the method. Without one, Schwert's method takes the default
    // lag and the other methods get 0; a kernel other than kNw with neither method nor lag thus
    // ends as kAuto with lag 0.
    m.kpss_lag = SlotPresent(s, ModelSlot::kKpssLag) ? SlotInt(s, ModelSlot::kKpssLag)
                 : m.kpss_bandwidth_method == OptionValue(ModelKpssMethod::kSchw) ? model_default::kKpssLag
                                                                                  : 0;
  }
  if (HasBit(s, ModelBit::kBds)) {
    // Number slots are read as doubles, so a count loses any fraction here: 3.7 becomes 3.
    m.bds_limit = static_cast<int>(ValueOr(s, ModelSlot::kBdsM, model_default::kBdsM));
    m.bds_distance = ValueOr(s, ModelSlot::kBdsD, model_default::kBdsD);
    m.bds_pvalue_method = ValueOr(s, ModelSlot::kBdsPvalue, model_default::kBdsPvalue);
    m.bds_series = ValueOr(s, ModelSlot::kBdsZ, model_default::kBdsZ);
  }
  if (HasBit(s, ModelBit::kBp)) {
    m.bp_m = static_cast<int>(ValueOr(s, ModelSlot::kBpM, model_default::kBpM));
    m.bp_p = static_cast<int>(ValueOr(s, ModelSlot::kBpP, model_default::kBpP));
    m.bp_eps = ValueOr(s, ModelSlot::kBpEps, model_default::kBpEps);
    // ETA= has no default value: a missing value tells the break-point
    // search that none was given.
    m.bp_eta = ValueOr(s, ModelSlot::kBpEta, OrdinaryMissing());
    m.bp_printest = ValueOr(s, ModelSlot::kBpPrintest, model_default::kBpPrintest);
    m.bp_seq_level = ValueOr(s, ModelSlot::kBpSeq, model_default::kBpSeq);
    m.bp_hac_kernel = ValueOr(s, ModelSlot::kBpKernel, model_default::kBpKernel);
    m.bp_kernel_lb = ValueOr(s, ModelSlot::kBpKernellb, model_default::kBpKernellb);
    // BANDWIDTH= holds a number or the code of a rule (ANDREWS91, ...).
    m.bp_bandwidth = ValueOr(s, ModelSlot::kBpBandwidth, OptionValue(model_default::kBpBandwidth));
    m.bp_c = ValueOr(s, ModelSlot::kBpC, model_default::kBpC);
    m.bp_gamma = ValueOr(s, ModelSlot::kBpGamma, model_default::kBpGamma);
    m.bp_rate = ValueOr(s, ModelSlot::kBpRate, model_default::kBpRate);
    m.bp_constant = ValueOr(s, ModelSlot::kBpConstant, model_default::kBpConstant);
    m.bp_threads = SlotPresent(s, ModelSlot::kBpNthreads) ? SlotInt(s, ModelSlot::kBpNthreads)
                                                          : ReadHostCpuCount();
    // A thread count of zero or less also means the host's processor count. ReadHostCpuCount
    // returns at least 1, so bp_threads ends up at 1 or more.
    if (m.bp_threads < 1) m.bp_threads = ReadHostCpuCount();
  }
  if (HasBit(s, ModelBit::kVnrrank)) {
    m.vnr_pvalue_method = ValueOr(s, ModelSlot::kVnrrankPvalue, model_default::kVnrrankPvalue);
    m.vnr_series = ValueOr(s, ModelSlot::kVnrrankZ, model_default::kVnrrankZ);
  }
  if (HasBit(s, ModelBit::kRuns)) m.runs_series = ValueOr(s, ModelSlot::kRunsZ, model_default::kRunsZ);
  if (HasBit(s, ModelBit::kTp)) m.tp_series = ValueOr(s, ModelSlot::kTpZ, model_default::kTpZ);
}

// Writes the HAC settings straight into the run, and only for HAC and NEWEYWEST. With another code
// those fields keep what they held before, so covest_code must be checked before they are read.
void DecodeCovest(const nuv::ParsedStatement& s, RunState& run, ModelFlags& f) {
  const int code = SlotInt(s, ModelSlot::kCovest);
  run.covest_code = code;
  f.sandwich_covariance = code >= kCovestSandwichFloor;
  // Two requests need the score rows: a sandwich estimator and JACOBOUT. JACOBOUT alone raises
  // this flag while sandwich_covariance stays 0.
  f.score_rows = code >= kCovestSandwichFloor || HasBit(s, ProcBit::kJacobout);
  if (code == OptionValue(ModelCovest::kHac) || code == OptionValue(ModelCovest::kNeweywest)) {
    run.hac_kernel = ValueOr(s, ModelSlot::kCovestKernel, model_default::kCovestKernel);
    run.hac_kernel_lb = ValueOr(s, ModelSlot::kCovestKernellb, model_default::kCovestKernellb);
    run.hac_bandwidth = ValueOr(s, ModelSlot::kCovestBandwidth, OptionValue(model_default::kCovestBandwidth));
    run.hac_c = ValueOr(s, ModelSlot::kCovestC, model_default::kCovestC);
    run.hac_gamma = ValueOr(s, ModelSlot::kCovestGamma, model_default::kCovestGamma);
    run.hac_rate = ValueOr(s, ModelSlot::kCovestRate, model_default::kCovestRate);
    run.hac_constant = ValueOr(s, ModelSlot::kCovestConstant, model_default::kCovestConstant);
  }
}

// The name matching starts later; LAGDEP excludes the exact DW p-values.
void DecodeLagdepFlags(const nuv::ParsedStatement& s, ModelFlags& f) {
  f.lagdep_named = 0;
  // Undoes what DecodeBits took from DWPROB, so it has to come after it.
  if (HasBit(s, ModelBit::kLagdep)) f.exact_dw = 0;
}

// Keeps the name as a blank-padded field of eight characters without a terminating zero: ML is
// stored as the two letters and six blanks. Readers must go by length. A buffer that is already
// large enough is reused for the next model.
void WriteMethodName(ModelRunState& run, int name_index) {
  MethodName& name = run.method_name;
  constexpr int kWidth = 8;
  if (name.capacity < kWidth) {
    name.text = static_cast<char*>(AllocateHostBlock(Host()->default_pool, kWidth, kPoolFlagsStep));
    name.capacity = kWidth;
  }
  std::memset(name.text, ' ', name.capacity);
  const char* text = kMethodNames[name_index];
  std::memcpy(name.text, text, std::strlen(text));
  name.length = kWidth;
}

// The method of the AR part and the method name (an index of kMethodNames);
// a model estimated by ML shows its log-likelihood. A GARCH or HETERO model
// is named ML, its AR part is the Yule-Walker start. Returns the method.
ArMethod DecodeMethod(const nuv::ParsedStatement& s, ModelRunState& run, const GarchPart& garch,
                      ModelFlags& f) {
  const int method = SlotInt(s, ModelSlot::kMethod);
  ArMethod decoded = ArMethod::kYuleWalker;
  int name_index = 0;
  // Tested first, so METHOD=ITYW keeps its name and its iteration even for a GARCH or HETERO
  // model.
  if (method == OptionValue(ModelMethod::kItyw)) {
    f.iterated = 1;
    name_index = 0;
  } else if (garch.present || f.hetero_only) {
    // Only the name changes here. METHOD=ML on a GARCH model still leaves the AR method at
    // Yule-Walker, iterated if ITER was given.
    name_index = 3;
  } else if (method == 0) {
    // No METHOD= was given. A lagged dependent variable moves the default from Yule-Walker to
    // maximum likelihood.
    if (HasBit(s, ModelBit::kLagdep)) {
      decoded = ArMethod::kMaximumLikelihood;
      name_index = 3;
    } else {
      name_index = 1;
    }
  } else {
    if (method == OptionValue(ModelMethod::kUls)) decoded = ArMethod::kUnconditionalLeastSquares;
    if (method == OptionValue(ModelMethod::kMl)) decoded = ArMethod::kMaximumLikelihood;
    name_index = method;
  }
  // Keeps the name in line with the method: with ITER and no METHOD= the index goes from 1 to 0,
  // so the name is ITYW, and the next statement makes the method the iterated one.
  if (name_index == 1 && f.iterated) name_index = 0;
  // ITER (or METHOD=ITYW) iterates the Yule-Walker estimates.
  if (decoded == ArMethod::kYuleWalker && f.iterated) decoded = ArMethod::kIteratedYuleWalker;
  run.method = decoded;
  WriteMethodName(run, name_index);
  // loglik_forced records that the log-likelihood was switched on here and not by LOGLIKL. GARCH
  // and HETERO models are left out although they too carry the name ML.
  if (name_index == 3 && !garch.present && !f.hetero_only && !f.loglikl) {
    f.loglikl = 1;
    f.loglik_forced = 1;
  } else {
    f.loglik_forced = 0;
  }
  return decoded;
}

// The variance parameters a GARCH-family model adds to L.
int VarianceParameterCount(const nuv::ParsedStatement& s, const ModelFlags& f, const GarchPart& garch) {
  const ModelGarchType type = garch.type;
  const variance::VarianceProcess& process = variance::ProcessOf(ProcessOfKeyword(type));
  int count = 0;
  if (f.startup_estimated) ++count;
  if (f.arch_in_mean) ++count;
  if (!(type == ModelGarchType::kIntegrated && HasBit(s, ModelBit::kGarchNoint))) ++count;  // intercept
  count += garch.q + garch.p;
  if (f.student_t) ++count;  // degrees of freedom of t
  if (process.HasSecondSet()) count += garch.q;
  if (process.HasShape()) ++count;  // THETA, LAMBDA
  return count;
}

// largest_test is the equation count of the biggest single test, not a total: tests of 2 and 3
// equations give test_statements 2 and largest_test 3.
struct RestrictionCounts {
  int restriction_equations = 0;
  int test_statements = 0;
  int largest_test = 0;
};

RestrictionCounts CountRestrictions(RunState& run) {
  RestrictionCounts counts;
  // KESTREL's RESTRICT and TEST statements are the model's restriction set;
  // MERLIN's are compiled into its lists.
  if (IsMainProcedure(run)) {
    const ModelRestrictionCounts set = RestrictionCountsOf(GetRestrictionSet(run, run.current_model_index));
    counts.restriction_equations = set.restriction_equations;
    counts.test_statements = set.test_hypotheses;
    counts.largest_test = set.largest_test_equations;
    return counts;
  }
  // PDL end restrictions count as equations alongside the RESTRICT ones: one end restriction and
  // two statements of 1 and 2 equations give 4. This path reads the cursors, so
  // AdvanceModelCursors must have run for this model.
  counts.restriction_equations = run.pdl_cursor != nullptr ? run.pdl_cursor->EndRestrictionCount() : 0;
  if (run.restrict_cursor != nullptr) {
    for (const CompiledLinearStatement* r = run.restrict_cursor->first; r != nullptr; r = r->next) {
      counts.restriction_equations += r->equation_count;
    }
  }
  if (run.test_cursor != nullptr) {
    for (const CompiledLinearStatement* t = run.test_cursor->first; t != nullptr; t = t->next) {
      ++counts.test_statements;
      counts.largest_test = std::max(counts.largest_test, t->equation_count);
    }
  }
  return counts;
}

// The parameter and column counts, the list counts and the lag set.
void DecodeCounts(RunState& run, const nuv::ParsedStatement& s, const GarchPart& garch, ArMethod method,
                  const ModelFlags& f, ModelSettings& m, std::int32_t& ar_lag_count) {
  const HeteroSpec* hetero = run.hetero_cursor;
  const int hetero_parameters = hetero != nullptr ? hetero->parameter_count : 0;
  const int hetero_variables = hetero != nullptr ? hetero->variable_count : 0;
  const RestrictionCounts restrictions = CountRestrictions(run);
  const PdlSpec* pdl = run.pdl_cursor;
  const int k = IsMainProcedure(run) ? CountKeptColumns(ModelSlotAt(run, run.current_model_index))
                                     : ListCount(s, merlin::ModelSlot::kVariables) + 1;
  // PDL terms widen the design by their column total less one column per term: a total of 7 over 2
  // terms adds 5 to k.
  const int n_design = (pdl != nullptr ? pdl->ColumnTotal() - pdl->term_count : 0) + k;
  const int nlag = ListCount(s, ModelSlot::kNlag);
  // Counts lags, not their size: NLAG=(1 4) adds 2 parameters, while largest_ar_lag below becomes
  // 4. The presence test matters because a P= list without Q= must add nothing.
  const int l = nlag + (garch.present ? VarianceParameterCount(s, f, garch) : 0);
  const int o = n_design + l + hetero_parameters;

  // The last list element is taken as the largest lag, so the three lag lists must be in ascending
  // order.
  m.largest_ar_lag = static_cast<int>(ListLast(s, ModelSlot::kNlag));
  m.largest_arch_lag = static_cast<int>(ListLast(s, ModelSlot::kArchQ));
  m.largest_garch_lag = static_cast<int>(ListLast(s, ModelSlot::kGarchP));
  m.arch_order = garch.q;
  m.garch_order = garch.p;
  m.regressor_count = k;
  m.regressors_minus_two = k - 2;
  m.unit_columns = 1;
  m.row_columns = k + hetero_variables;
  m.design_columns = n_design;
  m.total_parameters = o;
  // When the AR parameters are estimated jointly with the regression, each parameter needs a
  // column; otherwise the design columns are enough.
  m.estimation_columns = EstimatesArJointly(method) ? o : n_design;
  m.restriction_equations = restrictions.restriction_equations;
  m.test_statements = restrictions.test_statements;
  m.largest_test_equations = restrictions.largest_test;
  m.phillips_count = ListCount(s, ModelSlot::kPhillips);
  m.adf_count = ListCount(s, ModelSlot::kAdf);
  m.chow_count = ListCount(s, ModelSlot::kChow);
  m.pchow_count = ListCount(s, ModelSlot::kPchow);
  // 0 without a GARCH part, 2 for STARTUP=INITTWO with at least one P= term, else 1. INITTWO with
  // an empty P= list therefore falls back to 1.
  m.garch_start_form = !garch.present ? 0 : (garch.p > 0 && StartupIs(s, ModelStartup::kInittwo)) ? 2 : 1;
  m.unit_count = 1;
  // One column of k is not a parameter, and NOINT takes away another. With k = 4, two AR lags and
  // neither GARCH nor HETERO, this gives 4 + 2 - 1 = 5, or 4 with NOINT.
  m.parameter_count = k + l + hetero_parameters - (f.noint ? 1 : 0) - 1;
  m.start_value_count = ListCount(s, ModelSlot::kInitial);
  m.start_values = ListValues(s, ModelSlot::kInitial);
  ar_lag_count = nlag;
}

void DecodeMethodFlags(ArMethod method, ModelFlags& f) {
  f.method_ml = method == ArMethod::kMaximumLikelihood;
  f.uls_or_ml = EstimatesArJointly(method);
  // Joint estimation is iterative by nature. The flag is raised only now because DecodeMethod
  // reads it as the user's ITER request.
  if (f.uls_or_ml) f.iterated = 1;
}

// An order of 0 counts as not given. The default order is then 1, or 0 with LAGDEP; DW=4 gives
// order 4 and dw_given 1 with or without LAGDEP.
void DecodeDurbinWatson(const nuv::ParsedStatement& s, ModelRunState& run, ModelFlags& f) {
  const int dw = SlotInt(s, ModelSlot::kDw);
  if (dw != 0) {
    run.durbin_watson_order = dw;
    f.dw_given = 1;
  } else {
    run.durbin_watson_order = HasBit(s, ModelBit::kLagdep) ? 0 : 1;
    f.dw_given = 0;
  }
  run.durbin_watson_flag = 1;
}

void DecodeGodfrey(const nuv::ParsedStatement& s, ModelFlags& f, ModelSettings& m) {
  if (SlotPresent(s, ModelSlot::kGodfrey)) {
    m.godfrey_order = SlotInt(s, ModelSlot::kGodfrey);
    // A nonzero order turns the test on by itself. An order of 0 does not clear a flag that
    // DecodeBits has already raised.
    if (m.godfrey_order != 0) f.godfrey = 1;
  } else {
    m.godfrey_order = HasBit(s, ModelBit::kGodfrey) ? model_default::kGodfrey : 0;
  }
}

void DecodeSimulation(const nuv::ParsedStatement& s, ModelSettings& m) {
  // Giving either option leads to both slots being read, and each value is then checked on its
  // own.
  if (SlotPresent(s, ModelSlot::kNsimul) || SlotPresent(s, ModelSlot::kSeed)) {
    const double count = SlotNumber(s, ModelSlot::kNsimul);
    // A count too large for an int is replaced by the default, not cut to the maximum.
    m.simulation_count = count > kLargestSimulationCount ? kestrel_options::model_default::kNsimul
                                                         : TruncatedInt(count);
    const double seed = SlotNumber(s, ModelSlot::kSeed);
    // A seed must lie between 1 and 2147483646. Zero, negative, larger and NaN values fail the
    // test and take the default, while a fraction is dropped: 12.7 becomes 12.
    m.simulation_seed = seed >= 1 && seed <= 2147483646.0 ? static_cast<int>(seed)
                                                          : kestrel_options::model_default::kSeed;
  } else {
    m.simulation_count = kestrel_options::model_default::kNsimul;
    m.simulation_seed = kestrel_options::model_default::kSeed;
  }
}

// The estimation options the run state keeps per model: the likelihood
// fit's settings decoded once, MAXITER=, CONVERGE= and the update from them.
void DecodeEstimationOptions(const nuv::ParsedStatement& s, const ModelFlags& f, RunState& run) {
  // Needs the finished flags, so it runs after the decoders that change them. The convergence
  // limit, iteration limit and update code below are copied from this result so that they cannot
  // differ from the fit's own settings.
  run.fit_settings = DecodeLikelihoodFitSettings(s, f);
  run.garch_shape = DecodeGarchShapeSettings(s);
  run.converge = run.fit_settings.converge;
  run.singular = SlotNumber(s, ModelSlot::kSingular);
  run.slstay = SlotNumber(s, ModelSlot::kSlstay);
  run.max_iterations = run.fit_settings.max_iterations;
  run.update_code = optimizer::Code(run.fit_settings.update);
}

}  // namespace

// Falls back to 1 when the host call fails or reports less than one processor, so callers can use
// the result as a thread count without a check.
std::int32_t ReadHostCpuCount() {
  std::int64_t count = 0;
  std::int64_t size = sizeof count;
  if (ReadHostValue("host.cpucount", &count, &size) != 0) return 1;
  // The host may deliver a four-byte value. It then fills just the first half of the eight-byte
  // buffer and has to be copied out at its own width, or the number would depend on the byte
  // order.
  if (size == sizeof(std::int32_t)) {
    std::int32_t narrow;
    std::memcpy(&narrow, &count, sizeof narrow);
    count = narrow;
  }
  return count >= 1 ? static_cast<std::int32_t>(count) : 1;
}

// The statement pointer is dereferenced at once and must not be null. Call this once for each
// MODEL statement, in statement order, because it also moves the cursors.
void DecodeModelSettings(RunState& run, nuv::ParsedStatement* statement) {
  const nuv::ParsedStatement& s = *statement;
  // Both blocks start fresh, so no setting or flag of the previous model carries over through
  // them.
  ModelSettings m{};
  ModelFlags f{};
  std::int32_t ar_lag_count = 0;

  AdvanceModelCursors(run);
  DecodeBits(s, f);
  const GarchPart garch = DecodeGarchPart(s, f, m);
  DecodeHeteroWithoutGarch(run.hetero_cursor, garch, f);
  ApplyOptmethod(s, f);
  ApplyAllOption(s, f);
  DecodeTestOptions(s, m);
  DecodeCovest(s, run, f);
  DecodeLagdepFlags(s, f);
  const ArMethod method = DecodeMethod(s, run, garch, f);
  DecodeCounts(run, s, garch, method, f, m, ar_lag_count);
  DecodeMethodFlags(method, f);
  DecodeDurbinWatson(s, run, f);
  DecodeGodfrey(s, f, m);
  DecodeSimulation(s, m);
  DecodeEstimationOptions(s, f, run);

  run.flags = f;
  // Only ever switched on here: one model that asks for the constraint trace leaves it on for the
  // models decoded after it.
  if (f.debug_constraints != 0) run.constraint_trace_asked = true;
  // Must follow the copy of f, which would otherwise overwrite the plot selection. The position is
  // zero-based, as AdvanceModelCursors counts it.
  run.flags.plots = SelectedModelPlots(static_cast<FitPlotRequest*>(run.plot_request),
                                       run.current_model_position);
  run.ar_lag_count = ar_lag_count;
  run.settings = m;
}

}  // namespace kestrel
