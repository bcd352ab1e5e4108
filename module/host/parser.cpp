/*
 * Out-of-line forwarders to two parser services, so that each has an address.
 */
#include "module/host/parser.h"

namespace kestrel {

int HostParserRoutineA() { return CallHost<nuv::parser_svc::ParserRoutineA>(); }
int HostParserRoutineB() { return CallHost<nuv::parser_svc::ParserRoutineB>(); }

}  // namespace kestrel
