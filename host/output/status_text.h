#pragma once
// Host statuses of the output-delivery service (OZR). Every failed method call
// or service returns one of these negative values; DescribeOutputStatus gives
// the text the host's status-message service writes for it.
#include <cstdint>

namespace nuvhost {

namespace ozr_status {
// All output statuses share the output facility 0x8001F800; the low 11 bits
// tell the cause. Only kNotShown (low bits 0x35) lets the module's step go on.
inline constexpr std::uint32_t kFacility = 0x8001F800u;
inline constexpr std::int32_t Make(std::uint32_t cause) {
  return static_cast<std::int32_t>(kFacility | cause);
}
enum [[nodiscard]] Status : std::int32_t{
    kBadAttributes = Make(0x21),   // count or array unusable, value of wrong type
    kBadObject = Make(0x22),       // not an output object of this host, or wrong kind
    kBadText = Make(0x23),         // not a text value made by this host
    kUnknownClass = Make(0x24),    // create: class is not "ozr" or kind unknown
    kMissingOutSlot = Make(0x25),  // create/open/bind without an object-out attribute
    kOutOfOrder = Make(0x26),      // call out of the column/row/bind sequence
    kReleased = Make(0x27),        // the object was released before
    kBadColumn = Make(0x28),       // column type unknown or text length missing
    kBadMatrix = Make(0x29),       // dimensions, shape or values unusable
    kNoSession = Make(0x2A),       // no session or step to deliver output to
    kNotCreator = Make(0x2B),      // this object cannot create objects
    kNotShown = Make(0x35),        // accepted, but nothing is shown (the step goes on)
};
}  // namespace ozr_status

// Text for an output status (including the module's "no such method"
// status 0x80008001); null when the status is not one of the output service.
const char* DescribeOutputStatus(int status);

}  // namespace nuvhost
