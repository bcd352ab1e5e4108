/*
 * Supplies the table of math error routines: one passes the exception to the host, the other
 * answers 1 without reading it.
 */
#include "module/host/math_errors.h"

#include "module/host/call_layer.h"

namespace kestrel {

namespace {
constexpr int kHandled = 1;
int AnswerHandled(nuv::MathException* /*exception*/) { return kHandled; }
}  // namespace

int HostMathError(nuv::MathException* exception) { return CallHost<nuv::svc::MathError>(exception); }

const MathErrorSupport& MathLibraryErrorSupport() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const MathErrorSupport table{&HostMathError, &AnswerHandled, &AnswerHandled};
  return table;
}

}  // namespace kestrel
