#pragma once
// The rows of the current model in the current BY group as the residual
// series reads them after the fit: intercept position, regressors,
// response, then any HETERO values.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrel {

struct ResidualFitView;
struct ModelStatementSlot;
struct PdlModel;
struct RunState;
class ModelRowSource;

class ResidualRowReader {
 public:
  // The rows the fit `fit` was made on (the view need not outlive the
  // reader).
  ResidualRowReader(RunState& run, const ResidualFitView& fit);
  ~ResidualRowReader();
  ResidualRowReader(const ResidualRowReader&) = delete;
  ResidualRowReader& operator=(const ResidualRowReader&) = delete;

  // Values of a row.
  std::int32_t Width() const { return width_; }
  // Positions the reader before the group's first usable row. KESTREL
  // re-reads the data set (the model data readers switched over for good)
  // unless the model keeps its rows for the series (ModelFlags::rows_as_fitted);
  // MERLIN reads through the model's read layout the same way.
  void Start();
  // Where StartFrom takes the rows from: those the fit kept (in memory when
  // they are kept there, else the data set), or the data set, so that the
  // input data set's current observation is always the row just read.
  enum class Origin { kKeptRows, kDataSet };
  // Positions the reader before the group's first row, or with
  // `skip_leading` before its first usable row.
  void StartFrom(Origin origin, bool skip_leading);
  // The next row; false at the end of the group.
  bool Next(std::span<double> row);

 private:
  bool NextKestrel(std::span<double> row);
  bool NextMerlin(std::span<double> row);
  void StartMerlin(bool skip_leading);

  RunState& run_;
  std::int32_t leading_rows_ = 0;  // the fit's unusable rows before its first usable one
  bool kestrel_ = true;
  ModelStatementSlot* slot_ = nullptr;  // KESTREL: the current model's slot (null: no rows)
  bool add_intercept_ = false;          // KESTREL: the model has no intercept parameter of its own
  bool exhausted_ = false;              // the rows ran out before the first usable one
  std::int32_t width_ = 0;
  std::vector<double> values_;  // one row as the reader delivers it
  // MERLIN
  std::int32_t raw_columns_ = 0;
  PdlModel* pdl_ = nullptr;  // with distributed-lag terms, else null
  std::unique_ptr<ModelRowSource> memory_rows_;
  std::unique_ptr<ModelRowSource> data_set_rows_;
  ModelRowSource* source_ = nullptr;
  ModelRowSource* kept_source_ = nullptr;  // what Start reads
};

}  // namespace kestrel
