/*
 * Assigns each parameter block a position in one flat vector, then cuts such a vector into named
 * blocks and scalars. Read takes starts from the layout but lengths from the settings, so both
 * must describe the same model. The resulting spans view the caller's vector, which must outlive
 * them.
 */
#include "variance/parameter_layout.h"

#include <algorithm>

#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

std::int32_t VarianceModelSettings::LongestVarianceLag() const {
  return std::max(LargestArchLag(), LargestGarchLag());
}

bool VarianceModelSettings::HasSecondSet() const { return Process().HasSecondSet(); }

// With two regression columns, a constant, one ARCH and one GARCH lag and nothing else, omega is
// 2, arch 3, garch 4 and count 5.
ParameterLayout ParameterLayout::For(const VarianceModelSettings& s) {
  ParameterLayout layout;
  std::int32_t next = 0;
  layout.regression = next;
  next += s.regression_count;
  layout.autoregressive = next;
  next += s.ArCount();
  if (s.variance_constant) layout.omega = next++;
  layout.arch = next;
  next += s.ArchCount();
  layout.second = next;
  // Without the set, second equals garch, so its position cannot show absence.
  if (s.HasSecondSet()) next += s.ArchCount();
  layout.garch = next;
  next += s.GarchCount();
  const ShapeParameter shape = s.Process().shape_parameter;
  if (shape == ShapeParameter::kTheta) layout.theta = next++;
  // Must follow omega: LinkToPower asserts that order.
  if (shape == ShapeParameter::kLambda) layout.lambda = next++;
  if (s.arch_in_mean) layout.delta = next++;
  if (s.student_t) layout.tdfi = next++;
  if (s.startup == StartupKind::kEstimate) layout.startup = next++;
  layout.hetero = next;
  next += s.hetero_count;
  layout.count = next;
  return layout;
}

VarianceParameters VarianceParameters::Read(const VarianceModelSettings& s, const ParameterLayout& layout,
                                            std::span<const double> v) {
  KESTREL_ASSERT(v.size() == sizes::Count(layout.count));
  const auto block = [&](std::int32_t at, std::int32_t length) {
    return v.subspan(sizes::Count(at), sizes::Count(length));
  };
  // A negative position marks an absent scalar.
  const auto single = [&](std::int32_t at, double absent) { return at >= 0 ? v[sizes::Index(at)] : absent; };
  VarianceParameters p;
  p.b = block(layout.regression, s.regression_count);
  p.phi = block(layout.autoregressive, s.ArCount());
  p.omega = single(layout.omega, 0.0);
  p.alpha = block(layout.arch, s.ArchCount());
  if (s.HasSecondSet()) p.psi = block(layout.second, s.ArchCount());
  p.beta = block(layout.garch, s.GarchCount());
  p.theta = single(layout.theta, 0.0);
  p.lambda = single(layout.lambda, 1.0);
  p.delta = single(layout.delta, 0.0);
  p.tdfi = single(layout.tdfi, 0.0);
  // Any startup kind but kEstimate yields the settings' startup_variance here.
  p.startup = single(layout.startup, s.startup_variance);
  p.eta = block(layout.hetero, s.hetero_count);
  return p;
}

}  // namespace kestrel::variance
