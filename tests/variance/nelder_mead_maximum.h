/*
 * Minimises the negated log-likelihood, so smaller entries of `value` are better and an undefined
 * point, at +HUGE_VAL, ranks worst. Each restart builds a fresh simplex around `best`, moves or
 * shrinks it until its values agree, then hands its lowest vertex to the next restart. Throughout,
 * `value[i]` must stay the negated likelihood of `simplex[i]`.
 */
#pragma once
// The tests' own derivative-free maximiser: Nelder-Mead over an
// unconstrained parametrisation of a likelihood written in the test,
// restarted from its best point until a restart no longer rises. It shares
// nothing with the module's optimisers, so an end it beats is an end the
// module stopped short of.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

namespace kestrel::garch_fit {

// `log_likelihood` returns -HUGE_VAL where the likelihood is not defined.
inline double NelderMeadMaximum(const std::function<double(const std::vector<double>&)>& log_likelihood,
                                std::vector<double> best, int restarts) {
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  // At least one parameter is needed, since `second` below reads `order[n - 1]`.
  const int n = static_cast<int>(best.size());
  double best_ll = log_likelihood(best);
  for (int restart = 0; restart < restarts; ++restart) {
    std::vector<std::vector<double>> simplex(at(n + 1), best);
    // The constant 0.05 keeps the simplex from collapsing when a coordinate is 0; a coordinate of
    // 2 moves by 0.25.
    for (int i = 0; i < n; ++i) simplex[at(i + 1)][at(i)] += 0.05 + 0.1 * std::fabs(best[at(i)]);
    std::vector<double> value(at(n + 1));
    for (int i = 0; i <= n; ++i) value[at(i)] = -log_likelihood(simplex[at(i)]);
    for (int iteration = 0; iteration < 4000; ++iteration) {
      std::vector<int> order(at(n + 1));
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](int a, int b) { return value[at(a)] < value[at(b)]; });
      const int lo = order[0], hi = order[at(n)], second = order[at(n - 1)];
      // Stops on the spread of the likelihood values, not on the distance between vertices.
      if (value[at(hi)] - value[at(lo)] < 1e-12) break;
      std::vector<double> centre(at(n), 0.0);
      for (int i = 0; i <= n; ++i)
        if (i != hi)
          for (int j = 0; j < n; ++j) centre[at(j)] += simplex[at(i)][at(j)] / n;
      // t = 1 is the worst vertex and t = 0 the centre of the others: with centre 2 and worst 5,
      // -1 gives -1, -2 gives -4 and 0.5 gives 3.5.
      const auto along = [&](double t) {
        std::vector<double> p(at(n));
        for (int j = 0; j < n; ++j) p[at(j)] = centre[at(j)] + t * (simplex[at(hi)][at(j)] - centre[at(j)]);
        return p;
      };
      const std::vector<double> reflected = along(-1.0);
      const double fr = -log_likelihood(reflected);
      if (fr < value[at(lo)]) {
        const std::vector<double> expanded = along(-2.0);
        const double fe = -log_likelihood(expanded);
        simplex[at(hi)] = fe < fr ? expanded : reflected;
        value[at(hi)] = std::min(fe, fr);
      } else if (fr < value[at(second)]) {
        simplex[at(hi)] = reflected;
        value[at(hi)] = fr;
      } else {
        const std::vector<double> contracted = along(0.5);
        const double fc = -log_likelihood(contracted);
        if (fc < value[at(hi)]) {
          simplex[at(hi)] = contracted;
          value[at(hi)] = fc;
        } else {
          // Halves every vertex's distance to the best one, which stays put and keeps its value.
          for (int i = 0; i <= n; ++i) {
            if (i == lo) continue;
            for (int j = 0; j < n; ++j)
              simplex[at(i)][at(j)] = 0.5 * (simplex[at(i)][at(j)] + simplex[at(lo)][at(j)]);
            value[at(i)] = -log_likelihood(simplex[at(i)]);
          }
        }
      }
    }
    // Searched afresh because `order` is local to an iteration and the last step may have changed
    // the values.
    const int lo = static_cast<int>(std::min_element(value.begin(), value.end()) - value.begin());
    const double ll = -value[at(lo)];
    // Taken before `best_ll` is updated; a gain of 1e-9 or less is still kept but does not count
    // as a rise.
    const bool rose = ll > best_ll + 1e-9;
    if (ll > best_ll) {
      best_ll = ll;
      best = simplex[at(lo)];
    }
    // The first run never ends the loop, so a second simplex is tried if `restarts` allows.
    if (!rose && restart > 0) break;
  }
  return best_ll;
}

}  // namespace kestrel::garch_fit
