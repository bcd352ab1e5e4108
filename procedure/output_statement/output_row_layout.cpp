/*
 * Derives from the options present in an OUTPUT statement which extra computations it needs, one
 * flag per group of options.
 */
#include "procedure/output_statement/output_row_layout.h"

#include "procedure/settings/option_access.h"

namespace kestrel {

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
  // One option is enough: CUSUMLB= alone sets this flag and leaves the other two false.
  extra.recursive = any({kRecres, kRecpev, kCusum, kCusumub, kCusumlb});
  extra.cusum_squares = any({kCusumsq, kCusumsqub, kCusumsqlb});
  return extra;
}

}  // namespace kestrel
