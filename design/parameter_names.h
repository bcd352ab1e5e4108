#pragma once
// Names of the autoregressive, variance-model and HETERO parameters in the
// long form of the tables and restrictions and the short form of data-set
// variables, and the dimensions of a model that follow from its parts.
#include <cstdint>
#include <string>

#include "design/variance_parameters.h"
#include "variance/processes/process_registry.h"

namespace kestrel {

// Type codes of variance parameters: a base per process (its description's
// name_code_base) plus an offset.
inline constexpr int kVarianceBaseGarch = variance::kGarchProcess.name_code_base;
inline constexpr int kVarianceBaseEgarch = variance::kEgarchProcess.name_code_base;
inline constexpr int kVarianceBaseQgarch = variance::kQgarchProcess.name_code_base;
inline constexpr int kVarianceBaseTgarch = variance::kTgarchProcess.name_code_base;
inline constexpr int kVarianceBasePgarch = variance::kPgarchProcess.name_code_base;
inline constexpr int kVarianceArchTerm = 0;
inline constexpr int kVarianceGarchTerm = 1;
inline constexpr int kVarianceShapeTerm = 2;   // THETA (EGARCH) or LAMBDA (PGARCH)
inline constexpr int kVarianceSecondArch = 3;  // QGARCH, TGARCH, PGARCH
inline constexpr int kVarianceDelta = 3;       // type code 3 alone
inline constexpr int kVarianceTdfi = 4;
inline constexpr int kVarianceStartup = 5;
inline constexpr int kVariancePresampleE2 = 20;
inline constexpr int kVariancePresampleHt = 21;

// The base of the model's variance parameters: of the last process in the
// registry (PGARCH before TGARCH before QGARCH before EGARCH) when several
// flags are on.
int VarianceTypeBase(const VarianceModelForm& form);

// "ARCH3", "QARCHB2", "THETA", ... (long form) or "_AH_3", "_AHQ_2",
// "_THETA_", ... (short form).
std::string VarianceParameterName(int number, int type_code, bool long_form);
// "AR" + lag or "_A_" + lag.
std::string ArParameterName(int lag, bool long_form);
// "HET" + number or "_HET_" + number.
std::string HeteroParameterName(int number, bool long_form);

struct ModelDimensions {
  std::int32_t variable_columns = 0;  // intercept, regressors, response before PDL
  std::int32_t design_columns = 0;    // after PDL expansion, response included
  std::int32_t all_parameter_order = 0;
  std::int32_t parameter_count = 0;
  std::int32_t covariance_order = 0;
};

struct ModelParts {
  std::int32_t variable_columns = 0;
  std::int32_t pdl_column_total = 0;
  std::int32_t pdl_term_count = 0;
  std::int32_t ar_lag_count = 0;
  std::int32_t hetero_parameters = 0;
  std::int32_t arch_order = 0;   // q
  std::int32_t garch_order = 0;  // p
  bool uls_or_ml = false;
  bool noint = false;  // NOINT: no intercept parameter
};

// The dimensions; the variance parameters are counted by the same routine
// that counts the OUTEST columns.
ModelDimensions ComputeModelDimensions(const VarianceModelForm& variance, const ModelParts& parts);

}  // namespace kestrel
