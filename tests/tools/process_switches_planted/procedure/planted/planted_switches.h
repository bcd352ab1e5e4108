#pragma once
// Planted: two files branch on the process type, one names a process's
// parameters; a comment naming VarianceModelType::kQgarch == type and
// "QARCHB" counts for neither.
namespace planted {

int BaseOf(variance::VarianceModelType type) {
  switch (type) {
    case variance::VarianceModelType::kQgarch:
      return 30;
    default:
      return 0;
  }
}

const char* ShapeName(bool power) { return power ? "LAMBDA" : "THETA1"; }

}  // namespace planted
