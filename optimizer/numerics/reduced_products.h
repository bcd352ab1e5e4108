#pragma once
// Reduced Hessians over the null space of the active constraints. Z has nf
// rows (the free parameters list[0 .. nf-1]) and nz columns, element Z(k, i)
// at k*ldz + i; results are packed symmetric of order nz.
#include <cstdint>
#include <span>

namespace kestrel::optimizer {

// out = Z' H_f Z, H_f the Hessian of order n restricted to the listed
// parameters. Mode 2: H is a diagonal (n entries); other modes: H packed.
// work holds nf doubles; rowWork is null or n doubles (each Hessian row is
// then unpacked once per column of Z). nz = 0 writes nothing.
void ProjectHessianToNullSpace(int mode, int n, int nf, int nz, int ldz, std::span<const std::int32_t> list,
                               std::span<const double> H, std::span<const double> Z, std::span<double> out,
                               std::span<double> work, std::span<double> rowWork);

// d[k] = P(list[k], list[k]) for k < nf, then P := Z' diag(d) Z (packed,
// order nz), written over P.
void FormWeightedCrossProduct(int nf, int nz, int ldz, std::span<const std::int32_t> list,
                              std::span<double> P, std::span<const double> Z, std::span<double> d);

}  // namespace kestrel::optimizer
