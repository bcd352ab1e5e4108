#pragma once
// KESTREL's plain least-squares road through one MODEL statement in one BY
// group: which models it can fit, the design rows read through the model
// data readers, the names of the design columns and the result tables with
// the CLASS level of every parameter row.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/model_row_source.h"
#include "tables/parameter_estimates_input.h"

namespace kestrel {

struct RunState;
struct ModelStatementSlot;
class ModelGroupRows;
struct ModelEstimation;

// The design columns of the fit: column 0 is always the intercept (a
// constant column the fit zeroes under NOINT), then the regressor
// parameters in use in parameter order, the response last.
struct KestrelOlsColumns {
  bool add_intercept = false;             // the model has no intercept parameter of its own
  std::vector<std::string> design_names;  // intercept, regressors in use, response
  // The CLASS levels of each design column ("c=a d=2"), empty where it has
  // none: how the estimates table tells the column's row apart.
  std::vector<std::string> design_levels;
  int DesignCount() const { return static_cast<int>(design_names.size()); }

  // What the parameter estimates table reads: entry 0 the intercept, then
  // every regressor parameter with its mark and CLASS levels.
  std::vector<std::string> regressor_names;
  std::vector<ParameterMark> regressor_marks;
  std::vector<std::vector<std::int32_t>> regressor_levels;
  std::vector<std::string> class_names;
  std::vector<std::vector<std::string_view>> class_level_texts;
  std::vector<std::vector<double>> class_level_numbers;
  std::vector<const nuv::VariableAttributes*> class_variables;

  // The estimates table's regressor rows, replacing `rows`' contents;
  // returns the length of the longest regressor name, which sets the
  // table's name column. The rows view this record's names.
  std::int32_t RegressorRows(std::vector<RegressorRowInput>& rows) const;
  // "c=a d=2": the CLASS levels of an estimates row, empty for none.
  std::string LevelsText(std::size_t row) const;
  // The estimates table's CLASS columns, replacing `classes`' contents.
  void ClassColumns(std::vector<ClassColumnInput>& classes) const;
};

KestrelOlsColumns DescribeKestrelColumns(const ModelStatementSlot& slot, const std::string& intercept_name);

// The model's rows as the least-squares passes read them, through the model
// data readers (memory copy or data set, whichever holds them).
class KestrelModelRows final : public ModelRowSource {
 public:
  KestrelModelRows(ModelStatementSlot& slot, bool add_intercept);
  void Rewind() override;
  bool Next(std::span<double> row) override;
  bool NextHeld(std::span<double> scratch, std::span<const double>& row) override;
  std::span<const double> HeldRows(std::int32_t* width) const override;
  HeldRowColumns HeldColumns() const override;
  std::int64_t RowCount() const override;

 private:
  ModelStatementSlot& slot_;
  bool add_intercept_;
  std::vector<double> values_;
  // The model's rows, read in place once a rewind has set their order.
  ModelGroupRows* group_rows_ = nullptr;
};

struct KestrelHypotheses;

// The OLSEst group: the fit summary, the parameter estimates with the
// model's restrictions, and the tables of its TEST hypotheses.
void WriteKestrelOlsResults(RunState& run, const ModelEstimation& estimation,
                            const KestrelOlsColumns& columns, const KestrelHypotheses& hypotheses);

}  // namespace kestrel
