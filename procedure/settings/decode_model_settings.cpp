/*
 * Turns one parsed MODEL statement into the run state that the rest of the step reads.
 * DecodeModelSettings first moves the per-MODEL cursors, then fills local settings and flags from
 * option bits and slots, and lastly copies them into the run. The order inside matters, because
 * later steps correct flags set earlier and the parameter counts depend on the corrected values. A
 * few results, such as the covariance and method codes, go straight to the run on the way.
 * RaiseWorkArraySizes reads what was stored for the current MODEL, so it has to follow the
 * decoding of that statement.
 */
#include "procedure/settings/decode_model_settings.h"

#include <algorithm>
#include <cstring>

#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

// Option bits of the MODEL statement (PROC bits are OR-ed in by the
// statement pass).
namespace bit {
// Bits and slots are numbered separately, so the same number means different things in the two
// namespaces: 7 is kGinv as a bit and kMaxiter as a slot.
constexpr int kCovout = 1, kNoint = 2, kIter = 3, kBackstep = 4, kNoprint = 5, kItprint = 6,
              kGinv = 7, kCoef = 8, kCovb = 9, kCorrb = 10, kAll = 11, kPartial = 12, kNomiss = 13,
              kDwprob = 18, kLagdep = 19, kCenter = 20, kArchMean = 21, kGarchNoint = 22,
              kTrust = 23, kArchtest = 24, kLoglikl = 25, kUrsq = 26, kNormal = 28, kReset = 29,
              kLdw = 30, kGodfrey = 33, kDebug = 39, kKpss = 40, kHacPrewhitening = 44,
              kAdjustdf = 45, kHacPrewhiteningInt = 48, kBpPrewhiteningInt = 49, kBds = 50,
              kArchLk = 55, kArchWl = 56, kVnrrank = 57, kRuns = 58, kTp = 59, kNohqc = 64,
              kJacobout = 68, kBp = 69, kBpHac = 73, kBpPrewhitening = 74, kBpHr = 75,
              kBpHe = 76, kArchQlm = 77, kArchAll = 78, kBpHq = 82, kBpHo = 83;
}  // namespace bit

// Option slots.
namespace slot {
constexpr int kNlag = 1, kRegressors = 3, kMaxiter = 7, kConverge = 9, kSlstay = 10,
              kSingular = 11, kDw = 12, kArchQ = 19, kGarchP = 21, kType = 22, kInitial = 23,
              kUpdate = 24, kLsmethod = 25, kArchMeanForm = 26, kDist = 27, kChow = 28,
              kPhillips = 29, kGodfrey = 30, kNsimul = 31, kSeed = 32, kPchow = 34,
              kCovest = 39, kStartup = 40, kKpssKernel = 41, kKpssMethod = 42, kKpssLag = 43,
              kAdf = 44, kMethod = 48, kBdsM = 51, kBdsD = 52, kBdsZ = 53, kBdsPvalue = 54,
              kVnrZ = 60, kVnrPvalue = 61, kRunsZ = 62, kTpZ = 63, kBpM = 70, kBpEps = 71,
              kBpP = 72, kBpBandwidth = 78, kBpKernel = 79, kBpKernelLb = 80, kBpThreads = 81,
              kBpEta = 84, kBpPrintest = 85, kBpSeq = 86, kBpC = 87, kBpGamma = 88,
              kBpRate = 89, kBpConstant = 90, kHacKernel = 91, kHacKernelLb = 92,
              kHacBandwidth = 93, kHacC = 94, kHacGamma = 95, kHacRate = 96, kHacConstant = 97;
}  // namespace slot

// GARCH TYPE= codes.
constexpr int kTypeNonnegative = 2, kTypeStationary = 3, kTypeIntegrated = 4, kTypeQgarch = 7,
              kTypeTgarch = 8, kTypePgarch = 9, kTypeEgarch = 10, kTypeNoConstraint = 1;
// Only the first of these adds a parameter, through f[67]. The other two share f[68] and are told
// apart later by garch_start_form.
constexpr int kStartupEstimate = 2, kStartupInitOne = 3, kStartupInitTwo = 4;
// The floor is a threshold, not a code of its own: 105 and 187 both lie above it, so they also
// raise the flags that DecodeCovest sets for codes from 100 up.
constexpr int kCovestHac = 105, kCovestNeweyWest = 187, kCovestSandwichFloor = 100;
constexpr int kDistT = 2;
constexpr int kMethodItyw = 4;
// The exponent bits are all set and the fraction is not zero, so this is a NaN. It compares
// unequal to everything, itself included, and has to be recognised by a NaN test or by its bits.
constexpr std::uint64_t kOrdinaryMissingBits = 0xFFFFD10000000000ull;
// The largest 32-bit int. A count above it is replaced by the default before the conversion to int
// can overflow.
constexpr double kLargestSimulationCount = 2147483647.0;
constexpr int kDefaultSimulations = 5000;
constexpr int kDefaultSeed = 100;

// Indexed by name_index. Entries 1 to 3 line up with the run's method codes, so such a code can
// serve as the index. ITYW sits at 0 although its METHOD= code is 4.
constexpr const char* kMethodNames[4] = {"ITYW", "YW", "ULS", "ML"};

// Copying the bytes keeps the exact NaN pattern, which a numeric conversion of the integer would
// not.
double OrdinaryMissing() {
  double value;
  std::memcpy(&value, &kOrdinaryMissingBits, sizeof value);
  return value;
}

// An unwritten slot reads as 0, so the keyword codes decoded through this treat 0 as not given.
int SlotInt(const nuv::ParsedStatement& s, int n) { return static_cast<int>(SlotNumber(s, n)); }

// Only presence is tested, so an explicit 0 is kept and does not turn into the default.
double ValueOr(const nuv::ParsedStatement& s, int n, double default_value) {
  return SlotPresent(s, n) ? SlotNumber(s, n) : default_value;
}

}  // namespace

// Call once for each MODEL, in statement order. The four lists run in parallel with the MODEL
// statements, one node for each, so an extra or skipped call would pair a model with another
// model's PDL, RESTRICT, TEST or HETERO specification.
void AdvanceModelCursors(RunState& run) {
  // A negative position means that no MODEL has been taken yet, so the first call goes to the list
  // heads instead of stepping past them.
  if (run.current_model_position < 0) {
    run.current_model_position = 0;
    run.pdl_cursor = run.pdl_head;
    run.restrict_cursor = run.restrict_head;
    run.test_cursor = run.test_head;
    run.hetero_cursor = run.hetero_head;
    return;
  }
  ++run.current_model_position;
  // A list that is absent or has run out stays null while the position keeps counting. Readers
  // take null as no such statements for this model.
  if (run.pdl_cursor != nullptr) run.pdl_cursor = run.pdl_cursor->next;
  if (run.restrict_cursor != nullptr) run.restrict_cursor = run.restrict_cursor->next;
  if (run.test_cursor != nullptr) run.test_cursor = run.test_cursor->next;
  if (run.hetero_cursor != nullptr) run.hetero_cursor = run.hetero_cursor->next;
}

namespace {

// Gives the flags their first values from the bits alone. It runs before the other decoding
// because that code overrides some entries, for example f[17], f[39], f[43] and f[59].
void DecodeBits(const nuv::ParsedStatement& s, ModelFlags& f) {
  f.covout = HasBit(s, bit::kCovout);
  f.debug = HasBit(s, bit::kDebug);
  f[0] = 1;
  f[1] = HasBit(s, bit::kNoint);
  // The option is a negative one, so the flag is stored inverted: 1 means print. f[70] and f[86]
  // are inverted in the same way.
  f[3] = !HasBit(s, bit::kNoprint);
  f[4] = HasBit(s, bit::kItprint);
  f[5] = HasBit(s, bit::kIter);
  f[8] = HasBit(s, bit::kBackstep);
  f[9] = HasBit(s, bit::kAll);
  f[10] = HasBit(s, bit::kGinv);
  f[11] = HasBit(s, bit::kCoef);
  f[12] = HasBit(s, bit::kCovb);
  f[13] = HasBit(s, bit::kCorrb);
  f[17] = HasBit(s, bit::kDwprob);
  f[18] = HasBit(s, bit::kLagdep);
  f[21] = HasBit(s, bit::kPartial);
  f[22] = HasBit(s, bit::kNomiss);
  f[30] = HasBit(s, bit::kCenter);
  f[39] = HasBit(s, bit::kGarchNoint);
  f[43] = HasBit(s, bit::kTrust);
  const bool lk = HasBit(s, bit::kArchLk), wl = HasBit(s, bit::kArchWl);
  const bool qlm = HasBit(s, bit::kArchQlm), all = HasBit(s, bit::kArchAll);
  const bool any_sub = lk || wl || qlm || all;
  // A suboption turns the test on even when ARCHTEST itself was not given.
  f[44] = HasBit(s, bit::kArchtest) || any_sub;
  f[45] = lk || all;
  f[46] = wl || all;
  // Plain ARCHTEST falls back to the QLM form. ARCHTEST alone sets f[44] and f[47]; with the LK
  // suboption added, f[45] is set and f[47] stays 0.
  f[47] = qlm || all || (HasBit(s, bit::kArchtest) && !any_sub);
  f[48] = all;
  f[49] = HasBit(s, bit::kBds);
  f[50] = HasBit(s, bit::kVnrrank);
  f[51] = HasBit(s, bit::kRuns);
  f[52] = HasBit(s, bit::kTp);
  f[53] = HasBit(s, bit::kLoglikl);
  f[55] = HasBit(s, bit::kUrsq);
  f[56] = 1;
  f[59] = HasBit(s, bit::kGodfrey);
  f[64] = HasBit(s, bit::kKpss);
  f[65] = HasBit(s, bit::kNormal);
  f[66] = HasBit(s, bit::kReset);
  f[69] = 1;
  f[70] = !HasBit(s, bit::kNohqc);
  f[72] = HasBit(s, bit::kJacobout);
  f[74] = HasBit(s, bit::kHacPrewhitening);
  f[75] = HasBit(s, bit::kAdjustdf);
  f[76] = HasBit(s, bit::kHacPrewhiteningInt);
  f[77] = HasBit(s, bit::kBp);
  f[78] = HasBit(s, bit::kBpHac);
  f[79] = HasBit(s, bit::kBpPrewhitening);
  f[80] = HasBit(s, bit::kBpHr);
  f[81] = HasBit(s, bit::kBpHe);
  f[82] = HasBit(s, bit::kBpHq);
  f[83] = HasBit(s, bit::kBpHo);
  f[84] = HasBit(s, bit::kBpPrewhiteningInt);
  f[86] = !HasBit(s, bit::kLdw);
}

// Runs for each MODEL, with or without ARCH orders; the caller withdraws part of the result when
// there are none. A type that is not listed, including the 0 of an absent TYPE=, takes the default
// branch and sets f[38].
void DecodeGarchType(int type, ModelFlags& f, ModelSettings& m) {
  switch (type) {
    case kTypeNoConstraint: m.garch_type_class = 0; break;
    case kTypeNonnegative: m.garch_type_class = 1; f[31] = 1; break;
    case kTypeStationary: m.garch_type_class = 2; f[31] = 1; f[42] = 1; break;
    case kTypeIntegrated: m.garch_type_class = 1; f[31] = 1; f[41] = 1; break;
    case kTypeQgarch: m.garch_type_class = 0; f[33] = 1; break;
    case kTypeTgarch: m.garch_type_class = 0; f[34] = 1; break;
    case kTypePgarch: m.garch_type_class = 0; f[35] = 1; break;
    case kTypeEgarch: m.garch_type_class = 0; f[32] = 1; f[36] = 1; break;
    default: m.garch_type_class = 0; f[38] = 1; break;
  }
}

// Each group is read only when its test was requested. Otherwise its fields keep the zeros of the
// freshly initialised settings.
void DecodeTestOptions(const nuv::ParsedStatement& s, ModelSettings& m) {
  if (HasBit(s, bit::kKpss)) {
    m.kpss_kernel = SlotPresent(s, slot::kKpssKernel) ? SlotInt(s, slot::kKpssKernel) : 0;
    // The defaults depend on each other, so kernel, method and lag are decoded in this order. Bare
    // KPSS gives kernel 0, method 1 and lag 12. A nonzero kernel with nothing else gives method 3
    // and lag 0.
    m.kpss_bandwidth_method = SlotPresent(s, slot::kKpssMethod) ? SlotInt(s, slot::kKpssMethod)
                              : m.kpss_kernel != 0                ? 3
                                                                  : 1;
    m.kpss_lag = SlotPresent(s, slot::kKpssLag) ? SlotInt(s, slot::kKpssLag)
                 : m.kpss_bandwidth_method == 1  ? 12
                                                 : 0;
  }
  if (HasBit(s, bit::kBds)) {
    m.bds_limit = static_cast<int>(ValueOr(s, slot::kBdsM, 20));
    m.bds_distance = ValueOr(s, slot::kBdsD, 1.5);
    m.bds_pvalue_method = static_cast<int>(ValueOr(s, slot::kBdsPvalue, 1));
    m.bds_series = static_cast<int>(ValueOr(s, slot::kBdsZ, 1));
  }
  if (HasBit(s, bit::kBp)) {
    m.bp_m = static_cast<int>(ValueOr(s, slot::kBpM, 5));
    m.bp_p = static_cast<int>(ValueOr(s, slot::kBpP, 0));
    m.bp_eps = ValueOr(s, slot::kBpEps, 0.05);
    // The default is a missing value, so an omitted option can be told from every finite number a
    // user might give.
    m.bp_eta = ValueOr(s, slot::kBpEta, OrdinaryMissing());
    m.bp_printest = static_cast<int>(ValueOr(s, slot::kBpPrintest, -1));
    m.bp_seq_level = ValueOr(s, slot::kBpSeq, 0.05);
    m.bp_hac_kernel = SlotPresent(s, slot::kBpKernel) ? static_cast<double>(SlotInt(s, slot::kBpKernel)) : 4;
    m.bp_kernel_lb = ValueOr(s, slot::kBpKernelLb, 0.0001);
    m.bp_bandwidth = ValueOr(s, slot::kBpBandwidth, -1);
    m.bp_c = ValueOr(s, slot::kBpC, 12);
    m.bp_gamma = ValueOr(s, slot::kBpGamma, 0.75);
    m.bp_rate = ValueOr(s, slot::kBpRate, 0.3333);
    m.bp_constant = ValueOr(s, slot::kBpConstant, 0.5);
    m.bp_threads = SlotPresent(s, slot::kBpThreads) ? SlotInt(s, slot::kBpThreads) : ReadHostCpuCount();
    // A requested count of 0 or less also falls back to the host's count. As that is at least 1,
    // bp_threads ends up at least 1 here.
    if (m.bp_threads < 1) m.bp_threads = ReadHostCpuCount();
  }
  if (HasBit(s, bit::kVnrrank)) {
    m.vnr_pvalue_method = static_cast<int>(ValueOr(s, slot::kVnrPvalue, 1));
    m.vnr_series = static_cast<int>(ValueOr(s, slot::kVnrZ, 1));
  }
  if (HasBit(s, bit::kRuns)) m.runs_series = static_cast<int>(ValueOr(s, slot::kRunsZ, 1));
  if (HasBit(s, bit::kTp)) m.tp_series = static_cast<int>(ValueOr(s, slot::kTpZ, 1));
}

// Writes to the run directly, not to the local settings. The hac_ fields change only for the two
// codes tested below; for any other code they keep what they held before.
void DecodeCovest(const nuv::ParsedStatement& s, RunState& run, ModelFlags& f) {
  const int code = SlotInt(s, slot::kCovest);
  run.covest_code = code;
  f[73] = code >= kCovestSandwichFloor;
  // The same flag serves JACOBOUT, so it can be on while f[73] is off.
  f[71] = code >= kCovestSandwichFloor || HasBit(s, bit::kJacobout);
  if (code == kCovestHac || code == kCovestNeweyWest) {
    run.hac_kernel = SlotPresent(s, slot::kHacKernel) ? SlotInt(s, slot::kHacKernel) : 4;
    run.hac_kernel_lb = ValueOr(s, slot::kHacKernelLb, 0);
    run.hac_bandwidth = ValueOr(s, slot::kHacBandwidth, -1);
    run.hac_c = ValueOr(s, slot::kHacC, 12);
    run.hac_gamma = ValueOr(s, slot::kHacGamma, 0.75);
    run.hac_rate = ValueOr(s, slot::kHacRate, 0.3333);
    run.hac_constant = ValueOr(s, slot::kHacConstant, 0.5);
  }
}

// Stores the name blank-padded to eight characters with no terminating zero, so readers must go by
// the length. The text buffer is kept in the run and reused for later models.
void WriteMethodName(RunState& run, int name_index) {
  MethodName& name = run.method_name;
  constexpr int kWidth = 8;
  if (name.capacity < kWidth) {
    name.text = static_cast<char*>(AllocateHostBlock(Host()->default_pool, kWidth, kPoolFlagsStep));
    name.capacity = kWidth;
  }
  // Blanks the whole capacity, so no letters of a longer earlier name remain, such as the W of
  // ITYW when ML follows.
  std::memset(name.text, ' ', name.capacity);
  const char* text = kMethodNames[name_index];
  std::memcpy(name.text, text, std::strlen(text));
  name.length = kWidth;
}

// The variance parameters a GARCH-family model adds to L.
int VarianceParameterCount(const nuv::ParsedStatement& s, const ModelFlags& f, int type, int q,
                           int p) {
  // Flags 37, 40 and 67 must be final before this runs. With q = 1, p = 1 and none of those flags,
  // an unconstrained model has 1 + 2 = 3 parameters, EGARCH has 4, and PGARCH has 1 + 2 + 1 + 1 =
  // 5.
  int count = 0;
  if (f[67]) ++count;                     // start-up variance
  if (f[37]) ++count;                     // ARCH-in-mean
  if (type == kTypeEgarch) ++count;       // exponential term
  // The intercept can be dropped only for the integrated type. For other types the bit is ignored
  // and the intercept still counts.
  if (!(type == kTypeIntegrated && HasBit(s, bit::kGarchNoint))) ++count;  // intercept
  count += q + p;
  if (f[40]) ++count;                     // degrees of freedom of t
  // These types carry one more coefficient for each ARCH lag.
  if (type == kTypeQgarch || type == kTypeTgarch || type == kTypePgarch) count += q;
  if (type == kTypePgarch) ++count;       // power
  return count;
}

}  // namespace

// Returns at least 1 on each path, so callers can use the result as a thread count without testing
// it.
std::int32_t ReadHostCpuCount() {
  std::int64_t count = 0;
  std::int64_t size = sizeof count;
  if (ReadHostValue("host.cpucount", &count, &size) != 0) return 1;
  // The host reports how many bytes it wrote. A four-byte answer fills only the front of the
  // eight-byte variable, so those bytes are read back as a 32-bit value, which works for either
  // byte order.
  if (size == sizeof(std::int32_t)) {
    std::int32_t narrow;
    std::memcpy(&narrow, &count, sizeof narrow);
    count = narrow;
  }
  return count >= 1 ? static_cast<std::int32_t>(count) : 1;
}

// The statement must not be null. Calling this twice for one MODEL would move the cursors on and
// decode it against the next model's lists.
void DecodeModelSettings(RunState& run, nuv::ParsedStatement* statement) {
  const nuv::ParsedStatement& s = *statement;
  // Value initialisation zeroes the settings and flags, so nothing leaks in from the previous
  // MODEL through them.
  ModelSettings m{};
  ModelFlags f{};
  ArLagSet lag_set{};

  // Has to come before the HETERO, PDL, RESTRICT and TEST cursors and the model position are read
  // below.
  AdvanceModelCursors(run);
  DecodeBits(s, f);

  const int q = ListCount(s, slot::kArchQ);
  const int p = ListCount(s, slot::kGarchP);
  // The ARCH order alone decides. A GARCH list with no ARCH list leaves this false, and no
  // variance parameters are counted.
  const bool garch = q > 0;
  f[27] = garch;

  if (SlotPresent(s, slot::kStartup)) {
    const int startup = SlotInt(s, slot::kStartup);
    if (startup == kStartupEstimate) f[67] = 1;
    if (startup == kStartupInitOne || startup == kStartupInitTwo) f[68] = 1;
  }
  // Giving a form implies ARCH-in-mean even without the bit; the bit alone selects form 2.
  if (SlotPresent(s, slot::kArchMeanForm)) {
    f[37] = 1;
    m.arch_m_form = SlotInt(s, slot::kArchMeanForm);
  } else {
    f[37] = HasBit(s, bit::kArchMean);
    m.arch_m_form = 2;
  }
  const int type = SlotInt(s, slot::kType);
  DecodeGarchType(type, f, m);
  f[40] = SlotInt(s, slot::kDist) == kDistT;

  if (garch) {
    // Keeps the flag in step with VarianceParameterCount, which drops the intercept only for the
    // integrated type.
    if (type != kTypeIntegrated) f[39] = 0;
  } else {
    // Without ARCH orders, TYPE=, start-up and in-mean options have nothing to act on, so these
    // entries are cleared again.
    for (int k : {32, 33, 34, 35, 37, 41, 42, 67, 68}) f[k] = 0;
  }
  // The stationary type does not estimate the start-up variance. This must precede the parameter
  // count: with q = 1 and p = 1 the model then has 3 variance parameters, not 4.
  if (type == kTypeStationary && SlotPresent(s, slot::kStartup) &&
      SlotInt(s, slot::kStartup) == kStartupEstimate) {
    f[67] = 0;
  }

  const HeteroSpec* hetero = run.hetero_cursor;
  const int hetero_parameters = hetero != nullptr ? hetero->parameter_count : 0;
  const int hetero_variables = hetero != nullptr ? hetero->variable_count : 0;
  // ARCH orders take precedence, so f[26] stays 0 for such a model. When HETERO does apply, its
  // own trust setting replaces the MODEL's TRUST bit.
  if (!garch && hetero_parameters >= 1) {
    f[26] = 1;
    f[43] = hetero->trust;
  }

  // ALL only switches printing flags on, so it cannot undo an option given by itself.
  if (HasBit(s, bit::kAll)) {
    for (int k : {4, 10, 11, 12, 13, 21}) f[k] = 1;
  }
  DecodeTestOptions(s, m);
  DecodeCovest(s, run, f);

  f[19] = 0;
  // LAGDEP cancels a DWPROB request that DecodeBits has already recorded.
  if (HasBit(s, bit::kLagdep)) f[17] = 0;

  // Method code and name.
  const int method = SlotInt(s, slot::kMethod);
  // The code selects the estimator and the index selects the displayed name, and they can differ:
  // GARCH and HETERO models carry the Yule-Walker code but are shown as ML.
  int code = 0;
  int name_index = 0;
  if (method == kMethodItyw) {
    f[5] = 1;
    code = kMethodYuleWalker;
    name_index = 0;
  } else if (garch || f[26]) {
    code = kMethodYuleWalker;
    name_index = 3;
  } else if (method == 0) {
    // With no METHOD=, a lagged dependent variable changes the default from Yule-Walker to maximum
    // likelihood.
    if (HasBit(s, bit::kLagdep)) {
      code = kMethodMl;
      name_index = 3;
    } else {
      code = kMethodYuleWalker;
      name_index = 1;
    }
  } else {
    code = method;
    name_index = method;
  }
  // Yule-Walker with ITER is the iterated method, so METHOD=YW with ITER is shown as ITYW while
  // its code stays 1.
  if (name_index == 1 && f[5]) name_index = 0;
  run.method_code = code;
  WriteMethodName(run, name_index);
  // Plain ML turns the log-likelihood flag on by itself, and f[54] records that the user did not
  // ask for it.
  if (name_index == 3 && !garch && !f[26] && !f[53]) {
    f[53] = 1;
    f[54] = 1;
  } else {
    f[54] = 0;
  }

  // Counts.
  const PdlSpec* pdl = run.pdl_cursor;
  // PDL end-point restrictions count with the RESTRICT equations, since both need room in the same
  // restriction arrays.
  int restriction_equations = pdl != nullptr ? pdl->EndRestrictionCount() : 0;
  if (run.restrict_cursor != nullptr) {
    for (const CompiledLinearStatement* r = run.restrict_cursor->first; r != nullptr; r = r->next) {
      restriction_equations += r->equation_count;
    }
  }
  int test_statements = 0;
  // Tests are counted one by one, but the equation size is that of the largest single test, not
  // the sum.
  int largest_test = 0;
  if (run.test_cursor != nullptr) {
    for (const CompiledLinearStatement* t = run.test_cursor->first; t != nullptr; t = t->next) {
      ++test_statements;
      largest_test = std::max(largest_test, t->equation_count);
    }
  }
  const int k = IsMainProcedure(run) ? CountKeptColumns(run) : ListCount(s, slot::kRegressors) + 1;
  // Each PDL term's single place among the k columns is replaced by the term's own columns. With k
  // = 3, a column total of 4 and one term, this gives 4 - 1 + 3 = 6.
  const int n_design = (pdl != nullptr ? pdl->ColumnTotal() - pdl->term_count : 0) + k;
  const int nlag = ListCount(s, slot::kNlag);
  // With k = 3, two AR lags, an unconstrained model with q = 1 and p = 1, and no PDL or HETERO, l
  // is 2 + 3 = 5 and o is 8.
  const int l = nlag + (garch ? VarianceParameterCount(s, f, type, q, p) : 0);
  const int o = n_design + l + hetero_parameters;

  // The last entry is the largest only when the list is ascending, so the lag lists must have been
  // sorted before this call.
  m.largest_ar_lag = static_cast<int>(ListLast(s, slot::kNlag));
  m.largest_arch_lag = static_cast<int>(ListLast(s, slot::kArchQ));
  m.largest_garch_lag = static_cast<int>(ListLast(s, slot::kGarchP));
  m.arch_order = q;
  m.garch_order = p;
  m.regressor_count = k;
  m.regressors_minus_two = k - 2;
  m.unit_columns = 1;
  m.row_columns = k + hetero_variables;
  m.design_columns = n_design;
  m.total_parameters = o;
  // ULS and ML estimate all parameters jointly; the Yule-Walker code needs the design columns
  // only. GARCH and HETERO models carry that code, so they get n_design too.
  m.estimation_columns = code == kMethodUls || code == kMethodMl ? o : n_design;
  m.restriction_equations = restriction_equations;
  m.test_statements = test_statements;
  m.largest_test_equations = largest_test;
  m.phillips_count = ListCount(s, slot::kPhillips);
  m.adf_count = ListCount(s, slot::kAdf);
  m.chow_count = ListCount(s, slot::kChow);
  m.pchow_count = ListCount(s, slot::kPchow);
  m.garch_start_form = !garch ? 0
                       : (p > 0 && SlotPresent(s, slot::kStartup) &&
                          SlotInt(s, slot::kStartup) == kStartupInitTwo)
                           ? 2
                           : 1;
  m.unit_count = 1;
  // Built from k, not n_design, so PDL expansion does not enter. In the example above it is 3 + 5
  // - 1 = 7, or 6 with NOINT.
  m.parameter_count = k + l + hetero_parameters - (f[1] ? 1 : 0) - 1;
  m.start_value_count = ListCount(s, slot::kInitial);
  m.start_values = ListValues(s, slot::kInitial);
  // The index is the position moved at the start of this function, so the layout belongs to this
  // MODEL.
  if (run.row_layouts != nullptr) {
    run.current_row_layout = run.row_layouts[run.current_model_position];
  }
  lag_set.lag_count = nlag;

  f[6] = code == kMethodMl;
  f[7] = code == kMethodUls || code == kMethodMl;
  // ULS and ML are iterative by nature. Setting the flag only now keeps it out of the name choice
  // above.
  if (f[7]) f[5] = 1;

  const int dw = SlotInt(s, slot::kDw);
  if (dw != 0) {
    run.durbin_watson_order = dw;
    f[16] = 1;
  } else {
    // With no DW= order the default is 1, or 0 for a lagged dependent variable. f[16] tells an
    // explicit order from this default.
    run.durbin_watson_order = HasBit(s, bit::kLagdep) ? 0 : 1;
    f[16] = 0;
  }
  run.durbin_watson_flag = 1;

  if (SlotPresent(s, slot::kGodfrey)) {
    m.godfrey_order = SlotInt(s, slot::kGodfrey);
    if (m.godfrey_order != 0) f[59] = 1;
  } else {
    // Bare GODFREY means order 4. A nonzero explicit order turns the test on without the bit.
    m.godfrey_order = HasBit(s, bit::kGodfrey) ? 4 : 0;
  }

  if (SlotPresent(s, slot::kNsimul) || SlotPresent(s, slot::kSeed)) {
    const double count = SlotNumber(s, slot::kNsimul);
    m.simulation_count = count > kLargestSimulationCount ? kDefaultSimulations : static_cast<int>(count);
    const double seed = SlotNumber(s, slot::kSeed);
    // A missing value fails both comparisons, so it takes the default seed like an out-of-range
    // one.
    m.simulation_seed = seed >= 1 && seed <= 2147483646.0 ? static_cast<int>(seed) : kDefaultSeed;
  } else {
    m.simulation_count = kDefaultSimulations;
    m.simulation_seed = kDefaultSeed;
  }

  run.dist_code = SlotInt(s, slot::kDist);
  run.converge = SlotNumber(s, slot::kConverge);
  run.singular = SlotNumber(s, slot::kSingular);
  run.slstay = SlotNumber(s, slot::kSlstay);
  run.max_iterations = SlotInt(s, slot::kMaxiter);
  run.update_code = SlotInt(s, slot::kUpdate);
  run.ls_method_code = SlotInt(s, slot::kLsmethod);

  run.flags = f;
  run.ar_lags_body = lag_set;
  // Points into this same run, so a RunState copied elsewhere would still refer to the original's
  // lags.
  run.ar_lags = &run.ar_lags_body;
  run.settings = m;
}

// Keeps the maximum of each entry over all statements, so arrays allocated once fit every model:
// models with 3 and 5 AR lags leave 5, whatever their order.
void RaiseWorkArraySizes(RunState& run, nuv::ParsedStatement* statement) {
  WorkArraySizes& w = run.sizes;
  auto raise = [&w](int entry, std::int32_t value) { w[entry] = std::max(w[entry], value); };
  // An output statement has no settings of its own. Returning here keeps the preceding MODEL's
  // values out of its sizes.
  if (statement->name[0] == 'O') {
    if (SlotPresent(*statement, 6)) raise(work_size::kOutputSlots, ListCount(*statement, 6));
    return;
  }
  ModelSettings& m = run.settings;
  if (IsMainProcedure(run)) {
    // The widened value is stored back in the settings, so later readers of row_columns see it as
    // well.
    m.row_columns = std::max(m.row_columns, ModelSlotDesignColumns(run));
  }
  raise(work_size::kNlagCount, run.ar_lags_body.lag_count);
  raise(work_size::kArchOrder, m.arch_order);
  raise(work_size::kGarchOrder, m.garch_order);
  raise(work_size::kStartValues, m.start_value_count);
  raise(work_size::kChowList, m.chow_count);
  raise(work_size::kPhillipsList, m.phillips_count);
  raise(work_size::kAdfList, m.adf_count);
  raise(work_size::kPchowList, m.pchow_count);
  raise(work_size::kGodfreyOrder, m.godfrey_order);
  raise(work_size::kDurbinWatsonOrder, run.durbin_watson_order);
  raise(work_size::kUnitCount, m.unit_columns);
  raise(work_size::kRowColumns, m.row_columns);
  raise(work_size::kTotalParameters, m.total_parameters);
  const RestrictionItemCounts items = IsMainProcedure(run) ? ModelRestrictionItemCounts(run)
                                                          : RestrictionItemCounts{};
  // The item count bounds both the restriction and the test equations, so it is compared with
  // each.
  raise(work_size::kRestrictionEquations, std::max(m.restriction_equations, items.first));
  raise(work_size::kLargestTestEquations, std::max(m.largest_test_equations, items.first));
  raise(work_size::kParameterCount, m.parameter_count);
  raise(work_size::kLargestArLag, m.largest_ar_lag);
  raise(work_size::kRegressors, m.regressor_count);
  raise(work_size::kTestStatements, std::max(m.test_statements, items.second));
  raise(work_size::kLargestArchLag, m.largest_arch_lag);
  raise(work_size::kLargestGarchLag, m.largest_garch_lag);
  raise(work_size::kHeteroVariables, run.hetero_cursor != nullptr ? run.hetero_cursor->variable_count : 0);
  raise(23, m.regressors_minus_two);
  raise(work_size::kDesignColumns, m.design_columns);
  raise(work_size::kEstimationColumns, m.estimation_columns);
  raise(work_size::kBdsLimit, m.bds_limit);
  // Once some model needs a row buffer the entry stays 1, because a later model without the flag
  // does not reset it.
  if (run.flags[model_flag::kRowBufferA] != 0) w[29] = 1;
  if (run.flags[model_flag::kRowBufferB] != 0) w[30] = 1;
}

}  // namespace kestrel
