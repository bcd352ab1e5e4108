#pragma once
// The stability and functional-form tests of a model's least-squares fit: the ChowTest
// table (Chow's test and the predictive Chow test at the break points of
// CHOW= and PCHOW=) and the ResetTest table (Ramsey's RESET with powers 2
// to 4 of the fitted values).
#include <cstdint>
#include <span>

#include "interface/output_delivery.h"
#include "tables/test_outcome.h"

namespace kestrel {

// One of the two Chow tests at its break points (sorted, without
// duplicates, as the test used them), one entry per break point.
struct ChowTestResults {
  TestOutcome outcome = TestOutcome::kNotRun;
  std::span<const std::int32_t> break_points;
  std::span<const double> numerator_df;
  std::span<const double> denominator_df;
  std::span<const double> statistics;  // F values
  std::span<const double> pvalues;
};

struct ChowTableInput {
  ChowTestResults chow;        // CHOW=
  ChowTestResults predictive;  // PCHOW=
};

// One table when either test ran or failed: the rows of Chow's test first,
// then those of the predictive test; a failed test adds no row.
void WriteChowTable(nuv::OutputManager* manager, const ChowTableInput& input);

struct ResetTableInput {
  TestOutcome outcome = TestOutcome::kNotRun;
  std::span<const double> statistics;  // power k + 2 at index k
  std::span<const double> pvalues;
};

// The table when the test ran; nothing otherwise (the procedure says why a
// failed test shows no table).
void WriteResetTable(nuv::OutputManager* manager, const ResetTableInput& input);

}  // namespace kestrel
