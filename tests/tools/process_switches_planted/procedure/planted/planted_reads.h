#pragma once
// Planted: a comparison with the type on its left side is a branch; a
// member's initialiser and a literal holding the type's name are not.
namespace planted {

struct Settings {
  variance::VarianceModelType type = variance::VarianceModelType::kGarch;
};

bool Exponential(const Settings& s) { return variance::VarianceModelType::kEgarch == s.type; }

const char* Label() { return "VarianceModelType::kTgarch == type"; }

}  // namespace planted
