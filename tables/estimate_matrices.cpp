/*
 * Builds the covariance and correlation matrices of the estimates from one packed symmetric matrix
 * and passes them to the host. WriteEstimateMatrices decides which are wanted, WriteOne collects
 * the elements through GetCovarianceElement, and the host's status goes through
 * AcceptMatrixCallStatus. Matrix indices start at 0 for the first row shown, whereas the source
 * arrays are indexed by position, which is larger by `first_position`.
 */
#include "tables/estimate_matrices.h"

#include <cmath>
#include <vector>

#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr std::int32_t kCovarianceFlag278 = 9;
constexpr std::int32_t kCorrelationFlag278 = 8;

// Index into the lower triangle stored row by row. The larger index is taken as the row, so (1, 2)
// and (2, 1) both give 2 * 3 / 2 + 1 = 4.
std::size_t Packed(std::int32_t p, std::int32_t q) {
  const auto hi = static_cast<std::size_t>(p > q ? p : q);
  const auto lo = static_cast<std::size_t>(p > q ? q : p);
  return hi * (hi + 1) / 2 + lo;
}

// A position beyond the end of `status` counts as kept, so an empty status drops nothing.
bool Dropped(const CovarianceSource& source, std::int32_t position) {
  const auto at = static_cast<std::size_t>(position);
  return at < source.status.size() && source.status[at] == '0';
}

// Fills the packed buffer and writes one matrix; false when the call failed.
bool WriteOne(const ModelTableContext& context, const CovarianceSource& source, int kind, std::int32_t count,
              const NameBuffer* labels, std::vector<double>& buffer) {
  // A matrix of 3 rows needs 3 * 4 / 2 = 6 elements. The buffer is sized anew for each matrix, so
  // the caller can reuse it.
  buffer.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(count + 1) / 2, 0.0);
  for (std::int32_t i = 0; i < count; ++i) {
    // The buffer is indexed by matrix index without the offset; GetCovarianceElement adds it when
    // reading the source.
    for (std::int32_t j = 0; j <= i; ++j) buffer[Packed(i, j)] = GetCovarianceElement(kind, source, i, j);
  }
  const bool covariance = kind == kCovarianceElement;
  PackedMatrixOutput matrix;
  matrix.name = covariance ? "CovB" : "CorrB";
  matrix.packed = buffer.data();
  matrix.count = count;
  matrix.labels = labels;
  matrix.print_switch = context.report->print ? 1 : 0;
  matrix.flag278 = covariance ? kCovarianceFlag278 : kCorrelationFlag278;
  matrix.heading_text = CatalogueOutputText(covariance ? messages::kCovarianceHeading
                                                       : messages::kCorrelationHeading);
  return AcceptMatrixCallStatus(context, WritePackedMatrix(context.manager, matrix));
}

}  // namespace

bool AcceptMatrixCallStatus(const ModelTableContext& context, std::int32_t status) {
  if (status >= 0) return true;
  HandOverHostStatusAtOnce(context.found_while_writing, status);
  std::int32_t& step_status = *context.step_status;
  // Raises the status only, so a more severe one set earlier in the step is kept.
  if (step_status < nuv::completion::kFailed) step_status = nuv::completion::kFailed;
  return false;
}

double GetCovarianceElement(int kind, const CovarianceSource& source, std::int32_t i, std::int32_t j) {
  if (kind != kCovarianceElement && kind != kCorrelationElement) return nuv::kOrdinaryMissing;
  const std::int32_t p = i + source.first_position;
  const std::int32_t q = j + source.first_position;
  // The MSE test comes before the split by kind and form: a missing MSE also blanks correlations
  // and the likelihood form, which do not use its value.
  if (Dropped(source, p) || Dropped(source, q) || nuv::IsMissing(source.mse)) return nuv::kOrdinaryMissing;
  const double element = source.packed[Packed(p, q)];
  if (kind == kCovarianceElement) {
    // A covariance beyond the range of double (the estimates' units squared
    // leave it: a coefficient in units of 1e170) has no value to show.
    const double covariance = source.likelihood_form ? element : source.mse * element;
    // The likelihood form is already a covariance and is taken as it is; the least-squares form
    // needs the MSE factor, so an MSE of 2 and an element of 0.5 give 1.
    return std::isinf(covariance) ? nuv::kOrdinaryMissing : covariance;
  }
  const auto sp = static_cast<std::size_t>(p);
  const auto sq = static_cast<std::size_t>(q);
  // Correlations need ComputeCorrelationScale to have run first; with an empty scale every one of
  // them is missing.
  if (sp >= source.correlation_scale.size() || sq >= source.correlation_scale.size())
    return nuv::kOrdinaryMissing;
  const double scale = source.correlation_scale[sp] * source.correlation_scale[sq];
  // With diagonals 4 and 9 the scales are 1/2 and 1/3, so an element of 3 gives a correlation of
  // 0.5. The MSE would cancel out and is therefore left out. A scale of 0 on either side marks an
  // unusable position and gives missing.
  return scale > 0 ? scale * element : nuv::kOrdinaryMissing;
}

// Works on positions, not matrix indices, so `scale` has to reach `first_position` plus the number
// of rows shown. The packed matrix must hold a diagonal element for each entry of `scale`.
void ComputeCorrelationScale(const CovarianceSource& source, std::span<double> scale) {
  for (std::size_t k = 0; k < scale.size(); ++k) {
    const auto position = static_cast<std::int32_t>(k);
    const double diagonal = source.packed[Packed(position, position)];
    // Without a diagonal from before the sweep the factor is 1, and the current diagonal is judged
    // alone.
    const double pivot = k < source.pivot_diagonal.size() ? source.pivot_diagonal[k] : 1.0;
    // The negated comparison also catches a NaN product, which a plain "at or below" test would
    // let through to the square root.
    scale[k] = Dropped(source, position) || !(pivot * diagonal > kSmallestScaledPivot)
                   ? 0.0
                   : 1 / std::sqrt(diagonal);
  }
}

// `source` is taken by value because the correlation scale is attached to it here; the caller's
// copy stays unchanged.
void WriteEstimateMatrices(const ModelTableContext& context, CovarianceSource source, std::int32_t positions,
                           std::int32_t count, const NameBuffer* labels) {
  const ModelReportOptions& report = *context.report;
  if ((!report.covb && !report.corrb) || count < 1 || source.packed == nullptr) return;
  std::vector<double> buffer;
  // A failed covariance call returns at once, so the correlation matrix is not attempted.
  if (report.covb && !WriteOne(context, source, kCovarianceElement, count, labels, buffer)) return;
  if (report.corrb) {
    std::vector<double> scale(static_cast<std::size_t>(positions));
    ComputeCorrelationScale(source, scale);
    // The span refers to the local vector, which lives until WriteOne has returned.
    source.correlation_scale = scale;
    WriteOne(context, source, kCorrelationElement, count, labels, buffer);
  }
}

}  // namespace kestrel
