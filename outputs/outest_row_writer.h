#pragma once
// What the OUTEST row routines share: the value array of the step's OUTEST
// definition, the lookup of a model item's column and the row write.
#include <cstdint>
#include <span>
#include <string>

#include "outputs/outest_definition.h"
#include "outputs/outest_rows.h"

namespace kestrel {

// The value a row shows in the dependent variable's own column: -1.
inline constexpr double kOutestDependentMark = -1.0;

class OutestRowWriter {
 public:
  OutestRowWriter(const OutestSink& sink, const OutestLayout& layout, const OutestModelRows& model);

  const OutestLayout& layout() const { return layout_; }
  // The row's texts and cells other than the values.
  OutestRowBuffers& rows() const { return *sink_.rows; }
  void ClearValues();
  // The value position of item i's column, or -1 when it has none.
  std::int32_t ColumnOf(std::size_t i) const;
  // The position of a variance column (short-form type code and lag), or -1.
  std::int32_t VarianceColumnOf(int type_code, std::int32_t lag) const;
  // The position of the AR column of a lag, or -1 when the union lacks it.
  std::int32_t ArColumnOf(std::int32_t lag) const;
  // Sets the value at a position; -1 (no column) sets nothing.
  void Set(std::int32_t position, double value);
  void Write();

 private:
  const OutestSink& sink_;
  const OutestLayout& layout_;
  const OutestModelRows& model_;
  std::span<double> values_;
};

// The intercept's row name: catalogue text 328/97 cut to 9 characters (8
// under VALIDVARNAME=V6).
std::string OutestInterceptRowName(bool v6);

// The derivative rows of the fit, one span of fit.derivative_width doubles
// each; none when the width is below 1.
std::size_t OutestDerivativeRowCount(const OutestFit& fit);
std::span<const double> OutestDerivativeRow(const OutestFit& fit, std::size_t r);

// Element (i, j) of a packed matrix, missing beyond its end.
double OutestPackedAt(std::span<const double> packed, int i, int j);

inline bool OutestEstimated(std::string_view status, int index) {
  return index >= 0 && index < static_cast<int>(status.size()) &&
         status[static_cast<std::size_t>(index)] == '1';
}

// Rows of the GARCH-family and HETERO-only layouts.
void WriteVarianceModelEstimateRow(OutestRowWriter& writer, const OutestModelRows& model,
                                   const OutestFit& fit);
void WriteVarianceModelJacobianRows(OutestRowWriter& writer, const OutestModelRows& model,
                                    const OutestFit& fit);
void WriteVarianceModelCovarianceRows(OutestRowWriter& writer, const OutestModelRows& model,
                                      const OutestFit& fit);

}  // namespace kestrel
