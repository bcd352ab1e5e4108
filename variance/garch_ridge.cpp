/*
 * Builds the direction that raises the first GARCH coefficient while lowering omega, after
 * checking that the model and the point admit one. On false, u is left unwritten.
 */
#include "variance/garch_ridge.h"

#include <algorithm>
#include <cstddef>

#include "module/sizes.h"

namespace kestrel::variance {

bool GarchPersistenceRidge(const VarianceModelSettings& settings, const ParameterLayout& layout,
                           std::span<const double> x, std::span<double> u) {
  if (!settings.Process().takes_garch_kinds || settings.garch_kind == GarchKind::kIntegrated ||
      layout.omega < 0 || settings.GarchCount() < 1 || settings.hetero_count != 0)
    return false;
  if (static_cast<int>(x.size()) != layout.count || u.size() != x.size()) return false;
  double persistence = 0.0;
  for (std::int32_t i = 0; i < settings.ArchCount(); ++i) persistence += x[sizes::Index(layout.arch + i)];
  for (std::int32_t j = 0; j < settings.GarchCount(); ++j) persistence += x[sizes::Index(layout.garch + j)];
  const double omega = x[sizes::Index(layout.omega)];
  // The negated comparisons also reject NaN and keep the divisor below positive.
  if (!(omega > 0.0) || !(persistence < 1.0)) return false;
  std::fill(u.begin(), u.end(), 0.0);
  u[sizes::Index(layout.garch)] = 1.0;
  // With omega = 0.2 and persistence 0.9 the entry is -2. A step of 0.05 gives omega 0.1 and
  // persistence 0.95, and the ratio stays at 2.
  u[sizes::Index(layout.omega)] = -omega / (1.0 - persistence);
  return true;
}

}  // namespace kestrel::variance
