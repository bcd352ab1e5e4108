#include "procedure/output_statement/output_row_layout.h"

#include "procedure/settings/option_access.h"

namespace kestrel {

OutputTailElements TailElements(bool step_has_variance, int transform_count, int parameter_count) {
  int b = step_has_variance ? kLastFixedElementWithVariance : kLastFixedElement;
  OutputTailElements tail{};
  tail.first_transform = b + 1;
  b += transform_count;
  tail.sse = b + 1;
  tail.intercept = b + 2;
  b += 3;
  tail.first_parameter = b;
  tail.width = b + parameter_count;
  return tail;
}

OutputExtraComputations ExtraComputationsOf(const nuv::ParsedStatement& output) {
  using namespace output_slot;
  auto any = [&](std::initializer_list<int> slots) {
    for (int slot : slots) {
      if (SlotPresent(output, slot)) return true;
    }
    return false;
  };
  OutputExtraComputations extra;
  extra.blus = any({kBlus});
  extra.recursive = any({kRecres, kRecpev, kCusum, kCusumub, kCusumlb});
  extra.cusum_squares = any({kCusumsq, kCusumsqub, kCusumsqlb});
  return extra;
}

}  // namespace kestrel
