/*
 * Maps a status number of the output service to a fixed English sentence through one switch. The
 * sentences are string literals, so the pointers stay valid for the whole run and are not to be
 * freed.
 */
#include "host/output/status_text.h"

#include "interface/output_delivery.h"

namespace nuvhost {

const char* DescribeOutputStatus(int status) {
  using namespace ozr_status;
  // Compared apart from the switch because this status comes from the module interface and is not
  // one of the ozr_status values.
  if (status == nuv::kMethodNotFound) return "The output object has no method with this number.";
  // The labels are whole statuses, not bare causes: kBadText is 0x8001F800 | 0x23 = 0x8001F823,
  // which is -2147354589 as an int. Passing just 0x23 ends in the default case.
  switch (status) {
    case kBadAttributes:
      return "An output attribute list is malformed or a value has the wrong type.";
    case kBadObject:
      return "An output call named an object that is not an output object of this kind.";
    case kBadText:
      return "An output call passed a text value that the host did not make.";
    case kUnknownClass:
      return "The output object class or kind is unknown.";
    case kMissingOutSlot:
      return "An output call that makes an object has no slot to return it in.";
    case kOutOfOrder:
      return "An output call came out of the column, row and publication order.";
    case kReleased:
      return "The output object has already been released.";
    case kBadColumn:
      return "A column definition has an unknown type or lacks its length.";
    case kBadMatrix:
      return "A matrix has unusable dimensions, shape or values.";
    case kNoSession:
      return "There is no output session for the current step.";
    case kNotCreator:
      return "This output object cannot create objects.";
    case kNotShown:
      return "The output object was accepted but is not shown.";
    default:
      // Null rather than a general sentence lets the caller tell a foreign status from one of this
      // service.
      return nullptr;
  }
}

}  // namespace nuvhost
