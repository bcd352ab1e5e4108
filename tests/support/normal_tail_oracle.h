#pragma once
// Two-sided standard normal tail probability from Boost.Math: the oracle of
// the tests whose statistic is referred to N(0, 1).
#include <cmath>

#include <boost/math/distributions/normal.hpp>

namespace kestrel::testing {

inline double BoostTwoSidedNormal(double z) {
  const boost::math::normal standard;
  return 2.0 * boost::math::cdf(boost::math::complement(standard, std::fabs(z)));
}

}  // namespace kestrel::testing
