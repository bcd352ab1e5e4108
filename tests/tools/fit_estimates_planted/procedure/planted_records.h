#pragma once
// Records planted for the count of a GARCH fit's estimates in the kept fit
// (tools/procedure_counts.py): two vectors of doubles hold estimates and
// must be counted; the lag list, the HETERO replacement values the
// settings read, a member function that returns a vector, a local in an
// inline member function and a nested record's vector must not be.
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
