/*
 * Turns a parsed NLOPTIONS statement into the options record and the engine's own option set, in
 * two stages. A reader object wraps the statement and collects entries, notes and errors while
 * three passes take technique and update, then limits and criteria, then print and leftover
 * options. The passes write to a copy of the record and to a fresh option set, so an error found
 * late can still discard all that was read before it. Only when no pass has recorded an error are
 * both handed to the caller. A separate routine puts the record's statement fields back to "not
 * set" between problems.
 */
#include "host/extensions/nuvnlobr/engine_options.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "interface/engine_bridge.h"
#include "interface/kestrel_options.h"

namespace nuvhost::nuvnlobr {

namespace {

using kestrel::kestrel_options::NloptionsBit;
using kestrel::kestrel_options::NloptionsSlot;
using kestrel::kestrel_options::NloptionsTechnique;
using kestrel::kestrel_options::NloptionsUpdate;

// The fields of the options record the statement may set; ClearStatementFields
// makes them "not set" again.
constexpr double nuv::BridgeOptionsRecord::*kStatementDoubles[] = {
    &nuv::BridgeOptionsRecord::iteration_limit,         &nuv::BridgeOptionsRecord::call_limit,
    &nuv::BridgeOptionsRecord::objective_limit,         &nuv::BridgeOptionsRecord::convergence,
    &nuv::BridgeOptionsRecord::root_roundoff_tolerance, &nuv::BridgeOptionsRecord::coarse_tolerance,
    &nuv::BridgeOptionsRecord::fine_tolerance};

// The largest limit an int of the engine holds.
constexpr double kLargestCount = 2147483647.0;

// Twelve significant digits rather than the stream's default six, so the largest count is written
// as 2147483647 and not as 2.14748e+09. Small tolerances still come out short: 0.00001 is written
// as 1e-05.
std::string OptionNumberText(double value) {
  std::ostringstream text;
  text.precision(12);
  text << value;
  return text.str();
}

// Gives the passes checked access to the statement and one place to record what became of an
// option. It holds references only, so the statement, the set and the reading must outlive it. A
// value that fails a check adds an error and reading goes on, which lets one pass over the
// statement report several errors.
class StatementReader {
 public:
  StatementReader(const nuv::ParsedStatement& statement, EngineOptionSet& set, NloptionsReading& reading)
      : statement_(statement), set_(set), reading_(reading) {}

  // A statement without a slot array counts as giving no valued option; the null test has to come
  // first, as the slot is read right after it.
  bool Has(NloptionsSlot slot) const {
    return statement_.slots != nullptr && statement_.slots[static_cast<int>(slot)].present != 0;
  }
  // Makes no null or presence test of its own: call it only for a slot that Has has confirmed.
  double Number(NloptionsSlot slot) const { return statement_.slots[static_cast<int>(slot)].number; }
  bool Bit(NloptionsBit bit) const { return nuv::OptionBit(statement_, static_cast<int>(bit)); }

  // Adds the row for the options table only; storing the value in the record or the set is the
  // caller's task.
  void Used(const std::string& option, const std::string& value) {
    set_.entries.push_back({option, value, true});
  }
  // Shown as not used, without a note: the procedure says what replaces it.
  void Replaced(const std::string& option, const std::string& value) {
    set_.entries.push_back({option, value, false});
  }
  // Adds both a table row marked unused and a note. An empty value leaves out the equals sign, so
  // DIAHES gives "NLOPTIONS DIAHES is not used by the optimisation engine: ...", while INSTEP with
  // 0.5 gives "NLOPTIONS INSTEP=0.5 is not used ...".
  void NotUsed(const std::string& option, const std::string& value, const std::string& why) {
    set_.entries.push_back({option, value, false});
    reading_.notes.push_back("NLOPTIONS " + option + (value.empty() ? "" : "=" + value) +
                             " is not used by the optimisation engine: " + why + ".");
  }
  // A single call is enough to have the whole statement rejected, since acceptance means an empty
  // error list. The text passed as `why` must read on from the value, as in "MAXTIME=0 leaves the
  // engine no time".
  void Error(const std::string& option, double value, const std::string& why) {
    reading_.errors.push_back("NLOPTIONS " + option + "=" + OptionNumberText(value) + " " + why + ".");
  }

  // A count option: a whole number from `least` up to the largest int.
  bool Count(NloptionsSlot slot, const char* option, double least, double& out) {
    // False stands both for an option not given and for one refused; only the second leaves an
    // error. In both cases `out` keeps its value, so callers use it only after true.
    if (!Has(slot)) return false;
    const double value = Number(slot);
    // The truncation test refuses fractions: 2.5 differs from its truncated value 2, while 200
    // equals its own. The upper limit keeps an accepted count within an int.
    if (!std::isfinite(value) || value < least || value > kLargestCount || value != std::trunc(value)) {
      Error(option, value,
            "is not a valid count: give a whole number from " + OptionNumberText(least) + " to " +
                OptionNumberText(kLargestCount));
      return false;
    }
    out = value;
    return true;
  }

  // A change criterion with its optional count of successive iterations.
  void Criterion(NloptionsSlot slot, NloptionsSlot count_slot, const char* option, ChangeCriterion& out) {
    if (!Has(slot)) return;
    const double bound = Number(slot);
    if (!std::isfinite(bound) || bound < 0) {
      Error(option, bound, "is not a valid tolerance: give a number of 0 or more");
      return;
    }
    double successive = 1;
    // The count is checked before anything is stored, so a bad count leaves the whole criterion
    // unset even when its bound was good.
    if (Has(count_slot)) {
      successive = Number(count_slot);
      if (!std::isfinite(successive) || successive < 1 || successive > kLargestCount ||
          successive != std::trunc(successive)) {
        reading_.errors.push_back("NLOPTIONS " + std::string(option) + "=" + OptionNumberText(bound) + " " +
                                  OptionNumberText(successive) +
                                  " is not valid: the count of successive iterations must be a whole "
                                  "number of 1 or more.");
        return;
      }
    }
    // A bound of 0 is accepted and asks for no change at all. The count is known here to be whole
    // and between 1 and the largest int, so the cast loses nothing.
    out.bound = bound;
    out.successive = static_cast<int>(successive);
    // The count is shown only above 1: a bound of 1e-5 with count 3 is written "1e-05 3", and with
    // count 1 or none just "1e-05".
    Used(option, OptionNumberText(bound) + (successive > 1 ? " " + OptionNumberText(successive) : ""));
  }

 private:
  const nuv::ParsedStatement& statement_;
  EngineOptionSet& set_;
  NloptionsReading& reading_;
};

// Serves the options table only. A code without a case still gets a text, so the row is never
// empty.
const char* TechniqueName(std::int32_t code) {
  switch (static_cast<NloptionsTechnique>(code)) {
    case NloptionsTechnique::kNone:
      return "NONE";
    case NloptionsTechnique::kTrureg:
      return "TRUREG";
    case NloptionsTechnique::kNewrap:
      return "NEWRAP";
    case NloptionsTechnique::kNrridg:
      return "NRRIDG";
    case NloptionsTechnique::kOldrap:
      return "OLDRAP";
    case NloptionsTechnique::kLevmar:
      return "LEVMAR";
    case NloptionsTechnique::kDbldog:
      return "DBLDOG";
    case NloptionsTechnique::kQuanew:
      return "QUANEW";
    case NloptionsTechnique::kHyquan:
      return "HYQUAN";
    case NloptionsTechnique::kCongra:
      return "CONGRA";
    default:
      return "another technique";
  }
}

// The print request the print options give, from least to most output;
// NOPRINT counts only when no other print option is given.
std::int32_t PrintRequestOf(const StatementReader& r) {
  // The first bit found wins, so the tests must stay in order from most output to least: PSHORT
  // with PHISTORY gives the history request, and NOPRINT beside PSUMMARY still gives the summary.
  if (r.Bit(NloptionsBit::kPall)) return nuv::kBridgePrintAll;
  if (r.Bit(NloptionsBit::kPlong)) return nuv::kBridgePrintLong;
  if (r.Bit(NloptionsBit::kPhistory)) return nuv::kBridgePrintHistory;
  if (r.Bit(NloptionsBit::kPshort)) return nuv::kBridgePrintShort;
  if (r.Bit(NloptionsBit::kPsummary)) return nuv::kBridgePrintSummary;
  if (r.Bit(NloptionsBit::kNoprint)) return nuv::kBridgePrintNone;
  return nuv::kBridgePrintRequestNotGiven;
}

// The reverse of PrintRequestOf. The default case stands for the print-all request, so the caller
// must first rule out "not given", which would otherwise be shown as PALL.
const char* PrintRequestName(std::int32_t request) {
  switch (request) {
    case nuv::kBridgePrintNone:
      return "NOPRINT";
    case nuv::kBridgePrintSummary:
      return "PSUMMARY";
    case nuv::kBridgePrintShort:
      return "PSHORT";
    case nuv::kBridgePrintHistory:
      return "PHISTORY";
    case nuv::kBridgePrintLong:
      return "PLONG";
    default:
      return "PALL";
  }
}

// Options of other optimisers that neither of the bridge's engines (the
// interior-point one, and the active-set one of problems with bounds alone)
// has a use for: each is named in a note, never ignored in silence.
struct UnusedNumberOption {
  // `why` is a clause that ends the note's sentence; NotUsed adds the full stop.
  NloptionsSlot slot;
  const char* option;
  const char* why;
};
// A second value of an option has a slot, and so a row, of its own. ReadPrintAndOthers walks the
// table in order, which sets the order of the notes.
constexpr UnusedNumberOption kUnusedNumbers[] = {
    {NloptionsSlot::kVersion, "VERSION", "it has one version of its method"},
    {NloptionsSlot::kLinesearch, "LINESEARCH", "its line searches are its own"},
    {NloptionsSlot::kInstep, "INSTEP", "it chooses its first step itself"},
    {NloptionsSlot::kLsprecision, "LSPRECISION", "its line searches are its own"},
    {NloptionsSlot::kMaxstep, "MAXSTEP", "it chooses its step lengths itself"},
    {NloptionsSlot::kMaxstepN, "MAXSTEP", "it chooses its step lengths itself"},
    {NloptionsSlot::kDampstep, "DAMPSTEP", "it chooses its step lengths itself"},
    {NloptionsSlot::kInfstep, "INFSTEP", "it chooses its step lengths itself"},
    {NloptionsSlot::kMaxiterN, "MAXITER (second value)", "it has no inner iterations to limit"},
    {NloptionsSlot::kMiniter, "MINITER", "it stops as soon as its convergence test is met"},
    {NloptionsSlot::kFconv2, "FCONV2", "it has no predicted-reduction test"},
    {NloptionsSlot::kFconv2N, "FCONV2 (count of iterations)", "it has no predicted-reduction test"},
    {NloptionsSlot::kGconv2, "GCONV2", "GCONV and ABSGCONV are its gradient tests"},
    {NloptionsSlot::kGconv2N, "GCONV2 (count of iterations)", "GCONV and ABSGCONV are its gradient tests"},
    {NloptionsSlot::kRestart, "RESTART", "it restarts its quasi-Newton matrix itself"},
    {NloptionsSlot::kInhessian, "INHESSIAN", "it starts its quasi-Newton matrix itself"},
    {NloptionsSlot::kSingular, "SINGULAR", "its linear solver decides singularity itself"},
    {NloptionsSlot::kHescal, "HESCAL", "it scales the problem itself"},
    {NloptionsSlot::kAsingular, "ASINGULAR", "its linear solver decides singularity itself"},
    {NloptionsSlot::kMsingular, "MSINGULAR", "its linear solver decides singularity itself"},
    {NloptionsSlot::kVsingular, "VSINGULAR", "its linear solver decides singularity itself"},
    {NloptionsSlot::kLcsingular, "LCSINGULAR", "it keeps dependent rows and their multipliers itself"},
    {NloptionsSlot::kCovfuzz, "COVFUZZ", "the procedure forms the covariance"},
    {NloptionsSlot::kRandom, "RANDOM", "it starts from the procedure's start values"},
};

void ReadLimitsAndCriteria(StatementReader& r, nuv::BridgeOptionsRecord& staged, EngineOptionSet& set) {
  double count = 0;
  // The lower limits differ: MAXITER=0 is accepted, while MAXFUNC=0 is refused because at least
  // one call is required.
  if (r.Count(NloptionsSlot::kMaxiter, "MAXITER", 0, count)) {
    staged.iteration_limit = count;
    r.Used("MAXITER", OptionNumberText(count));
  }
  if (r.Count(NloptionsSlot::kMaxfunc, "MAXFUNC", 1, count)) {
    staged.call_limit = count;
    r.Used("MAXFUNC", OptionNumberText(count));
  }
  if (r.Has(NloptionsSlot::kMaxtime)) {
    const double seconds = r.Number(NloptionsSlot::kMaxtime);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with 0 and negative values.
    if (!(seconds > 0)) {
      r.Error("MAXTIME", seconds, "leaves the engine no time: give a number of seconds above 0");
    } else {
      set.time_limit = seconds;
      r.Used("MAXTIME", OptionNumberText(seconds));
    }
  }
  if (r.Has(NloptionsSlot::kAbsconv)) {
    const double limit = r.Number(NloptionsSlot::kAbsconv);
    if (!std::isfinite(limit)) {
      r.Error("ABSCONV", limit, "is not a finite objective value");
    } else {
      staged.objective_limit = limit;
      r.Used("ABSCONV", OptionNumberText(limit));
    }
  }
  if (r.Has(NloptionsSlot::kGconv)) {
    const double criterion = r.Number(NloptionsSlot::kGconv);
    // The negated test catches NaN and values of 0 or less; infinity passes it and needs the
    // second test.
    if (!(criterion > 0) || !std::isfinite(criterion)) {
      r.Error("GCONV", criterion, "cannot be reached: give a number above 0");
    } else {
      staged.convergence = criterion;
      r.Used("GCONV", OptionNumberText(criterion));
    }
    // The count is noted as unused whether or not the criterion itself was accepted.
    if (r.Has(NloptionsSlot::kGconvN)) {
      r.NotUsed("GCONV (count of iterations)", OptionNumberText(r.Number(NloptionsSlot::kGconvN)),
                "its gradient test is met at one iterate");
    }
  }
  r.Criterion(NloptionsSlot::kAbsfconv, NloptionsSlot::kAbsfconvN, "ABSFCONV", set.absolute_function);
  r.Criterion(NloptionsSlot::kFconv, NloptionsSlot::kFconvN, "FCONV", set.relative_function);
  r.Criterion(NloptionsSlot::kAbsxconv, NloptionsSlot::kAbsxconvN, "ABSXCONV", set.absolute_parameter);
  r.Criterion(NloptionsSlot::kXconv, NloptionsSlot::kXconvN, "XCONV", set.relative_parameter);
  r.Criterion(NloptionsSlot::kAbsgconv, NloptionsSlot::kAbsgconvN, "ABSGCONV", set.absolute_gradient);
  if (r.Has(NloptionsSlot::kFsize)) {
    set.function_size = r.Number(NloptionsSlot::kFsize);
    r.Used("FSIZE", OptionNumberText(set.function_size));
  }
  if (r.Has(NloptionsSlot::kXsize)) {
    set.parameter_size = r.Number(NloptionsSlot::kXsize);
    r.Used("XSIZE", OptionNumberText(set.parameter_size));
  }
  if (r.Has(NloptionsSlot::kLcepsilon)) {
    set.active_slack = r.Number(NloptionsSlot::kLcepsilon);
    r.Used("LCEPSILON", OptionNumberText(set.active_slack));
  }
  if (r.Has(NloptionsSlot::kLcdeact)) {
    // The sign only says, for the optimisers that read it, which test to
    // use; the size is the multiplier below which a constraint is let go.
    set.negative_multiplier = std::fabs(r.Number(NloptionsSlot::kLcdeact));
    // The table shows the value as given, sign included, while the set holds its size: -0.001 is
    // shown as -0.001 and stored as 0.001.
    r.Used("LCDEACT", OptionNumberText(r.Number(NloptionsSlot::kLcdeact)));
  }
}

void ReadTechniqueAndUpdate(StatementReader& r, nuv::BridgeOptionsRecord& staged) {
  if (r.Has(NloptionsSlot::kTechnique)) {
    const auto code = static_cast<std::int32_t>(r.Number(NloptionsSlot::kTechnique));
    // The code is stored as given even for a technique that will be replaced, because the
    // procedure does the mapping and needs to see what was asked for.
    staged.technique = code;
    // The procedure maps the code: the trust region and quasi-Newton are
    // the engine's, every other technique becomes quasi-Newton (688/30).
    const bool own = code == static_cast<int>(NloptionsTechnique::kNone) ||
                     code == static_cast<int>(NloptionsTechnique::kTrureg) ||
                     code == static_cast<int>(NloptionsTechnique::kQuanew);
    // Both branches add a row with the same name; they differ only in whether it is marked as
    // used.
    if (own) {
      r.Used("TECHNIQUE", TechniqueName(code));
    } else {
      r.Replaced("TECHNIQUE", TechniqueName(code));
    }
  }
  if (r.Has(NloptionsSlot::kUpdate)) {
    const auto update = static_cast<NloptionsUpdate>(static_cast<int>(r.Number(NloptionsSlot::kUpdate)));
    // Nothing is stored for UPDATE. Both accepted codes are shown as BFGS, and any other value is
    // noted and does not reject the statement.
    if (update == NloptionsUpdate::kBfgs || update == NloptionsUpdate::kDbfgs) {
      r.Used("UPDATE", "BFGS");
    } else {
      r.NotUsed("UPDATE", OptionNumberText(r.Number(NloptionsSlot::kUpdate)),
                "its quasi-Newton update is the BFGS update");
    }
  }
}

void ReadPrintAndOthers(StatementReader& r, nuv::BridgeOptionsRecord& staged) {
  const std::int32_t request = PrintRequestOf(r);
  // Without a print option the copy keeps the request it came in with, and no PRINT row is added.
  if (request != nuv::kBridgePrintRequestNotGiven) {
    staged.print_request = request;
    r.Used("PRINT", PrintRequestName(request));
  }
  if (r.Bit(NloptionsBit::kPhistparms)) {
    staged.print_detail = 1;
    r.Used("PHISTPARMS", "");
  }
  for (const UnusedNumberOption& unused : kUnusedNumbers) {
    if (r.Has(unused.slot)) r.NotUsed(unused.option, OptionNumberText(r.Number(unused.slot)), unused.why);
  }
  // DAMPSTEP may come as a bare keyword, which sets only the bit. The slot test keeps an option
  // given with a value, already noted by the loop above, from being noted twice; INHESSIAN below
  // works the same way.
  if (r.Bit(NloptionsBit::kDampstep) && !r.Has(NloptionsSlot::kDampstep)) {
    r.NotUsed("DAMPSTEP", "", "it chooses its step lengths itself");
  }
  if (r.Bit(NloptionsBit::kInhessian) && !r.Has(NloptionsSlot::kInhessian)) {
    r.NotUsed("INHESSIAN", "", "it starts its quasi-Newton matrix itself");
  }
  if (r.Bit(NloptionsBit::kDiahes))
    r.NotUsed("DIAHES", "", "it keeps its quasi-Newton matrix as its method needs it");
  if (r.Bit(NloptionsBit::kNomiss)) r.NotUsed("NOMISS", "", "the procedure decides which rows are used");
  // This engine opens no connection: a SOCKET= name is never looked up.
  if (r.Has(NloptionsSlot::kSocket))
    r.NotUsed("SOCKET", "", "it opens no connection and reports no progress");
}

}  // namespace

// Works through kStatementDoubles, so a double field that the statement may set must be in that
// list or it carries over to the next problem. The list also holds the three tolerance fields that
// ReadNloptions itself does not write.
void ClearStatementFields(nuv::BridgeOptionsRecord& options) {
  for (double nuv::BridgeOptionsRecord::*field : kStatementDoubles) {
    options.*field = std::numeric_limits<double>::quiet_NaN();
  }
  options.print_request = nuv::kBridgePrintRequestNotGiven;
  options.technique = 0;
  options.print_detail = 0;
}

NloptionsReading ReadNloptions(const nuv::ParsedStatement& statement, nuv::BridgeOptionsRecord& options,
                               EngineOptionSet& set) {
  NloptionsReading reading;
  // Starts from the defaults, not from the caller's set, so an accepted statement replaces the
  // earlier set whole. The record differs: fields this statement does not name keep the values
  // they had.
  EngineOptionSet read;
  // The record is changed only for an accepted statement: a copy takes the
  // values first.
  nuv::BridgeOptionsRecord staged = options;
  StatementReader reader(statement, read, reading);
  // The order of the three passes fixes the order of the table rows, whatever the order in the
  // statement: technique and update first, print and unused options last.
  ReadTechniqueAndUpdate(reader, staged);
  ReadLimitsAndCriteria(reader, staged, read);
  ReadPrintAndOthers(reader, staged);
  // Tested only after all three passes, so the caller gets the errors of each of them at once.
  // Notes are returned with a rejected statement too, but its table rows are dropped with the
  // local set.
  if (!reading.accepted()) return reading;
  options = staged;
  set = std::move(read);
  return reading;
}

}  // namespace nuvhost::nuvnlobr
