#pragma once
// Records planted for the counts of a GARCH and of a HETERO fit's estimates
// in the kept fit (tools/procedure_counts.py): two vectors of doubles hold
// each kind's estimates (the kept fit's and the kind's record's) and must
// be counted; the lag list, the HETERO replacement values the settings
// read, a member function that returns a vector, a local in an inline
// member function, a view and a nested record's vector must not be.
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

class GarchFitRecord {
 public:
  // Not counted: a member function that returns a vector, and its local.
  std::vector<double> RegressionCopy() const {
    std::vector<double> local(parameters_.begin(), parameters_.end());
    return local;
  }

 private:
  std::vector<double> parameters_;  // counted
  std::vector<std::int32_t> ar_lags_;
  std::vector<double> hetero_replacements_;  // not counted: values the settings read
};

class HeteroFitRecord {
 public:
  // Not counted: a view, and a local in an inline member function.
  std::span<const double> hetero_parameters() const {
    std::vector<double> local(values_.begin(), values_.end());
    return {values_.data() + local.size() / 2, values_.size() / 2};
  }

 private:
  std::vector<double> values_;  // counted
  std::int32_t regression_count_ = 0;
  struct Likelihood {
    std::vector<double> covariance;
  };
  Likelihood likelihood_;  // not counted: a nested record's vector
};

struct FittedModel {
  // Not counted: a nested record's vector.
  struct Part {
    std::vector<double> covariance;
  };
  std::vector<double> regression;  // counted
  std::span<const double> view;
  Part part;
};

}  // namespace kestrel
