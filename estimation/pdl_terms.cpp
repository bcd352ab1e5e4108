/*
 * Turns the raw column of a distributed-lag term into degree + 1 polynomial columns, and their
 * estimates back into lag coefficients. ReadPdlTerms comes first, because BuildPdlBases sizes a
 * term's storage from its lag length and degree. ExpandPdlRow then needs those bases and keeps the
 * past values in the term itself, so rows must arrive in order and ResetPdlLagBuffers must precede
 * a new pass. The end restrictions and the lag coefficients read the same stored basis as the
 * expansion, which keeps the three consistent.
 */
#include "estimation/pdl_terms.h"

#include <algorithm>
#include <cstddef>

#include "kernels/orthogonal_polynomials.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

using sizes::Count;

// Reads the optional fields that follow a lag length: while the next number
// is the marker the field counter advances; a marker followed by a number
// that is neither a marker nor kPdlFieldOmitted gives that field's value.
struct PdlFields {
  int lag_length = 0;
  int values[3] = {-1, -1, -1};  // degree, minimum degree, end restriction; -1 omitted
};

// The caller makes sure that a number is left at `next`, which ends up on the following term's lag
// length. The numbers 4, marker, 2, marker, marker, 1 give lag length 4, degree 2, no minimum
// degree and end restriction 1: a marker straight after a marker leaves its field omitted.
PdlFields ReadFields(std::span<const double> numbers, std::size_t& next) {
  PdlFields fields;
  fields.lag_length = static_cast<int>(numbers[next++]);
  int field = 0;
  while (next < numbers.size() && numbers[next] == kPdlFieldMarker && field < 3) {
    ++next;
    if (next < numbers.size() && numbers[next] == kPdlFieldOmitted) {
      ++next;
    } else if (next < numbers.size() && numbers[next] != kPdlFieldMarker) {
      fields.values[field] = static_cast<int>(numbers[next++]);
    }
    ++field;
  }
  return fields;
}

// A variable with several distributed-lag terms names its second term
// "x#2**j" and "x#2(j)", its third "x#3...", so that no two parameters share
// a name ('#' cannot occur in a variable name, so no collision is possible).
void NameTerm(PdlTermBasis& term, const std::string& name, int occurrence) {
  std::string base = name.substr(0, 32);
  if (occurrence > 1) base += "#" + std::to_string(occurrence);
  for (int j = 0; j <= term.degree; ++j) term.degree_labels.push_back(base + "**" + std::to_string(j));
  // Lag k has its label at index k, so the label of lag -1 goes last. Lag length 3 gives (0) to
  // (4), then (-1).
  for (int j = 0; j <= term.lag_length + 1; ++j) {
    term.lag_labels.push_back(base + "(" + std::to_string(j) + ")");
  }
  term.lag_labels.push_back(base + "(-1)");
}

}  // namespace

void ReadPdlTerms(std::span<const double> regressors, std::span<const double> numbers,
                  const PdlVariableName& name_of, PdlModel& model, Findings* findings) {
  model = PdlModel{};
  std::size_t next = 0;
  int added_columns = 0;                    // columns gained by the earlier terms' expansion
  std::vector<std::string> term_variables;  // the variable of each term so far
  for (const double regressor : regressors) {
    if (next >= numbers.size()) break;
    PdlTermBasis term;
    term.regressor_index = static_cast<int>(regressor);
    const PdlFields fields = ReadFields(numbers, next);
    term.lag_length = fields.lag_length;
    term.degree = fields.values[0] >= 0 ? fields.values[0] : term.lag_length;
    term.minimum_degree = fields.values[1] >= 0 ? fields.values[1] : term.degree;
    term.end_restriction = static_cast<PdlEnd>(fields.values[2] >= 0 ? fields.values[2] : 0);
    // The swap comes before the cut to the lag length. Lag length 3 with degree 2 and minimum
    // degree 5 becomes degree 5 and minimum 2, then degree 3 and minimum 2.
    if (term.minimum_degree > term.degree) {
      if (findings != nullptr) findings->Add(messages::kDegreesOutOfOrder, term.minimum_degree, term.degree);
      std::swap(term.minimum_degree, term.degree);
    }
    if (term.degree > term.lag_length) {
      if (findings != nullptr) findings->Add(messages::kDegreeAboveLag, term.degree, term.lag_length);
      term.degree = term.lag_length;
      term.minimum_degree = std::min(term.minimum_degree, term.lag_length);
    }
    // A term puts degree + 1 columns in the place of one, so later columns move up by its degree.
    // With a degree 2 term at raw column 1 and another term at raw column 3, the first fills
    // design columns 1 to 3 and the second starts at 5. This holds only when the terms come in
    // rising column order, which ExpandPdlRow relies on too.
    term.first_column = term.regressor_index + added_columns;
    added_columns += term.degree;

    model.largest_lag = std::max(model.largest_lag, term.lag_length);
    model.largest_degree = std::max(model.largest_degree, term.degree);
    model.column_total += term.degree + 1;
    switch (term.end_restriction) {
      case PdlEnd::First:
      case PdlEnd::Last:
        model.end_restriction_count += 1;
        break;
      case PdlEnd::Both:
        model.end_restriction_count += 2;
        break;
      case PdlEnd::None:
        break;
    }
    const std::string name = name_of ? name_of(term.regressor_index) : std::string();
    int occurrence = 1;
    for (const std::string& earlier : term_variables) occurrence += earlier == name ? 1 : 0;
    term_variables.push_back(name);
    term.variable_name = name;
    NameTerm(term, name, occurrence);
    model.terms.push_back(std::move(term));
  }
}

// A term that fails does not stop the others, but bases_built then stays false, so a later call
// builds all of them again.
PdlSetupStatus BuildPdlBases(PdlModel& model) {
  if (model.bases_built) return PdlSetupStatus::kBuilt;
  for (PdlTermBasis& term : model.terms) {
    // One block holds the window, the basis rows and the two rows of end values. Lag length 3 and
    // degree 2 reserve 4 * 6 = 24 values, of which 4 + 12 + 6 = 22 are used; it suffices because
    // the degree is at most the lag length.
    term.window_and_basis.assign(term.Lags() * (Count(term.degree) + 4), 0.0);
  }

  // Points 0..largest lag + 2; lag k is point k + 1, so the end points
  // (lags -1 and L + 1) get weight 0: evaluated, outside the orthogonality.
  const int points = model.largest_lag + 3;
  std::vector<double> x(Count(points));
  std::vector<double> weights(Count(points), 1.0);
  for (int i = 0; i < points; ++i) x[Count(i)] = i;
  weights[0] = 0.0;
  std::vector<double> scratch(Count(points));
  std::vector<double> values;
  PdlSetupStatus result = PdlSetupStatus::kBuilt;
  for (PdlTermBasis& term : model.terms) {
    const int lag = term.lag_length;
    const std::size_t columns = term.Columns();
    const int term_points = lag + 3;
    // The polynomial routine reads degree 0 as "its default degree", so a
    // degree-0 term (equal lag weights) asks for degree 1 and keeps only the
    // constant column, which the recurrence computes first either way.
    const int requested_degree = std::max(term.degree, 1);
    const std::size_t computed = Count(requested_degree) + 1;
    // The weights are shared by all terms, so this one is set back after the call, even a failed
    // one. Point 4 is the far end of a term of lag length 2 but the ordinary lag 3 of a term of
    // length 5.
    weights[Count(lag + 2)] = 0.0;
    values.assign(Count(term_points) * computed, 0.0);
    const NumericStatus code = OrthogonalPolynomials(x, term_points, requested_degree, weights, scratch,
                                                     values);
    weights[Count(lag + 2)] = 1.0;
    if (code != NumericStatus::kSuccess) {
      result = PdlSetupStatus::kBasisFailed;
      continue;
    }
    double* basis = term.window_and_basis.data() + term.Lags();
    for (std::size_t j = 0; j < columns; ++j) {
      for (int k = 0; k <= lag; ++k) {
        // The routine's values lie point by point with a stride of `computed`, which is 2 for a
        // degree 0 term although one column is kept. They are stored polynomial by polynomial, so
        // that a basis row can go straight into the dot product with the window.
        basis[j * term.Lags() + Count(k)] = values[Count(k + 1) * computed + j];
      }
    }
    double* ends = basis + columns * term.Lags();
    for (std::size_t j = 0; j < columns; ++j) {
      ends[j] = values[j];
      ends[columns + j] = values[Count(lag + 2) * computed + j];
    }
  }
  model.bases_built = result == PdlSetupStatus::kBuilt;
  return result;
}

PdlSetupStatus SetupPdlTerms(std::span<const double> regressors, std::span<const double> numbers,
                             const PdlVariableName& name_of, PdlModel& model, Findings* findings) {
  ReadPdlTerms(regressors, numbers, name_of, model, findings);
  return BuildPdlBases(model);
}

// Clearing the count is enough: the old window values stay, but are pushed out before a product is
// formed again.
void ResetPdlLagBuffers(PdlModel& model) {
  for (PdlTermBasis& term : model.terms) term.fill_count = 0;
}

int ExpandPdlRow(PdlModel& model, std::span<const double> raw, int raw_count, std::span<double> design) {
  KESTREL_ASSERT(raw_count >= 0 && raw.size() >= Count(raw_count));
  KESTREL_ASSERT(model.bases_built || model.terms.empty());
  std::size_t out = 0;
  std::size_t next_term = 0;
  for (int i = 0; i < raw_count; ++i) {
    const double value = raw[Count(i)];
    if (next_term < model.terms.size() && model.terms[next_term].regressor_index == i) {
      PdlTermBasis& term = model.terms[next_term++];
      const std::size_t columns = term.Columns();
      if (IsMissingValue(value)) {
        // A gap makes the window start afresh. Only the term's first column is set to missing here
        // and while the window fills; the others keep what the buffer held, so the first is the
        // one to test.
        term.fill_count = 0;
        design[out] = MissingValue();
      } else {
        std::span<double> window = term.Window();
        // The newest value goes to index 0, so window[k] is the value k rows back and meets the
        // basis at lag k. The ranges overlap, hence the copy from the back.
        std::copy_backward(window.begin(), window.end() - 1, window.end());
        window[0] = value;
        // With lag length 2, the first two values after a reset or a gap only fill the window, and
        // the third gives the first products. Lag length 0 gives them at once.
        if (term.fill_count < term.lag_length) {
          ++term.fill_count;
          design[out] = MissingValue();
        } else {
          for (std::size_t j = 0; j < columns; ++j) {
            design[out + j] = DotProduct(window, term.BasisRow(static_cast<int>(j)));
          }
        }
      }
      out += columns;
      continue;
    }
    design[out++] = value;
  }
  return raw_count;
}

// A row holds the term's polynomials evaluated just outside its lags, so a zero right-hand side
// forces the lag coefficient at -1 or L + 1 to zero. PdlEnd::Both writes two rows, the one for lag
// -1 first. The return value is the number of rows written from first_row on.
int AppendPdlEndRestrictions(const PdlModel& model, RestrictionRows& rows, int first_row) {
  int row = first_row;
  const auto write_row = [&](const PdlTermBasis& term, std::span<const double> at_end) {
    // The right-hand side (the last column) stays 0.
    const std::span<double> out = rows.ClearedRow(row);
    for (std::size_t j = 0; j < term.Columns(); ++j)
      out[Count(term.first_column + static_cast<int>(j))] = at_end[j];
    ++row;
  };
  for (const PdlTermBasis& term : model.terms) {
    if (term.end_restriction == PdlEnd::First || term.end_restriction == PdlEnd::Both) {
      write_row(term, term.AtLagBeforeFirst());
    }
    if (term.end_restriction == PdlEnd::Last || term.end_restriction == PdlEnd::Both) {
      write_row(term, term.AtLagAfterLast());
    }
  }
  return row - first_row;
}

// Design column j is the sum over k of window[k] times basis j at lag k, so the coefficient of lag
// k collects estimate j times that same basis value over j.
void PdlLagCoefficients(const PdlTermBasis& term, std::span<const double> column_estimates,
                        std::span<double> lag_coefficients) {
  for (std::size_t k = 0; k < term.Lags(); ++k) {
    double sum = 0.0;
    for (std::size_t j = 0; j < term.Columns(); ++j) {
      sum += column_estimates[j] * term.BasisRow(static_cast<int>(j))[k];
    }
    lag_coefficients[k] = sum;
  }
}

}  // namespace kestrel
