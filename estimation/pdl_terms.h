#pragma once
// Polynomial distributed lags of MERLIN: a regressor x(L, d, dmin, end)
// enters the regression through d + 1 constructed columns whose row values
// are the dot products of x's lag window (x_t .. x_{t-L}) with polynomials
// orthonormal over the lags 0..L. The lag coefficients then lie on a
// polynomial of degree d; the end restrictions ask that polynomial to vanish
// at lag -1 (FIRST), lag L + 1 (LAST) or both.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "estimation/restriction_rows.h"
#include "module/host/findings.h"
#include "module/host/reported_message.h"

namespace kestrel {

enum class PdlEnd : std::int32_t { None = 0, First = 1, Last = 2, Both = 3 };

// Marker of an optional field in the flat number list of a MODEL statement.
inline constexpr double kPdlFieldMarker = 32767.0;
// What the parser writes after the marker of a field left empty ("x(4,,2)"),
// so that an empty last field is not read as holding the next term's lag
// length. Lists made without it (a marker alone) still read as before.
inline constexpr double kPdlFieldOmitted = -1.0;

// What building the terms of a MODEL statement came to. The value is kept
// as the step's status when the statement pass stops on it.
enum class [[nodiscard]] PdlSetupStatus : std::int32_t{
    kBuilt = 0,
    kBasisFailed = 2,  // some term's orthonormal basis could not be computed
};

struct PdlTermBasis {
  std::int32_t regressor_index = 0;  // position in the raw row (0 is the intercept)
  std::int32_t first_column = 0;     // first constructed column among the design columns
  std::int32_t lag_length = 0;       // L >= 1
  std::int32_t degree = 0;           // 0 <= d <= L
  std::int32_t minimum_degree = 0;   // 0 <= minimum degree <= d
  PdlEnd end_restriction = PdlEnd::None;
  std::int32_t fill_count = 0;             // rows entered into the window since the last reset
  std::string variable_name;               // the regressor's name, as the messages show it
  std::vector<std::string> degree_labels;  // "X**j", j = 0..d
  std::vector<std::string> lag_labels;     // "X(j)", j = 0..L+1, then "X(-1)"
  // Window (L + 1 values, entry k = value k rows back), then d + 1 basis rows
  // of L + 1 values (P_j at lags 0..L), then P_0..P_d at lag -1, then at lag
  // L + 1: (L + 1)(d + 4) doubles. Empty until BuildPdlBases.
  std::vector<double> window_and_basis;

  std::span<double> Window() { return {window_and_basis.data(), Lags()}; }
  std::span<const double> BasisRow(int j) const {
    return {window_and_basis.data() + Lags() * (1 + static_cast<std::size_t>(j)), Lags()};
  }
  std::span<const double> AtLagBeforeFirst() const {
    return {window_and_basis.data() + Lags() * Columns1(), Columns()};
  }
  std::span<const double> AtLagAfterLast() const {
    return {window_and_basis.data() + Lags() * Columns1() + Columns(), Columns()};
  }
  std::size_t Lags() const { return static_cast<std::size_t>(lag_length) + 1; }
  std::size_t Columns() const { return static_cast<std::size_t>(degree) + 1; }

 private:
  std::size_t Columns1() const { return Columns() + 1; }
};

// The PDL terms of one MODEL statement.
struct PdlModel {
  std::int32_t largest_lag = 0;  // 0: no PDL term
  std::int32_t largest_degree = 0;
  std::int32_t column_total = 0;  // sum of degree + 1
  std::int32_t end_restriction_count = 0;
  std::vector<PdlTermBasis> terms;  // in raw-row order
  bool bases_built = false;         // BuildPdlBases has filled every term's basis

  bool HasTerms() const { return largest_lag > 0; }
};

// Name of the variable at a raw-row position.
using PdlVariableName = std::function<std::string(int regressor_index)>;

// Reads the terms of a MODEL statement from its lists: `regressors` (one
// raw-row index per PDL variable, ascending) and `numbers` (per term the lag
// length, then up to three optional fields degree, minimum degree and end
// restriction, each the marker 32767 followed by its value, an omitted field
// the marker followed by kPdlFieldOmitted, or by nothing more when the next
// field's marker follows). Corrects degrees out of order (message 328/67, added
// to `findings` when given) or above the lag length (328/66), names the columns and the lag
// coefficients and counts the columns and end restrictions, but builds no
// basis: a basis of lag length L and degree d costs (L + 1)(d + 4) doubles,
// which is only worth spending once the rows are known to support the lags.
void ReadPdlTerms(std::span<const double> regressors, std::span<const double> numbers,
                  const PdlVariableName& name_of, PdlModel& model, Findings* findings);

// Computes every term's lag window and orthonormal basis (once: a model
// whose bases are built is left as it is).
PdlSetupStatus BuildPdlBases(PdlModel& model);

// ReadPdlTerms, then BuildPdlBases.
PdlSetupStatus SetupPdlTerms(std::span<const double> regressors, std::span<const double> numbers,
                             const PdlVariableName& name_of, PdlModel& model, Findings* findings);

// Empties every lag window (start of a data pass).
void ResetPdlLagBuffers(PdlModel& model);

// Copies the raw row into the design row, replacing each PDL variable by its
// d + 1 constructed columns. A column block is left missing (its first slot
// the missing value) until L + 1 values have entered the window since the
// last reset or the last missing value. Returns the raw value count.
int ExpandPdlRow(PdlModel& model, std::span<const double> raw, int raw_count, std::span<double> design);

// Writes the end-restriction rows into `rows` (rows.columns design columns,
// response last), starting at row `first_row` (0 for the first
// restriction): per term FIRST, then LAST, coefficients P_j at the end lag
// in the term's columns, right-hand side 0. Returns the rows written.
int AppendPdlEndRestrictions(const PdlModel& model, RestrictionRows& rows, int first_row);

// The lag coefficients beta_k = sum_j b_j P_j(lag k), k = 0..L, of a term
// from the estimates of its constructed columns.
void PdlLagCoefficients(const PdlTermBasis& term, std::span<const double> column_estimates,
                        std::span<double> lag_coefficients);

}  // namespace kestrel
