#pragma once
// Reading the option slots and bits of an EFFECT statement record, and the
// sizes its spline and polynomial options give (shared by the counting and
// the building pass of BuildConstructedEffects).
#include <cstdint>
#include <span>
#include <string_view>

#include "design/constructed_effect.h"
#include "interface/parser_slots.h"
#include "interface/statements.h"

namespace kestrel {

class EffectStatementView {
 public:
  explicit EffectStatementView(const nuv::ParsedStatement& statement) : statement_(statement) {}

  bool Present(int slot) const { return statement_.slots != nullptr && statement_.slots[slot].present != 0; }
  double Number(int slot, double fallback) const {
    return Present(slot) ? statement_.slots[slot].number : fallback;
  }
  std::int32_t Integer(int slot, std::int32_t fallback) const {
    return Present(slot) ? static_cast<std::int32_t>(statement_.slots[slot].number) : fallback;
  }
  // A counted text (a name, a separator); empty when absent.
  std::string_view Text(int slot) const {
    if (!Present(slot) || statement_.slots[slot].items == nullptr) return {};
    const auto* text = static_cast<const nuv::CountedText*>(statement_.slots[slot].items);
    return {text->text, text->length};
  }
  // Variable numbers of a list.
  std::span<const std::int32_t> Codes(int slot) const {
    if (!Present(slot) || statement_.slots[slot].items == nullptr || statement_.slots[slot].list.count <= 0)
      return {};
    return {static_cast<const std::int32_t*>(statement_.slots[slot].items),
            static_cast<std::size_t>(statement_.slots[slot].list.count)};
  }
  // Numbers of a list (doubles).
  std::span<const double> Numbers(int slot) const {
    if (!Present(slot) || statement_.slots[slot].items == nullptr || statement_.slots[slot].list.count <= 0)
      return {};
    return {static_cast<const double*>(statement_.slots[slot].items),
            static_cast<std::size_t>(statement_.slots[slot].list.count)};
  }
  bool Bit(int n) const { return nuv::OptionBit(statement_, n); }
  const nuv::ParsedStatement& statement() const { return statement_; }

 private:
  const nuv::ParsedStatement& statement_;
};

// The spline options as the statement gives them, before they are checked
// (basis type still spline_basis::kByKind when not given). `design_splits`
// is the design's request to expand splines one column at a time.
SplineOptions ReadSplineOptions(const EffectStatementView& view, bool design_splits);

// The decoded basis type, knot method and degree, as the checks of
// DecodeConstructedEffectOptions leave them (without their messages);
// `given_knot_count` is the statement's knot count, for a multiscale
// spline that becomes one of equally spaced knots.
void SettleSplineOptions(SplineOptions* spline, std::int32_t given_knot_count);

// Design columns of one member variable at one multiscale level (the level
// is read only by knot method 2).
int SplineColumnsPerLevel(const SplineOptions& spline, int level);

// Number of records a spline statement of `members` variables makes.
std::int64_t SplineRecordCount(const SplineOptions& spline, int members);

// Number of terms of a polynomial of `members` variables of degrees 1 to
// `degree`, no member's power above `highest_power` (capped at INT32_MAX).
// The knot count the statement gives (slot 8), default 3.
std::int32_t GivenKnotCount(const EffectStatementView& view);

std::int64_t PolynomialTermCount(int members, int degree, int highest_power);

}  // namespace kestrel
