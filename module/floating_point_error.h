#pragma once
// The module's own floating-point exception. The module runs with the
// processor's traps masked; where an overflow, a division by zero or an
// invalid operation must stop a computation (the guard around BLAS calls,
// the guarded exponential and power), this exception is thrown instead of a
// platform trap. Module code is exception-neutral: whoever does not handle it
// lets it reach the procedure handler, which ends the step with an error and
// completion code 9999 (RunStepTurningFaultsIntoCompletion); it never
// crosses into the host. The ways a step ends are written down together in
// module/host/completion.h.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrel {

enum class FloatingPointFault : std::uint8_t {
  Overflow,
  DivideByZero,
  Invalid,
  NegativeBaseFractionalPower,
};

// Codes carried with the exception so that a log line can name the fault the
// way the platform would have.
inline constexpr std::uint32_t kFloatOverflowCode = 0xC0000091u;
inline constexpr std::uint32_t kFloatDivideByZeroCode = 0xC000008Eu;
inline constexpr std::uint32_t kFloatInvalidCode = 0xC0000090u;
inline constexpr std::uint32_t kNegativePowerCode = 0xE0000001u;

class FloatingPointException : public std::runtime_error {
 public:
  explicit FloatingPointException(FloatingPointFault fault)
      : std::runtime_error(Describe(fault)), fault_(fault) {}

  FloatingPointFault fault() const noexcept { return fault_; }

  std::uint32_t code() const noexcept {
    switch (fault_) {
      case FloatingPointFault::Overflow:
        return kFloatOverflowCode;
      case FloatingPointFault::DivideByZero:
        return kFloatDivideByZeroCode;
      case FloatingPointFault::Invalid:
        return kFloatInvalidCode;
      case FloatingPointFault::NegativeBaseFractionalPower:
        return kNegativePowerCode;
    }
    return 0;
  }

  static std::string Describe(FloatingPointFault fault) {
    switch (fault) {
      case FloatingPointFault::Overflow:
        return "floating-point overflow";
      case FloatingPointFault::DivideByZero:
        return "floating-point division by zero";
      case FloatingPointFault::Invalid:
        return "invalid floating-point operation";
      case FloatingPointFault::NegativeBaseFractionalPower:
        return "negative number raised to a fractional power";
    }
    return "floating-point exception";
  }

 private:
  FloatingPointFault fault_;
};

}  // namespace kestrel
