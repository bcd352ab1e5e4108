/*
 * Holds one fitted model as members and hands it to the report through input_, which refers to
 * those members' storage instead of owning a model of its own. SetUpOls fits the data, fills the
 * members and the MSE in the run state, and ends with Connect, which attaches input_ to them. A
 * test that changes a member afterwards calls Connect again before it reports. Table, Column and
 * Cell then find the written values by table and column name.
 */
#pragma once
// A least-squares model ready for the parameter-estimates table: y on an
// intercept and two regressors, fitted independently by LAPACK.
#include <cstring>
#include <string>
#include <vector>

#include "design/name_hash.h"
#include "tables/parameter_estimates.h"
#include "tests/tables/least_squares_oracle.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {

class EstimatesTest : public TablesTest {
 protected:
  // Eight observations of (1, x1, x2) and y.
  const std::vector<double> x_ = {1, 1, 2, 1, 2, 1, 1, 3, 5, 1, 4, 2, 1, 5, 7, 1, 6, 3, 1, 7, 8, 1, 8, 4};
  const std::vector<double> y_ = {3.1, 2.9, 7.2, 5.1, 9.8, 6.9, 12.1, 9.0};

  void SetUpOls(int first_regressor = 0) {
    fit_ = FitOls(x_, y_, 3);
    estimates_ = fit_.coefficients;
    std_errors_.assign(3, 0.0);
    packed_ = fit_.PackedInverse();
    status_ = "111";
    pivot_ = fit_.xpx_diagonal;
    // The intercept is constant, so its sum of squares about the mean is 0. The response comes
    // last, which makes four entries for three parameters and agrees with design_columns.
    corrected_ss_ = {0, CentredSS(1), CentredSS(2), CentredSS(-1)};
    SetNames({"Intercept", "x1", "x2"});
    regressors_ = {{"Intercept"}, {"x1"}, {"x2"}};
    run().fitted_model.statistics.mse = fit_.sse / 5;
    run().fitted_model.statistics.error_df = 5;
    input_.d = 3;
    input_.m = 3;
    input_.df = 5;
    input_.design_columns = 4;
    input_.name_print_width = 12;
    // The length of "Intercept", the longest of the three names.
    input_.longest_regressor_name = 9;
    (void)first_regressor;
    Connect();
  }

  // Covariance and status are a bare pointer and a view, so they hold only while packed_ and
  // status_ keep their storage. Call this after any assignment that could move it.
  void Connect() {
    input_.estimates = estimates_;
    input_.std_errors = std_errors_;
    input_.covariance = packed_.data();
    input_.status = std::span<const char>(status_.data(), status_.size());
    input_.pivot_diagonal = pivot_;
    input_.corrected_ss = corrected_ss_;
    input_.parameter_names = names_;
    input_.regressors = regressors_;
  }

  // The texts are copied into name_texts_ first because each NameBuffer keeps a pointer into its
  // string. Changing name_texts_ later would leave those pointers dangling. Connect has to follow,
  // as names_ is rebuilt here.
  void SetNames(const std::vector<std::string>& names) {
    name_texts_ = names;
    names_.clear();
    for (std::string& text : name_texts_) {
      names_.push_back(NameBuffer{static_cast<std::int16_t>(text.size()),
                                  static_cast<std::int16_t>(text.size()), text.data()});
    }
  }

  // A negative column selects the response. Otherwise the values are picked out of x_, which is
  // stored by observation: column 1 of observation 2 is x_[2 * 3 + 1] = 3.
  double CentredSS(int column) const {
    std::vector<double> v;
    for (std::size_t i = 0; i < y_.size(); ++i)
      v.push_back(column < 0 ? y_[i] : x_[i * 3 + static_cast<std::size_t>(column)]);
    double mean = 0;
    for (double e : v) mean += e / static_cast<double>(v.size());
    double s = 0;
    for (double e : v) s += (e - mean) * (e - mean);
    return s;
  }

  // Expects exactly one table of that name. If there is none, at() throws and the test ends
  // instead of reading past the end.
  const nuvhost::OutputItem& Table(const std::string& name = "ParameterEstimates") {
    const auto found = Named(name);
    EXPECT_EQ(found.size(), 1u);
    return *found.at(0);
  }
  // An unknown name fails the test but still returns a valid index type, so the caller can go on
  // and the message names the column.
  static int Column(const nuvhost::OutputItem& item, const std::string& name) {
    for (std::size_t c = 0; c < item.columns.size(); ++c) {
      if (item.columns[c].name == name) return static_cast<int>(c);
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  static const nuvhost::OutputCell& Cell(const nuvhost::OutputItem& item, std::size_t row,
                                         const std::string& column) {
    return item.rows.at(row).at(static_cast<std::size_t>(Column(item, column)));
  }

  OlsFit fit_;
  std::vector<double> estimates_, std_errors_, packed_, pivot_, corrected_ss_;
  std::string status_;
  std::vector<std::string> name_texts_;
  std::vector<NameBuffer> names_;
  std::vector<RegressorRowInput> regressors_;
  ParameterEstimatesInput input_;
};

}  // namespace kestrel::tables_test
