/*
 * Writes the output tables, notes and log findings of an autoregressive error fit.
 * ReportYuleWalkerStep is the driver: it takes a finished result, calls the table writers in
 * display order and returns the status of the step. The table writers bind local variables to
 * columns by address, then fill those variables and emit a row for each entry, so the variables
 * must outlive the table. Conditions of the fit become notes when printing and log findings
 * otherwise.
 */
#include "tables/ar_tables.h"
#include "interface/completion_code.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design/name_hash.h"
#include "interface/missing_values.h"
#include "kernels/ar_step_down.h"
#include "kernels/packed_storage.h"
#include "kernels/triangular_inverse.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {
namespace {

// Leaves 20 positions on each side of the centre line, so one star stands for 0.05.
constexpr int kCentre = 21;
constexpr int kBarEnd = 42;
// Special missing values of an infinite t value.
constexpr std::uint64_t kPlusInfinityBits = 0xFFFFB60000000000ull;
constexpr std::uint64_t kMinusInfinityBits = 0xFFFFB20000000000ull;

}  // namespace

// Fills the whole array with characters and writes no terminator; the reader has to go by the
// array length.
void BuildCorrGraphBar(double autocorrelation, char (&bar)[kCorrGraphBarLength]) {
  std::memset(bar, ' ', sizeof bar);
  bar[0] = bar[kCentre] = bar[kBarEnd] = '|';
  // The centre is 21, and the added half makes the later truncation round to the nearest star. A
  // value of 0.5 gives 31.5, so stars fill 22 to 31, ten of them; -0.5 gives 11.5 and stars from
  // 11 to 20.
  const double position = 20.0 * autocorrelation + 21.5;
  // A NaN would pass through the clamp, and converting it to int is undefined, so it is sent to
  // the centre and draws no stars. The clamp comes before the conversion for the same reason, with
  // infinite or huge values.
  int g = std::isnan(position) ? kCentre : static_cast<int>(std::clamp(position, 0.0, 42.0));
  g = std::clamp(g, 0, kBarEnd);
  // Values within -1 to 1 stay between the border marks. A value far enough outside reaches
  // position 0 or 42 and replaces the border with a star.
  for (int k = g; k < kCentre; ++k) bar[k] = '*';
  for (int k = kCentre + 1; k <= g; ++k) bar[k] = '*';
}

void WriteCorrGraph(nuv::OutputManager* manager, double c0, std::span<const double> autocorrelations) {
  // The span starts at lag 0, so p is the largest lag. A span holding lag 0 alone produces no
  // table.
  const int p = static_cast<int>(autocorrelations.size()) - 1;
  if (p <= 0) return;
  DataTableWriter table(manager, "CorrGraph", CatalogueOutputText(messages::kCorrGraphLabel));
  if (!table.created()) return;
  std::int32_t lag = 0;
  double autocov = 0, autocorr = 0;
  char bar[kCorrGraphBarLength];
  table.IntegerColumn("Lag", &lag, 5);
  table.NumericColumn("Autocov", &autocov, 8, kAutomaticDecimalsShort);
  table.NumericColumn("Autocorr", &autocorr, 12, 6);
  nuv::OutputAttribute graph[] = {
      IntAttribute(table_key::kColumnType, column_type::kCharacter),
      TextValueAttribute(nuv::key::kName, HostOutputText("Graph")),
      IntAttribute(table_key::kTextLength, kCorrGraphBarLength),
      TextValueAttribute(nuv::key::kLabel, CatalogueOutputText(messages::kGraphColumnLabel)),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, bar)};
  table.Column(graph);
  table.EndColumns();
  table.Bind("CorrGraph");
  for (int k = 0; k <= p; ++k) {
    lag = k;
    autocorr = autocorrelations[static_cast<std::size_t>(k)];
    // Scales back to the units of c0: with c0 = 4, an autocorrelation of 0.5 shows an
    // autocovariance of 2.
    autocov = autocorr * c0;
    BuildCorrGraphBar(autocorr, bar);
    table.Row();
  }
  table.Finish();
}

void FormatOrdinalSuffix(int n, char (&suffix)[2]) {
  // The second remainder brings negative numbers into 0 to 99, as the C++ remainder keeps the
  // sign: -1 becomes 99.
  const int hundred = ((n % 100) + 100) % 100;
  const int ten = hundred % 10;
  const char* text = "th";
  // Keeps 11, 12 and 13 on "th": 111 leaves 11 and stays "th", while 101 leaves 1 and becomes
  // "st". The two characters are stored without a terminator.
  if (hundred < 10 || hundred > 19) {
    if (ten == 1) text = "st";
    if (ten == 2) text = "nd";
    if (ten == 3) text = "rd";
  }
  suffix[0] = text[0];
  suffix[1] = text[1];
}

void WritePartialAutocorrelationTable(nuv::OutputManager* manager,
                                      std::span<const PartialAutocorrelationRow> rows) {
  if (rows.empty()) return;
  DataTableWriter table(manager, "PartialAutoCorr", CatalogueOutputText(messages::kPartialLabel));
  if (!table.created()) return;
  std::int32_t lag = 0;
  double value = 0;
  table.TemplateIntegerColumn("Lag", &lag);
  table.TemplateNumericColumn("PartialAR", &value);
  table.EndColumns();
  table.Bind("PartialAutoCorr");
  for (const auto& row : rows) {
    lag = row.lag;
    value = row.value;
    table.Row();
  }
  table.Finish();
}

// Has no early return for an empty span, unlike the partial autocorrelation table, so a table
// without rows is still created and finished.
void WriteBackStepTable(nuv::OutputManager* manager, std::span<const BackStepRow> rows) {
  DataTableWriter table(manager, "BackStep", CatalogueOutputText(messages::kBackStepLabel));
  if (!table.created()) return;
  std::int32_t lag = 0;
  double estimate = 0, t_value = 0, p_value = 0;
  table.IntegerColumn("Lag", &lag, 3);
  table.NumericColumn("Estimate", &estimate, 10, 6);
  table.NumericColumn("tValue", &t_value, 10, 4);
  table.TemplateNumericColumn("Probt", &p_value);
  table.EndColumns();
  table.Bind("BackStep");
  for (const auto& row : rows) {
    lag = row.lag;
    // Negative zero also compares equal to 0, so this replaces it with a plain zero that prints
    // without a minus sign.
    estimate = row.estimate == 0 ? 0.0 : row.estimate;
    t_value = row.t_value == 0 ? 0.0 : row.t_value;
    p_value = row.p_value;
    table.Row();
  }
  table.Finish();
}

void WritePreliminaryEstimates(nuv::OutputManager* manager, double mse, std::span<const int> lags,
                               std::span<const double> estimates, std::span<const double> standard_errors) {
  {
    // The inner scope ends the factoid before the estimates table is opened.
    FactoidWriter factoid(manager, "PreMSE", "PreMSE", nullptr, CatalogueOutputText(messages::kPreMseLabel));
    factoid.Number(1, CatalogueOutputText(messages::kPreMseEntryLabel), mse, 8, kAutomaticDecimalsShort);
    factoid.End();
  }
  DataTableWriter table(manager, "ARParameterEstimates", CatalogueOutputText(messages::kArEstimatesLabel));
  if (!table.created()) return;
  std::int32_t lag = 0;
  double estimate = 0, std_err = 0, t_value = 0;
  table.IntegerColumn("Lag", &lag, 5);
  table.NumericColumn("Estimate", &estimate, 12, kAutomaticDecimalsShort);
  table.NumericColumn("StdErr", &std_err, 12, kAutomaticDecimalsShort);
  table.NumericColumn("tValue", &t_value, 12, 3);
  table.EndColumns();
  table.Bind("ARParameterEstimates");
  for (std::size_t k = 0; k < lags.size(); ++k) {
    lag = lags[k];
    // An estimate of 0 in the module's sign (the negated AR coefficient) may
    // be -0: it shows as 0 with a t value of 0, never "-0.000".
    estimate = estimates[k] == 0 ? 0.0 : estimates[k];
    // The standard errors may be fewer than the lags; the rest show as missing. The estimates are
    // read without such a check and must cover every lag.
    std_err = k < standard_errors.size() ? standard_errors[k] : nuv::kOrdinaryMissing;
    // An estimate of -0.6 with a standard error of 0.2 gives a t value of -3. A missing or
    // negative standard error falls through to a missing t value.
    if (!nuv::IsMissing(std_err) && std_err > 0) {
      t_value = estimate / std_err;
    } else if (!nuv::IsMissing(std_err) && std_err == 0) {
      // A zero standard error shows an infinite t value by its sign.
      t_value = estimate < 0   ? std::bit_cast<double>(kMinusInfinityBits)
                : estimate > 0 ? std::bit_cast<double>(kPlusInfinityBits)
                               : nuv::kOrdinaryMissing;
    } else {
      t_value = nuv::kOrdinaryMissing;
    }
    table.Row();
  }
  table.Finish();
}

std::int32_t WriteExpectedAutocorrelations(nuv::OutputManager* manager, std::span<const int> lags,
                                           std::span<const double> estimates, bool requested) {
  if (lags.empty()) return 0;
  // Takes the last lag as the largest, so the lags must be in ascending order.
  const int p = lags.back();
  // As many lags as the largest one means there are no gaps, and then the table appears only on
  // request. Lags 1 and 4 are two against 4 and are shown unasked; 1, 2 and 3 are not.
  if (static_cast<int>(lags.size()) >= p && !requested) return 0;
  std::vector<double> g(static_cast<std::size_t>(p + 1), 0.0);
  std::vector<double> work(static_cast<std::size_t>(ArStepDownWorkSize(p)), 0.0);
  if (ArStepDown(lags, estimates, g, {}, 0, work) != 0) {
    WriteOutputNote(manager, CatalogueOutputText(messages::kNotStationaryNote));
    return 1;
  }
  // The step-down supplies lags 0 to p - 1, and lag p follows from the autoregressive recursion.
  // The estimates carry the negated sign, hence the final minus: one lag with an estimate of -0.5
  // gives gp = -0.5 * g[0], so g[1] is 0.5 * g[0].
  double gp = 0.0;
  for (std::size_t i = 0; i < lags.size(); ++i) gp += estimates[i] * g[static_cast<std::size_t>(p - lags[i])];
  g[static_cast<std::size_t>(p)] = -gp;
  DataTableWriter table(manager, "ExpAutocorr", CatalogueOutputText(messages::kExpAutocorrLabel));
  if (!table.created()) return 0;
  std::int32_t lag = 0;
  double autocorr = 0;
  table.IntegerColumn("Lag", &lag, 3);
  table.NumericColumn("Autocorr", &autocorr, 9, 4);
  table.EndColumns();
  table.Bind("ExpAutocorr");
  for (int k = 0; k <= p; ++k) {
    lag = k;
    // Dividing by g[0] turns the values into correlations, so the row for lag 0 shows 1.
    autocorr = g[static_cast<std::size_t>(k)] / g[0];
    table.Row();
  }
  table.Finish();
  return 0;
}

namespace {

// A condition of the Yule-Walker step: the message for the log and the
// note with the same text and arguments for the output.
template <typename... Kinds>
struct YuleWalkerCondition {
  CatalogueMessage<Kinds...> log;
  CatalogueMessage<Kinds...> note;
};

constexpr YuleWalkerCondition<> kShrunkCondition{messages::kShrunk, messages::kShrunkNote};
constexpr YuleWalkerCondition<> kFailedCondition{messages::kFailed, messages::kFailedNote};
// Takes one number, the significance level for staying in the model, which both texts receive.
constexpr YuleWalkerCondition<message_argument::Double> kNothingRemovedCondition{
    messages::kNothingRemoved, messages::kNothingRemovedNote};

// A note in the output when printing, else a finding for the log.
template <typename... Kinds, typename... Given>
void ReportCondition(nuv::OutputManager* manager, bool printing, Findings& findings,
                     const YuleWalkerCondition<Kinds...>& condition, Given... arguments) {
  if (printing) {
    WriteOutputNote(manager, CatalogueOutputText(condition.note, arguments...));
  } else {
    findings.Add(condition.log, arguments...);
  }
}

}  // namespace

namespace {

constexpr int kLabelWidth = 8;

// The matrix is a packed lower triangle of order p, and one set of labels serves both rows and
// columns. Values and labels are passed by address, so they must stay alive through the call.
std::int32_t WriteLowerMatrix(nuv::OutputManager* manager, std::string_view name,
                              const std::vector<double>& packed, int p, const std::vector<NameBuffer>& labels,
                              CatalogueMessage<> heading) {
  // A string view need not end in a terminator, so the name is copied for the path and its length
  // is passed explicitly below.
  const std::string path = std::string(kTemplatePrefix) + std::string(name);
  nuv::OutputAttribute call[] = {
      TextValueAttribute(nuv::key::kTemplatePath,
                         HostOutputText(path.c_str(), static_cast<std::int64_t>(path.size()))),
      TextValueAttribute(nuv::key::kName,
                         HostOutputText(name.data(), static_cast<std::int64_t>(name.size()))),
      PointerAttribute(table_key::kMatrixValues, value_type::kDoubleArray, packed.data()),
      IntAttribute(table_key::kMatrixRows, p),
      IntAttribute(table_key::kMatrixColumns, p),
      TextAttribute(table_key::kShape, "lb"),
      PointerAttribute(table_key::kRowLabels, value_type::kLabelArray, labels.data()),
      PointerAttribute(table_key::kColumnLabels, value_type::kLabelArray, labels.data()),
      IntAttribute(nuv::key::kNoteFlag, 2),
      TextValueAttribute(table_key::kHeading, CatalogueOutputText(heading)),
      IntAttribute(table_key::kMatrixFlag280, 1),
      IntAttribute(table_key::kMatrixFlag366, 1)};
  return CallOutputMethod(manager, nuv::method::kMatrixBlock, call);
}

}  // namespace

std::int32_t WriteArTransformationMatrices(nuv::OutputManager* manager, std::span<const int> lags,
                                           std::span<const double> estimates, bool all, double singular,
                                           double& determinant_factor) {
  if (lags.empty()) return 0;
  const int p = lags.back();
  std::vector<double> g(static_cast<std::size_t>(p), 0.0);
  std::vector<double> work(static_cast<std::size_t>(ArStepDownWorkSize(p)), 0.0);
  if (ArStepDown(lags, estimates, g, {}, 0, work) != 0) {
    WriteOutputNote(manager, CatalogueOutputText(messages::kNotStationaryNote));
    return 1;
  }
  std::vector<double> w(PackedSize(p), 0.0);
  // Each element depends only on the distance between its row and column. For p = 3 the packed
  // rows are g0, then g1 g0, then g2 g1 g0.
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j <= i; ++j)
      w[static_cast<std::size_t>(PackedIndex(i, j))] = g[static_cast<std::size_t>(i - j)];
  }
  // Set only from here on: an empty lag list or a failed step-down returns with the caller's value
  // untouched.
  determinant_factor = 1.0;
  for (int t = 0; t < p; ++t) {
    // The rows must be taken in ascending order, because each row of a Cholesky factor is computed
    // from the rows above it. A pivot at or below the limit stops the work with a note and status
    // 0.
    if (CholeskyAppendRow(t, w, singular) <= singular) {
      WriteOutputNote(manager, CatalogueOutputText(messages::kSingularFactorNote));
      return 0;
    }
    determinant_factor *= w[static_cast<std::size_t>(PackedIndex(t, t))];
  }
  // The labels point into these strings, so both vectors get their final size first; a later
  // resize could move the characters and leave the labels dangling.
  std::vector<std::string> texts(static_cast<std::size_t>(p));
  std::vector<NameBuffer> labels(static_cast<std::size_t>(p));
  for (int k = 0; k < p; ++k) {
    char field[16];
    // Pads the number on the left to the label width, so 1 becomes seven blanks and the digit,
    // matching the length of 8 given to the label.
    std::snprintf(field, sizeof field, "%*d", kLabelWidth, k + 1);
    texts[static_cast<std::size_t>(k)] = field;
    labels[static_cast<std::size_t>(k)] = NameBuffer{kLabelWidth, kLabelWidth,
                                                     texts[static_cast<std::size_t>(k)].data()};
  }
  // The factor has to be written before the inversion below, which overwrites w in place.
  if (all && WriteLowerMatrix(manager, "CholeskyFactor", w, p, labels, messages::kCholeskyHeading) < 0) {
    return nuv::completion::kFailed;
  }
  std::vector<double> scratch(static_cast<std::size_t>(p), 0.0);
  if (PackedGaussJordanInverse(w, p, scratch, singular) != 0) {
    WriteOutputNote(manager, CatalogueOutputText(messages::kSingularFactorNote));
    return 1;
  }
  if (WriteLowerMatrix(manager, "Coefficients", w, p, labels, messages::kCoefficientsHeading) < 0)
    return nuv::completion::kFailed;
  return 0;
}

namespace {

// The c x c inverse autocovariance matrix of the lags: the swept block of
// the Yule-Walker system is R^-1, in units of gamma0.
std::int32_t WriteGammaInverse(nuv::OutputManager* manager, const YuleWalkerResult& result,
                               const void* names) {
  // The order is the number of fitted lags, not the largest lag: lags 1 and 4 give a 2 x 2 matrix.
  const int c = static_cast<int>(result.lags.size());
  // In packed row order the first c rows are a contiguous prefix, three elements for c = 2.
  // Working on a copy leaves the swept system in the result unscaled.
  std::vector<double> packed(result.swept.begin(),
                             result.swept.begin() + static_cast<std::ptrdiff_t>(PackedSize(c)));
  // In units of a gamma0 near 1e-307 (a response near 1e-154) an element
  // can leave the range of double: it has no value to show.
  for (double& value : packed) {
    value /= result.gamma0;
    if (std::isinf(value)) value = nuv::kOrdinaryMissing;
  }
  PackedMatrixOutput matrix;
  matrix.name = "GammaInverse";
  matrix.packed = packed.data();
  matrix.count = c;
  matrix.labels = names;
  matrix.heading_text = CatalogueOutputText(messages::kGammaInverseHeading);
  return WritePackedMatrix(manager, matrix);
}

}  // namespace

std::int32_t ReportYuleWalkerStep(nuv::OutputManager* manager, const YuleWalkerReportOptions& options,
                                  const YuleWalkerResult& result, Findings& findings,
                                  double* determinant_factor) {
  if (result.skipped) return 0;
  // The correlation tables come before the test for failure, so they are shown for a failed fit
  // too.
  if (options.ar_tables) WriteCorrGraph(manager, result.gamma0, result.autocorrelations);
  if (options.ar_tables && options.partial) WritePartialAutocorrelationTable(manager, result.partials);
  // Shrinking is only reported; the step goes on with the adjusted system.
  if (result.shrunk) ReportCondition(manager, options.printing, findings, kShrunkCondition);
  if (result.failed) {
    ReportCondition(manager, options.printing, findings, kFailedCondition);
    return kArFitFailed;
  }
  // The test on gamma0 protects the division in WriteGammaInverse, and the test on the lags keeps
  // the matrix from being empty.
  if (options.ar_tables && options.gamma_inverse && !result.lags.empty() && result.gamma0 > 0 &&
      WriteGammaInverse(manager, result, options.ar_names) < 0) {
    return nuv::completion::kFailed;
  }
  if (options.backstep) {
    // The table needs printing, but the condition that nothing was removed is reported either way,
    // in the output or in the log.
    if (options.printing) WriteBackStepTable(manager, result.removed);
    if (result.backstep_removed_none)
      ReportCondition(manager, options.printing, findings, kNothingRemovedCondition, options.slstay);
  }
  // Without lags there are no estimates to show, and that is not a failure.
  if (result.lags.empty()) return 0;
  if (options.ar_tables) {
    WritePreliminaryEstimates(manager, result.innovation_variance, result.lags, result.estimates,
                              result.standard_errors);
    // A result of 1 equals kArFitFailed and becomes the status of the step. It also skips the
    // matrices, which would run the same step-down and repeat the note.
    std::int32_t status = WriteExpectedAutocorrelations(manager, result.lags, result.estimates,
                                                        options.all_or_coef);
    if (status == 0 && options.all_or_coef) {
      double factor = 1.0;
      status = WriteArTransformationMatrices(manager, result.lags, result.estimates, options.all,
                                             options.singular, factor);
      // The factor is passed back even when the matrices fail, and is then 1 if no pivot was
      // reached. On the other paths the caller's value does not change.
      if (determinant_factor != nullptr) *determinant_factor = factor;
    }
    return status;
  }
  // Reached only when the tables are off, so the condition goes to the log.
  if (result.not_stationary) {
    findings.Add(messages::kNotStationary);
    return kArFitFailed;
  }
  return 0;
}

void WriteYuleWalkerIteration(nuv::OutputManager* manager, std::int32_t iteration, double sse) {
  // The group stays open around the factoid's inner scope, so the factoid is placed inside it;
  // iteration 2 is named "Iteration2".
  void* group = OpenOutputGroup(manager, "Iteration" + std::to_string(iteration),
                                CatalogueOutputText(messages::kIterationGroupLabel, iteration));
  {
    FactoidWriter factoid(manager, "YWIterSSE", "YWIterSSE", nullptr,
                          CatalogueOutputText(messages::kIterationFactoidLabel));
    factoid.Integer(1, CatalogueOutputText(messages::kIterationLabel), iteration, 8, 0);
    factoid.Number(1, CatalogueOutputText(messages::kSseLabel), sse, 8, kAutomaticDecimalsShort);
    factoid.End();
  }
  CloseOutputGroup(group);
}

}  // namespace kestrel
