#pragma once
// Significance levels of an OUTPUT statement and the relative comparison of
// two numbers that the result tables use.
#include "interface/statements.h"

namespace kestrel {

// ALPHACLM= (confidence limits of the mean), ALPHACLI= (of an individual
// prediction) and ALPHACSM= (of the CUSUM bounds): the slot's value when
// given and finite, else the grammar's default (0.05).
double GetAlphaClm(const nuv::ParsedStatement& output);
double GetAlphaCli(const nuv::ParsedStatement& output);
double GetAlphaCsm(const nuv::ParsedStatement& output);

// 0 when a lies strictly between b x 0.9999999999 and b x 1.0000000001,
// else 1 (always 1 when b is zero or negative).
int DiffersRelatively(double a, double b);

}  // namespace kestrel
