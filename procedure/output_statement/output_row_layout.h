#pragma once
// Where each value of an OUTPUT statement's observation lives in the output
// row buffer that the OUTPUT writer fills, and which OUTPUT options ask for
// which value.
#include <array>
#include <cstdint>

#include "interface/statements.h"

namespace kestrel {

// OUTPUT option slots.
namespace output_slot {
inline constexpr int kOut = 1;
inline constexpr int kPredicted = 4;
inline constexpr int kResidual = 5;
inline constexpr int kTransform = 6;
inline constexpr int kLcl = 9;
inline constexpr int kUcl = 10;
inline constexpr int kLclm = 11;
inline constexpr int kUclm = 12;
inline constexpr int kConstant = 13;
inline constexpr int kPredictedM = 16;
inline constexpr int kResidualM = 17;
inline constexpr int kSse = 18;
inline constexpr int kIntercept = 19;
inline constexpr int kParms = 20;
inline constexpr int kCev = 21;
inline constexpr int kCpev = 22;
inline constexpr int kBlus = 23;
inline constexpr int kRecres = 24;
inline constexpr int kRecpev = 25;
inline constexpr int kCusum = 26;
inline constexpr int kCusumsq = 27;
inline constexpr int kCusumub = 28;
inline constexpr int kCusumlb = 29;
inline constexpr int kCusumsqub = 30;
inline constexpr int kCusumsqlb = 31;
}  // namespace output_slot

// A computed value: the option naming its variable and its row element.
struct ComputedOutputValue {
  int slot;
  int element;
};

// The computed values in the order their variables are defined. The last
// two (CEV=, CPEV=) exist only after a model with a conditional variance.
inline constexpr std::array<ComputedOutputValue, 20> kComputedOutputValues{{
    {output_slot::kPredicted, 0}, {output_slot::kResidual, 1},   {output_slot::kLcl, 3},
    {output_slot::kUcl, 4},       {output_slot::kConstant, 8},   {output_slot::kLclm, 5},
    {output_slot::kUclm, 6},      {output_slot::kPredictedM, 9}, {output_slot::kResidualM, 10},
    {output_slot::kBlus, 11},     {output_slot::kRecres, 12},    {output_slot::kRecpev, 13},
    {output_slot::kCusum, 14},    {output_slot::kCusumsq, 15},   {output_slot::kCusumub, 16},
    {output_slot::kCusumlb, 17},  {output_slot::kCusumsqub, 18}, {output_slot::kCusumsqlb, 19},
    {output_slot::kCev, 20},      {output_slot::kCpev, 21},
}};
inline constexpr int kVarianceValueCount = 2;  // CEV= and CPEV=, at the end of the list

// Name options counted for the data set's variable count (PARMS= is
// counted by its names).
inline constexpr std::array<int, 23> kCountedNameSlots{
    output_slot::kPredicted, output_slot::kResidual, output_slot::kLcl,       output_slot::kUcl,
    output_slot::kLclm,      output_slot::kUclm,     output_slot::kConstant,  output_slot::kPredictedM,
    output_slot::kResidualM, output_slot::kSse,      output_slot::kIntercept, output_slot::kCev,
    output_slot::kCpev,      output_slot::kBlus,     output_slot::kRecres,    output_slot::kRecpev,
    output_slot::kCusum,     output_slot::kCusumsq,  output_slot::kCusumub,   output_slot::kCusumlb,
    output_slot::kCusumsqub, output_slot::kCusumsqlb, output_slot::kParms};

// The last fixed element before the TRANSFORM= copies: 21 when some model of
// the step has a conditional variance (GARCH part or HETERO parameters), so
// that CEV= and CPEV= have their places, else 19.
inline constexpr int kLastFixedElement = 19;
inline constexpr int kLastFixedElementWithVariance = 21;
// Elements of a row before PARMS= and TRANSFORM= take theirs (without the
// two conditional-variance elements).
inline constexpr int kBaseRowWidth = 22;

// Elements of the values that follow the fixed ones.
struct OutputTailElements {
  int first_transform;  // element of the first TRANSFORM= variable
  int sse;
  int intercept;
  int first_parameter;  // element of the first PARMS= name
  int width;            // elements the row needs
};

OutputTailElements TailElements(bool step_has_variance, int transform_count, int parameter_count);

// The three extra computations an OUTPUT statement can ask for; each needs
// a utility data set of its own.
struct OutputExtraComputations {
  bool blus = false;       // BLUS=
  bool recursive = false;  // RECRES=, RECPEV=, CUSUM=, CUSUMUB=, CUSUMLB=
  bool cusum_squares = false;  // CUSUMSQ=, CUSUMSQUB=, CUSUMSQLB=
};
OutputExtraComputations ExtraComputationsOf(const nuv::ParsedStatement& output);

}  // namespace kestrel
