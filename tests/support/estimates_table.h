#pragma once
// A ParameterEstimates table read into columns, one entry per row in the
// table's order: the estimates and standard errors as numbers, and the
// cells of DF, standard error, t value and p-value for the tests that ask
// whether a cell is missing or what kind it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/output/output_document.h"

namespace testing_support {

struct EstimatesTable {
  std::vector<double> estimates;
  std::vector<double> standard_errors;
  std::vector<const nuvhost::OutputCell*> df, std_err, t_value, p_value;
};

// The cells point into `table`, which must outlive the result.
inline EstimatesTable ReadEstimatesTable(const nuvhost::OutputItem& table) {
  const auto column = [&table](const std::string& name) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].name == name) return c;
    }
    ADD_FAILURE() << "the estimates table has no column " << name;
    return std::size_t{0};
  };
  const std::size_t estimate = column("Estimate"), std_err = column("StdErr"), df = column("DF"),
                    t_value = column("tValue"), p_value = column("Probt");
  EstimatesTable out;
  for (const auto& row : table.rows) {
    out.estimates.push_back(row[estimate].number);
    out.standard_errors.push_back(row[std_err].number);
    out.df.push_back(&row[df]);
    out.std_err.push_back(&row[std_err]);
    out.t_value.push_back(&row[t_value]);
    out.p_value.push_back(&row[p_value]);
  }
  return out;
}

}  // namespace testing_support
