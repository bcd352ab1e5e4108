#pragma once
// Plane (Givens) rotations for the optimiser's one-element-at-a-time updates
// of orthogonal and triangular factors.
namespace kestrel {

// Makes the rotation (c, s) that maps (a, b) to (r, 0); a receives r and b 0.
// b == 0 gives the identity rotation and leaves a and b alone; a == 0 gives
// c = 0, s = 1 so that r keeps the sign of b.
void GivensGenerate(double& a, double& b, double& c, double& s) noexcept;

// Rotates the strided vectors x and y (n elements each) in place:
// x' = c x + s y, y' = c y - s x. A negative stride addresses the vector from
// its far end, as in the level-1 BLAS convention.
void GivensApply(int n, int incx, int incy, double c, double s, double* x, double* y) noexcept;

}  // namespace kestrel
