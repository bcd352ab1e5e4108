// OUTEST rows of the models whose final estimates come from the likelihood:
// GARCH-family models and HETERO models without GARCH part. Their parameter
// vector and covariance matrix share one indexing, so every row and column
// is found through one map from vector index to OUTEST column.
#include <cmath>
#include <string>
#include <vector>

#include "design/parameter_names.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"
#include "outputs/outest_row_writer.h"

namespace kestrel {

namespace {

// Smallest variance whose square root is shown; below it the standard
// error is 0.
constexpr double kSmallestVariance = machine::kRootSmallestNormalTenDigits;

// Short-form type codes of the union's variance columns.
constexpr int kArchColumn = kVarianceBaseGarch + kVarianceArchTerm;
constexpr int kGarchColumn = kVarianceBaseGarch + kVarianceGarchTerm;
constexpr int kThetaColumn = kVarianceBaseEgarch + kVarianceShapeTerm;
constexpr int kLambdaColumn = kVarianceBasePgarch + kVarianceShapeTerm;

// One parameter of the vector: where its value goes, and its COV row.
struct VectorEntry {
  std::int32_t column = -1;  // OUTEST value position, -1 none
  std::string row_name;
  bool regression = false;  // intercept or design column
};

// One COV row in slot order: the vector index it shows, or -1 for a design
// column without estimate (its row has a name and no values).
struct CovarianceSlot {
  std::int32_t index = -1;
  std::string name;
  bool regression = false;
};

struct ModelVector {
  std::vector<VectorEntry> entries;
  std::vector<CovarianceSlot> slots;
  // Cells that get a fixed value whatever the vector: 0 for columns without
  // estimate (excluded design columns and HETERO records).
  std::vector<std::int32_t> zero_columns;
  std::int32_t dependent_column = -1;
};

// Adds one estimated parameter: where its value goes and its COV row.
void AddParameter(ModelVector& v, std::int32_t column, std::string name, bool regression) {
  v.slots.push_back({static_cast<std::int32_t>(v.entries.size()), name, regression});
  v.entries.push_back({column, std::move(name), regression});
}

// The intercept and the model's items: the dependent variable's column, then
// one parameter per design column; an excluded column keeps its COV row
// (without values) and a fixed 0 cell.
void MapRegressionPart(ModelVector& v, const OutestRowWriter& writer, const OutestModelRows& model) {
  if (!model.noint)
    AddParameter(v, OutestLayout::kInterceptPosition, OutestInterceptRowName(writer.layout().v6_names), true);
  for (std::size_t i = 0; i < model.items.size(); ++i) {
    const std::int32_t column = writer.ColumnOf(i);
    if (i == 0) {
      v.dependent_column = column;
    } else if (model.items[i].excluded) {
      v.zero_columns.push_back(column);
      v.slots.push_back({-1, model.items[i].name, true});
    } else {
      AddParameter(v, column, model.items[i].name, true);
    }
  }
}

// The ARCH and GARCH lag terms in vector order: the constant, the ARCH
// lags, the second ARCH set of the asymmetric forms, the GARCH lags.
void MapLagTerms(ModelVector& v, const OutestRowWriter& writer, const OutestVariancePart& part) {
  const int base = part.type_base;
  if (part.arch0)
    AddParameter(v, writer.VarianceColumnOf(kArchColumn, 0),
                 VarianceParameterName(0, base + kVarianceArchTerm, true), false);
  for (std::int32_t lag : part.arch_lags) {
    AddParameter(v, writer.VarianceColumnOf(kArchColumn, lag),
                 VarianceParameterName(lag, base + kVarianceArchTerm, true), false);
  }
  if (part.second_set_type != 0) {
    for (std::int32_t lag : part.arch_lags) {
      AddParameter(v, writer.VarianceColumnOf(part.second_set_type, lag),
                   VarianceParameterName(lag, base + kVarianceSecondArch, true), false);
    }
  }
  for (std::int32_t lag : part.garch_lags) {
    AddParameter(v, writer.VarianceColumnOf(kGarchColumn, lag),
                 VarianceParameterName(lag, base + kVarianceGarchTerm, true), false);
  }
}

// The single parameters that follow the lag terms, each when the model has it.
void MapScalarTerms(ModelVector& v, const OutestRowWriter& writer, const OutestVariancePart& part) {
  const struct {
    bool present;
    int type_code;
  } scalars[] = {{part.theta, kThetaColumn},
                 {part.lambda, kLambdaColumn},
                 {part.delta, kVarianceDelta},
                 {part.tdfi, kVarianceTdfi},
                 {part.startup, kVarianceStartup}};
  for (const auto& scalar : scalars) {
    if (scalar.present) {
      AddParameter(v, writer.VarianceColumnOf(scalar.type_code, 0),
                   VarianceParameterName(0, scalar.type_code, true), false);
    }
  }
}

// A GARCH-family model's own parameters: the autoregressive lags, then the
// variance terms.
void MapVariancePart(ModelVector& v, const OutestRowWriter& writer, const OutestVariancePart& part) {
  for (std::int32_t lag : part.ar_lags)
    AddParameter(v, writer.ArColumnOf(lag), ArParameterName(lag, false), false);
  MapLagTerms(v, writer, part);
  MapScalarTerms(v, writer, part);
}

// The HETERO parameters. They count from 1 in a GARCH-family model, whose
// variance constant is parameter 0; its record 0 is that constant. A record
// held out of the fit keeps a fixed 0 cell and no COV row.
void MapHeteroPart(ModelVector& v, const OutestRowWriter& writer, const OutestFit& fit, bool garch) {
  const std::int32_t first_number = garch ? 1 : 0;
  if (fit.hetero_excluded.empty()) {
    for (std::int32_t j = 0; j < fit.hetero_count; ++j) {
      AddParameter(v, writer.layout().HeteroPosition(j), HeteroParameterName(j + first_number, true), false);
    }
    return;
  }
  const std::size_t first_record = garch ? 1 : 0;
  for (std::size_t record = first_record; record < fit.hetero_excluded.size(); ++record) {
    const auto j = static_cast<std::int32_t>(record - first_record);
    const std::int32_t column = writer.layout().HeteroPosition(j);
    if (fit.hetero_excluded[record]) {
      v.zero_columns.push_back(column);
    } else {
      AddParameter(v, column, HeteroParameterName(j + first_number, true), false);
    }
  }
}

// A lag the union lacks has no column and, for AR lags, no COV row.
void DropLagsWithoutColumn(ModelVector& v) {
  std::erase_if(v.slots, [&v](const CovarianceSlot& s) {
    return s.index >= 0 && !v.entries[static_cast<std::size_t>(s.index)].regression &&
           v.entries[static_cast<std::size_t>(s.index)].column < 0;
  });
}

// Walks the model's parameters in vector order, as the estimation lays them
// out, and records the column and row name of each.
ModelVector MapVector(const OutestRowWriter& writer, const OutestModelRows& model, const OutestFit& fit) {
  ModelVector v;
  MapRegressionPart(v, writer, model);
  const bool garch = fit.kind == OutestFitKind::VarianceModel;
  if (garch) MapVariancePart(v, writer, fit.variance);
  MapHeteroPart(v, writer, fit, garch);
  if (garch) DropLagsWithoutColumn(v);
  return v;
}

}  // namespace

void WriteVarianceModelEstimateRow(OutestRowWriter& writer, const OutestModelRows& model,
                                   const OutestFit& fit) {
  const ModelVector v = MapVector(writer, model, fit);
  writer.ClearValues();
  writer.Set(v.dependent_column, kOutestDependentMark);
  for (std::int32_t column : v.zero_columns) writer.Set(column, 0.0);
  for (std::size_t e = 0; e < v.entries.size(); ++e) {
    writer.Set(v.entries[e].column, e < fit.parameters.size() ? fit.parameters[e] : MissingValue());
  }
  writer.Write();
}

// Each derivative row holds the n scores in parameter-vector order and a
// last entry (1.0) that the dependent variable's column shows.
void WriteVarianceModelJacobianRows(OutestRowWriter& writer, const OutestModelRows& model,
                                    const OutestFit& fit) {
  const std::size_t count = OutestDerivativeRowCount(fit);
  if (count == 0) return;
  const ModelVector v = MapVector(writer, model, fit);
  FillNameBuffer(writer.rows().row_type, "JACOB");
  const auto last = static_cast<std::size_t>(fit.derivative_width - 1);
  for (std::size_t r = 0; r < count; ++r) {
    const std::span<const double> row = OutestDerivativeRow(fit, r);
    writer.ClearValues();
    writer.Set(v.dependent_column, row[last]);
    for (std::int32_t column : v.zero_columns) writer.Set(column, 0.0);
    for (std::size_t e = 0; e < v.entries.size() && e < last; ++e) writer.Set(v.entries[e].column, row[e]);
    writer.Write();
  }
}

void WriteVarianceModelCovarianceRows(OutestRowWriter& writer, const OutestModelRows& model,
                                      const OutestFit& fit) {
  const ModelVector v = MapVector(writer, model, fit);
  OutestRowBuffers& rows = writer.rows();
  FillNameBuffer(rows.row_type, "COV");
  // Without error degrees of freedom the covariance means nothing, unless
  // the engine bridge supplied it.
  const double scale = fit.error_df < 1 && !fit.bridge_covariance ? 0.0 : 1.0;
  const bool variance_rows_allowed = fit.maximum_likelihood || fit.error_df > 0;
  for (const CovarianceSlot& slot : v.slots) {
    if (!slot.regression && !variance_rows_allowed) break;
    writer.ClearValues();
    FillNameBuffer(rows.row_name, slot.name);
    const int r = slot.index;
    if (r >= 0) {
      for (std::size_t c = 0; c < v.entries.size(); ++c) {
        const int ci = static_cast<int>(c);
        if (OutestEstimated(fit.status, r) && OutestEstimated(fit.status, ci)) {
          writer.Set(v.entries[c].column, scale * OutestPackedAt(fit.covariance, r, ci));
        }
      }
      // A parameter whose variance the covariance leaves missing (negative
      // where the likelihood is not curved as at a maximum) has no standard
      // error here either, as in the estimates table; 0 would read as exact.
      const double w = scale * OutestPackedAt(fit.covariance, r, r);
      if (OutestEstimated(fit.status, r) && !IsNonFinite(w)) {
        writer.Set(writer.layout().StderrPosition(), w > kSmallestVariance ? std::sqrt(w) : 0.0);
      }
    }
    writer.Write();
  }
}

}  // namespace kestrel
