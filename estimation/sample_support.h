#pragma once
// Whether the rows of a model can support the lags and the parameters of
// its error model (autoregressive lags, ARCH and GARCH lags). With lags
// reaching L rows back, the first L rows have no full lag window: they only
// start the lags. A model of P parameters needs more than P rows among the
// rest; with no more, the likelihood and the Yule-Walker equations leave
// the parameters free (no error degrees of freedom on the rows that inform
// them), and the optimiser's work, which grows with a high power of P, buys
// nothing. Such a model is refused before its autoregressive or GARCH
// passes start, as one whose autoregressive lags reach past its rows is.
#include <cstdint>
#include <optional>
#include <string>

#include "estimation/pdl_terms.h"

namespace kestrel {

struct ErrorModelReach {
  std::int32_t largest_ar_lag = 0;     // NLAG=
  std::int32_t largest_arch_lag = 0;   // GARCH Q=
  std::int32_t largest_garch_lag = 0;  // GARCH P=
  std::int32_t parameters = 0;         // every parameter the model estimates
};

struct SampleShortfall {
  std::string option;  // the option whose lag reaches furthest: "NLAG=99", "GARCH Q=500", "GARCH P=3"
  std::int32_t rows = 0;
  std::int32_t parameters = 0;
  std::int32_t rows_after_lags = 0;  // rows past the largest lag (0 when none)
};

// Nothing when the rows support the model: more rows than parameters are
// left after the largest lag.
std::optional<SampleShortfall> SampleShortfallOf(const ErrorModelReach& reach, std::int32_t rows);

// The same rule for MERLIN's polynomial distributed lags: a term of lag
// length L leaves its columns missing in the first L rows, so a model whose
// longest lag leaves no more rows than the regression has parameters cannot
// be fitted. The rows are those of the BY group before any missing value is
// dropped, so a model refused here could not be fitted on any part of them;
// the check needs no basis, and the largest bases (degree up to L, (L + 1)
// squared values) are the ones it spares.
struct PdlShortfall {
  std::string variable;  // the variable of the term with the longest lag (the first on a tie)
  std::int32_t lag_length = 0;
  std::int32_t rows = 0;
  std::int32_t parameters = 0;
  std::int32_t rows_after_lags = 0;  // rows past the longest lag (0 when none)
};

// Nothing when the model has no distributed-lag term or when more than
// `parameters` rows are left after its longest lag.
std::optional<PdlShortfall> PdlShortfallOf(const PdlModel& model, std::int32_t parameters, std::int64_t rows);

}  // namespace kestrel
