#pragma once
// What sets one variance process of the GARCH family apart from the others,
// as data that the parameter layout, the names of the tables, RESTRICT,
// TEST and OUTEST, the scaling, the kink checks and the fit statistics
// read. Each process gives its description in its own file (garch.h,
// egarch.h, qgarch.h, tgarch.h, pgarch.h); process_registry.h lists them by
// type. A new process is its file and one line there.
//
// The parameter blocks a process may add to the common ones (regression,
// autoregressive, the constant, the ARCH and GARCH terms):
//   second_arch  q more ARCH terms after the first set (QGARCH's shifts,
//                TGARCH's threshold terms, PGARCH's asymmetries)
//   shape        one parameter after the GARCH terms (EGARCH's THETA,
//                PGARCH's LAMBDA)
// This header sits below design/ and tables/, so that the names of the
// parameter rows come from here too: it includes nothing of the module.
// The recursion of a process (its step and the derivative of its step) is
// named here and written in the process's .cpp, which stands with the
// variance passes: the records it reads are only declared here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "variance/processes/process_starts.h"

namespace kestrel::variance {

struct VarianceModelSettings;
struct VarianceParameters;
struct ParameterLayout;
struct RecursionState;
struct DerivativeRingState;

// One row's step of a process's recursion: h from the base term c (omega
// and the HETERO terms) and the windows before the step (the gap counter
// already advanced). False when the step has no variance to give (an
// exponential or power out of range, a lagged variance not positive).
using VarianceStep = bool (*)(const VarianceModelSettings& settings, const VarianceParameters& p,
                              const RecursionState& state, double c, double& h);

// The terms of dX (X the quantity the recursion runs on) that one row's
// step adds to the common ones (omega and the HETERO terms): the direct
// terms and the chain terms of lagged derivatives, into rings.terms, from
// the windows before the step; K the gap counter the step will set.
using VarianceStepDerivative = void (*)(const VarianceModelSettings& settings, const ParameterLayout& layout,
                                        const VarianceParameters& p, const RecursionState& state,
                                        std::int32_t K, DerivativeRingState& rings);

// The variance-model type code of a model: its process's place in the
// registry (kVarianceProcesses gives each description its type). The
// processes code names have an enumerator; a new one needs none.
enum class VarianceModelType : std::int32_t {
  kGarch = 0,  // GARCH and ARCH models of every TYPE= kind
  kEgarch = 1,
  kQgarch = 2,
  kTgarch = 3,
  kPgarch = 4,
};

// The feasible set of a model's variance parameters. Plain GARCH takes it
// from its TYPE= kind (the first five); every other process fixes its own,
// the family FamilyOfProcess gives it: kFirstProcess plus its
// VarianceModelType, so that a new process needs no value here
// (ProcessOfFamily reads the process back from it).
enum class VarianceFamily : std::int32_t {
  kNelsonCao = 0,  // the default
  kNoConstraint,
  kNonnegative,
  kStationary,
  kIntegrated,
  kFirstProcess,  // then one per process, by its type
};

constexpr VarianceFamily FamilyOfProcess(VarianceModelType type) {
  return static_cast<VarianceFamily>(static_cast<std::int32_t>(VarianceFamily::kFirstProcess) +
                                     static_cast<std::int32_t>(type));
}

// The long name (tables, RESTRICT, TEST) and the short name (OUTEST and
// data-set variables) of the parameters of one block; both empty when the
// process has no such block.
struct ParameterBlockNames {
  std::string_view long_form;
  std::string_view short_form;
  constexpr bool Present() const { return !long_form.empty(); }
};

// The one parameter a process may add after its GARCH terms.
enum class ShapeParameter : std::uint8_t { kNone, kTheta, kLambda };

// Where a process's likelihood has kinks: nowhere, at every zero residual
// of an ARCH lag (EGARCH's |z|), or there only for small powers (PGARCH's
// |e|^(2 lambda)).
enum class KinkSource : std::uint8_t { kNone, kAbsoluteNews, kPower };

// The expected ARCH term of one lag, as a multiple of the lagged variance,
// for symmetric standardised innovations of variance 1.
enum class ExpectedArchWeight : std::uint8_t {
  kAlpha,                // alpha (QGARCH's shift adds alpha psi^2 to the constant instead)
  kAlphaHalfThreshold,   // alpha + psi / 2: the threshold term applies half the time
  kAlphaOnePlusSquared,  // alpha (1 + psi^2): power 1, missing for |psi| >= 1
  kNone,                 // the process has no unconditional variance (EGARCH's ln h)
};

// The feasible set a process that takes no TYPE= kind gives its own block
// (the shape parameter's bound is its starts' shape_bound). Rows a new
// process needs beyond these are a new member here and their writing in
// the constraint set's builder, which reads only this record.
struct ProcessFeasibleSet {
  // omega and every ARCH and GARCH coefficient at least 0: a variance
  // built from nonnegative terms (the second set and the shape parameter
  // are left free by this).
  bool coefficients_at_least_zero = false;
  // alpha_i + psi_i >= 0 for each ARCH lag: the weight of a lag after a
  // negative innovation, where the second set's term applies.
  bool first_plus_second_at_least_zero = false;
  // The second set's terms have edges at |psi| = 1 and the shape parameter
  // one at 0, where the power term degenerates: a fit ending at or near
  // them is reported and probed.
  bool power_term_edges = false;
};

// How a MODEL statement asks for a process (its TYPE= value) and where the
// decode keeps that choice (its byte of the run state's option bytes), as
// plain words and numbers: this header includes neither the grammar's
// option names nor the run state. The grammar's TYPE= alternatives are made
// from these (kestrel_grammargen), and procedure/settings/process_flags.h
// finds the bytes in ModelFlags, refusing at compile time a byte that is
// not a process's or two processes with one keyword, value or byte. Plain
// GARCH has none: its TYPE= values are its kinds.
inline constexpr std::size_t kMostTypeSpellings = 5;
inline constexpr int kNoFlagByte = -1;
struct ProcessSelection {
  // The TYPE= value the grammar sets (kestrel_options::ModelGarchType, the
  // value named by the process's type_name); 0: none.
  int type_value = 0;
  // Its spellings, in the grammar's order (that order numbers the
  // keywords, and so orders the list of a syntax error's expected words).
  std::array<std::string_view, kMostTypeSpellings> spellings{};
  // Its byte in ModelFlags: the offset in the record, not the flag number
  // the layout counts from the byte after `debug` (the free reserved_57 is
  // offset 60). And a second byte its keyword sets (EGARCH's start value
  // read as a level) or kNoFlagByte.
  int flag_byte = kNoFlagByte;
  int also_byte = kNoFlagByte;

  constexpr bool Selectable() const { return type_value != 0; }
};

struct VarianceProcess {
  VarianceModelType type = VarianceModelType::kGarch;  // set by the registry: its place there
  std::string_view type_name;                          // as TYPE= names it
  ProcessSelection selection{};
  // The type code base of its parameter names (0, 10, 30, 40, 50); the
  // constant and ARCH terms take base + 0, the GARCH terms base + 1, the
  // shape parameter base + 2 and the second ARCH set base + 3.
  int name_code_base = 0;
  ParameterBlockNames arch;  // the constant (lag 0) and the ARCH terms
  ParameterBlockNames garch;
  ParameterBlockNames second_arch;
  ParameterBlockNames shape;
  ShapeParameter shape_parameter = ShapeParameter::kNone;
  // The recursion runs on ln h: the constant and the HETERO terms are pure
  // numbers, not in the squared unit of the response (no scaling by the
  // mean square error), and DIST=T does not apply.
  bool log_variance = false;
  // The recursion starts with its pre-sample residuals missing (its step
  // takes each missing residual's expected term from the lagged variance);
  // plain GARCH starts them at the pre-sample variance instead.
  bool missing_presample_residuals = true;
  // The second ARCH set shifts the residual (QGARCH's e - psi): it is in
  // the unit of the response.
  bool second_set_in_response_units = false;
  KinkSource kinks = KinkSource::kNone;
  ExpectedArchWeight expected_arch_weight = ExpectedArchWeight::kAlpha;
  // QGARCH: the expected shifted square adds alpha psi^2 to the constant.
  bool shift_adds_to_constant = false;
  // The TYPE= kinds (NELSONCAO, NONNEG, NOCONSTRAINT, STATIONARY,
  // INTEGRATED) choose its constraints, its pre-sample values, the
  // NELSONCAO checks of a pass, the persistence ridge and the missing
  // unconditional variance of an integrated model: plain GARCH's only.
  bool takes_garch_kinds = false;
  // The bounds and rows of the feasible set of a process that takes no
  // kind (a model of it carries FamilyOfProcess(type) in its shape).
  ProcessFeasibleSet feasible{};
  // Its covariance is formed from the Hessian at every COVEST below the
  // extension codes (the |z| of EGARCH's news term leaves outer products of
  // scores a poor estimate), or, where the Hessian cannot be formed, from a
  // converged quasi-Newton run's factor.
  bool covariance_from_hessian = false;
  // The recursion runs on h^lambda, lambda its shape parameter: dh is
  // h^(1-lambda) / lambda dS and dh/dlambda gains -h ln h / lambda.
  bool power_of_variance = false;
  // h is linear in the squared innovations and the lagged variances: the
  // ARCH window keeps e^2 (and its derivative ring d(e^2)), and the passes'
  // loops for complete windows and one-lag models apply. Plain GARCH's
  // only; every other process keeps e itself.
  bool linear_in_squares = false;
  // Its recursion (written in its .cpp).
  VarianceStep step = nullptr;
  VarianceStepDerivative step_derivative = nullptr;
  // Its own parameters' start values and bounds, and its second starts'
  // points (process_starts.h).
  ProcessStarts starts{};

  constexpr bool HasSecondSet() const { return second_arch.Present(); }
  constexpr bool HasShape() const { return shape_parameter != ShapeParameter::kNone; }
  // EGARCH's |z| and PGARCH's power of |e| put kinks in the likelihood,
  // where fits on the data have shown more than one maximum.
  constexpr bool MayHaveKinks() const { return kinks != KinkSource::kNone; }
  constexpr bool AllowsStudentT() const { return !log_variance; }
};

}  // namespace kestrel::variance
