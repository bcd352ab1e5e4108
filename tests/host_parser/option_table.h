/*
 * Supplies the cases that drive the grammar tests as data: statement texts paired with checks on
 * the record the parser leaves. The helpers in expect turn a bit or slot name and an expected
 * value into an OptionExpectation, a description plus a closure that compares later, once a parsed
 * statement is handed in. KestrelOptionCases and MerlinOptionCases build one table per procedure
 * out of these helpers. Nothing is parsed here: code that walks a table must look at refused
 * before it calls a check. The checks report through GoogleTest, so they have to run inside a
 * test.
 */
#pragma once
// The option table of the grammar tests: one case per line, a statement and
// what the parser must leave in the last statement record (the PROC record
// for PROC, CLASS and BY statements). Every bit and slot is named by the
// enums the grammar generates, and every keyword value by its value enum, so
// a renumbered option moves the table with it.
// The statement follows "proc kestrel data=a;" (or "proc merlin data=a;");
// a statement beginning with "proc" replaces that PROC statement.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "tests/host_parser/parser_test_support.h"

namespace nuvhost::testing {

// One expectation on the statement record: what it checks (for the failure
// trace) and the check; a refused statement has no check.
struct OptionExpectation {
  // Made from the generated option number, not from its name, so a failure reads like "slot 12
  // number" and has to be looked up in the option enums. Value goes through Number, so a wrong
  // keyword is reported as a number too.
  std::string what;
  // Holds its bit or slot and the expected value as copies, so it stays valid after the helper
  // that made it has returned and when the table is copied. It is empty for a refused statement,
  // and calling an empty std::function throws std::bad_function_call, so refused must be tested
  // first.
  std::function<void(const nuv::ParsedStatement&)> check;
  // Left out by the helpers that build a check, which then get false from this default; only
  // Refused() passes true. In the tables a refused case lists that one expectation alone, since
  // there is no record content to compare.
  bool refused = false;
};

// A case with an empty expectation list is not a refused one: "model y = x1 / plots=acf" stands in
// the Kestrel table with no expectations and in the Merlin table with Refused(). An empty list
// makes no claim about any bit or slot, so such a case can only show that the statement is
// accepted.
struct OptionCase {
  // Written without a closing semicolon in all rows of both tables, so a new row has to follow
  // suit. A statement label belongs to the text, as in "L1: model y = x1". A row that begins with
  // "proc" brings its own data= option, because it stands in for the PROC statement that would
  // have named the data set.
  std::string statement;
  // The checks are independent claims on one record, and a case names only what matters to it.
  // Bits and slots it leaves out are not looked at: "garch=(mean=sqrt)" checks the form and says
  // nothing about kGarchMean, which the rows for mean and mean=log claim.
  std::vector<OptionExpectation> expectations;
};

namespace expect {

// The statement is refused (a syntax or range error).
inline OptionExpectation Refused() { return {"refused", nullptr, true}; }

// The constraint is met by the bit enums of both procedures, so one template serves both tables,
// and the enum type of the argument carries the statement the bit belongs to. The claim is that
// the bit is set; there is no counterpart for a clear bit, so a row cannot state that an option
// leaves one alone.
template <kestrel::OptionBitName B>
OptionExpectation Bit(B bit) {
  // The number goes into the description now, while the test of the record waits in the closure.
  // The bit is captured by value because it is a parameter that is gone when the check runs.
  // EXPECT_TRUE records a failure without leaving the function, and nothing after it depends on
  // the result.
  return {"bit " + std::to_string(kestrel::OptionNumber(bit)),
          [bit](const nuv::ParsedStatement& s) { EXPECT_TRUE(BitSet(s, bit)); }};
}

// Takes a double for whole and fractional options alike: "maxiter=20" and "converge=0.0001" are
// both claimed this way. Where an option is written twice, the last value counts: "version=2 vs=3"
// expects 3, and "lcdeact=-1 lcd=-2 deactol=-3" expects -3. An option with a second number needs
// two claims, as "gconv=0.7 8" expects 0.7 in kGconv and 8 in kGconvN.
template <kestrel::OptionSlotName S>
OptionExpectation Number(S slot, double value) {
  // The words after the slot number tell the helpers apart in a trace: number, number list, code
  // list, name list, text or data set. For an option with two slots, such as NLAG, that shows
  // whether the single slot or the list slot was being claimed.
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " number",
          [slot, value](const nuv::ParsedStatement& s) {
            // Presence is tested first and on its own, so an option the parser did not store is
            // reported as absent and not as a wrong value. ASSERT_TRUE returns from this lambda
            // only, and it needs a function returning void, so the lambda must not be given a
            // result. A skipped field is simply not claimed: "maxiter=. 50" names kMaxiterN and
            // leaves kMaxiter out.
            ASSERT_TRUE(SlotPresent(s, slot));
            // Compares within 4 units in the last place, so a value such as 1e-8 or 0.0001 need
            // not be converted from text to the very double that the compiler makes of the literal
            // in the table. The list checks below compare exactly instead.
            EXPECT_DOUBLE_EQ(SlotNumber(s, slot), value);
          }};
}

// A keyword's value in its slot (METHOD=ULS, TYPE=EGARCH, ...).
template <kestrel::OptionSlotName S, kestrel::OptionValueName V>
OptionExpectation Value(S slot, V value) {
  // Keyword values are held in slots as numbers, so the enum is converted and the work left to
  // Number. That suits slots that take either form: "printest=2" claims the number 2 in
  // kBpPrintest and "printest=all" the value of kAll in the same slot. Aliases become rows with
  // equal expectations, as covest=op, opg and cross all claim kOp. The enum must be the one of the
  // option itself: bartlett is kBartlett for BP, while bart is kNw for KPSS.
  return Number(slot, kestrel::OptionValue(value));
}

// For options whose value is a list. Several options have one slot for a bare number and another
// for a list, and the parentheses decide, not the count: "chow=20" claims kChowSingle, while
// "chowtest=(5)" claims the list {5} in kChow. ERS is different: "elliott=(5)" claims the plain
// number 5 in kErs.
template <kestrel::OptionSlotName S>
OptionExpectation Numbers(S slot, std::vector<double> values) {
  // The vector comes in by value and is copied into the closure, so the braced list in the table
  // row may vanish once the row is built. Copying a case copies the list with it, and no two cases
  // share one.
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " number list",
          [slot, values](const nuv::ParsedStatement& s) {
            // An absent list and an empty one are different results, and only the first is caught
            // here. An empty list goes on to the comparison and fails there, since the rows that
            // use this helper all expect at least one value.
            ASSERT_TRUE(SlotPresent(s, slot));
            // Length, order and repeats all count, and each element must be exactly equal.
            // "initial=(1 to 7 by 3, (4 5))" expands to 1, 4, 7 from the range and then adds 4 and
            // 5, so {1, 4, 7, 4, 5} is expected with 4 twice. The list values in the tables are
            // whole numbers or 0.5, which a double holds without rounding; a value such as 0.1
            // would have to match to the last bit.
            EXPECT_EQ(SlotNumbers(s, slot), values);
          }};
}

// A list of codes: variable numbers, or the terms of a RESTRICT or TEST.
template <kestrel::OptionSlotName S>
OptionExpectation Codes(S slot, std::vector<int> codes) {
  // Codes are whole numbers and are compared as int, not as double. In a variable list they are
  // the numbers of the variables, counted from 1 for y, so "class c g" gives {6, 7}. The value 0
  // is no variable in the data: "hetero xbeta" claims {0} in kEffects.
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " code list",
          [slot, codes](const nuv::ParsedStatement& s) {
            // Modifiers in the statement must not keep the list from arriving: "by descending g z
            // notsorted" claims just the variable numbers {7, 8}, and the row makes no claim about
            // the two extra words.
            ASSERT_TRUE(SlotPresent(s, slot));
            // The order is the one the statement gives once ranges are expanded, so the same
            // variables in another order fail. A variable named twice stays twice: "model y =
            // _numeric_" in the Merlin table expects {1, 1, 2, 3, 4, 5, 7, 8}, with y first as the
            // response and again among the numeric variables.
            EXPECT_EQ(SlotCodes(s, slot), codes);
          }};
}

// Mostly for names that the statement introduces, such as output variables. Variables that must
// already be in the input are claimed through Codes: "output p=yhat" claims a name, while "output
// transform=x1 x2" claims {2, 3}. The Kestrel response is an exception, claimed by name as {"y"}
// in kResponse, where Merlin puts it first among the codes of kVariables.
template <kestrel::OptionSlotName S>
OptionExpectation Names(S slot, std::vector<std::string> names) {
  // The list form applies even when a single name is given, so one output variable is claimed as
  // {"yhat"}. Slots that hold one text and no list, such as a label, are claimed through Text
  // instead.
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " name list",
          [slot, names](const nuv::ParsedStatement& s) {
            // This also catches an alias that lands in the wrong slot: "output ht=a" must fill
            // kCev and "output ess=a" must fill kSse, and a name stored elsewhere leaves the
            // claimed slot absent.
            ASSERT_TRUE(SlotPresent(s, slot));
            // Numbered ranges are expanded to new names: "parms=p1-p3 q" must give p1, p2, p3 and
            // q. An option repeated under another alias replaces the earlier names and does not
            // add to them, as "predicted=p1 pred=p2" expects only {"p2"}. The comparison is
            // sensitive to case, so names must come back as the row spells them.
            EXPECT_EQ(SlotNames(s, slot), names);
          }};
}

// A text: a statement label or a name.
template <kestrel::OptionSlotName S>
OptionExpectation Text(S slot, std::string text) {
  // Labels have a slot of their own for each kind of statement: ModelSlot, HeteroSlot, TestSlot
  // and RestrictSlot each bring a kLabel, and the type of the slot argument picks the right one.
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " text",
          [slot, text](const nuv::ParsedStatement& s) {
            // An option with an optional name is claimed in two parts: "lagdep" alone claims only
            // the kLagdep bit, and the name slot is claimed only where a name is given, as in
            // "lagdv=x2".
            ASSERT_TRUE(SlotPresent(s, slot));
            // The text is expected as typed, without the colon and in its own case: "L1: model y =
            // x1" expects "L1". A word that is an option elsewhere is still a name here, as
            // "lagy=rest" expects "rest" although NLOPTIONS has an option of that spelling.
            EXPECT_EQ(SlotText(s, slot), text);
          }};
}

// Takes no expected value: it claims that the option gave the slot a data set, not which one. A
// row with two data sets therefore claims each slot in its own right, as "data=a outest=est" does
// with kData and kOutest.
template <kestrel::OptionSlotName S>
OptionExpectation DataSet(S slot) {
  // Only the slot is captured, as the check has nothing to compare with beyond null.
  return {"slot " + std::to_string(kestrel::OptionNumber(slot)) + " data set",
          [slot](const nuv::ParsedStatement& s) {
            // Presence and the pointer are two facts about the slot, so a slot marked present with
            // no data set behind it gets past this line and fails at the next one.
            ASSERT_TRUE(SlotPresent(s, slot));
            // Reads the slot entry itself through SlotOf, because the claim is about its data_set
            // pointer and not about a number, a text or a list.
            EXPECT_NE(SlotOf(s, slot).data_set, nullptr);
          }};
}

}  // namespace expect

// clang-format off
inline std::vector<OptionCase> KestrelOptionCases() {
  using namespace expect;
  using namespace kestrel::kestrel_options;
  // Variable numbers in this table follow the test data set: y is 1, x1 to x4 are 2 to 5, c is 6,
  // g is 7, z is 8 and name is 9, with c and name character. So "class y-numeric-c" runs over 1 to
  // 6 and drops 6, and "class x4-character-name" runs over 5 to 9 and keeps 6 and 9. A variable
  // added before another shifts these lists. Limits are pinned by rows on both sides:
  // maxiter=32767 passes, 40000 and 2.5 are refused. "inmemcut=4096" still fills the unit slot,
  // with kBytes.
  return {
      {"proc kestrel data=a covout", {Bit(ProcBit::kCovout), DataSet(ProcSlot::kData)}},
      {"proc kestrel data=a outcov", {Bit(ProcBit::kCovout)}},
      {"proc kestrel data=a jacobout", {Bit(ProcBit::kJacobout)}},
      {"proc kestrel data=a jacob", {Bit(ProcBit::kJacobout)}},
      {"proc kestrel data=a j", {Bit(ProcBit::kJacobout)}},
      {"proc kestrel data=a j$", {Bit(ProcBit::kJacobout)}},
      {"proc kestrel data=a outest=est", {DataSet(ProcSlot::kOutest), DataSet(ProcSlot::kData)}},
      {"proc kestrel data=a optimizer=znlo", {Value(ProcSlot::kOptimizer, ProcOptimizer::kZnlo)}},
      {"proc kestrel data=a optimizer=nlp", {Value(ProcSlot::kOptimizer, ProcOptimizer::kNlp)}},
      {"proc kestrel data=a optzer=qzor", {Value(ProcSlot::kOptimizer, ProcOptimizer::kQzor)}},
      {"proc kestrel data=a inmemcut=2 M", {Number(ProcSlot::kInmemcut, 2), Value(ProcSlot::kInmemcutUnit, ProcInmemcutUnit::kM)}},
      {"proc kestrel data=a inmemcut$=3 k", {Number(ProcSlot::kInmemcut, 3), Value(ProcSlot::kInmemcutUnit, ProcInmemcutUnit::kK)}},
      {"proc kestrel data=a inmemcut=1 g", {Number(ProcSlot::kInmemcut, 1), Value(ProcSlot::kInmemcutUnit, ProcInmemcutUnit::kG)}},
      {"proc kestrel data=a inmemcut=4096", {Number(ProcSlot::kInmemcut, 4096), Value(ProcSlot::kInmemcutUnit, ProcInmemcutUnit::kBytes)}},
      {"proc kestrel data=a inmemcut=-1", {Refused()}},
      {"proc kestrel data=a method=uls", {Value(ProcSlot::kMethod, ProcMethod::kUls)}},
      {"proc kestrel data=a noprint maxiter=20", {Bit(ProcBit::kNoprint), Number(ProcSlot::kMaxiter, 20)}},
      {"model y = x1 / method=ml", {Value(ModelSlot::kMethod, ModelMethod::kMl)}},
      {"model y = x1 / method=yw", {Value(ModelSlot::kMethod, ModelMethod::kYw)}},
      {"model y = x1 / method=ityw", {Value(ModelSlot::kMethod, ModelMethod::kItyw)}},
      {"model y = x1 / converge=0.0001", {Number(ModelSlot::kConverge, 0.0001)}},
      {"model y = x1 / converge=-1", {Refused()}},
      {"model y = x1 / maxiter=32767", {Number(ModelSlot::kMaxiter, 32767)}},
      {"model y = x1 / maxit=40", {Number(ModelSlot::kMaxiter, 40)}},
      {"model y = x1 / maxiter=40000", {Refused()}},
      {"model y = x1 / maxiter=2.5", {Refused()}},
      {"model y = x1 / singular=1e-8", {Number(ModelSlot::kSingular, 1e-8)}},
      {"model y = x1 / singular=1.5", {Refused()}},
      {"model y = x1 / dw=4", {Number(ModelSlot::kDw, 4)}},
      {"model y = x1 / dw=0", {Refused()}},
      {"model y = x1 / noint", {Bit(ModelBit::kNoint)}},
      {"model y = x1 / iter", {Bit(ModelBit::kIter)}},
      {"model y = x1 / backstep", {Bit(ModelBit::kBackstep)}},
      {"model y = x1 / noprint", {Bit(ModelBit::kNoprint)}},
      {"model y = x1 / itprint", {Bit(ModelBit::kItprint)}},
      {"model y = x1 / ginv", {Bit(ModelBit::kGinv)}},
      {"model y = x1 / coef", {Bit(ModelBit::kCoef)}},
      {"model y = x1 / covb", {Bit(ModelBit::kCovb)}},
      {"model y = x1 / corrb", {Bit(ModelBit::kCorrb)}},
      {"model y = x1 / all", {Bit(ModelBit::kAll)}},
      {"model y = x1 / partial", {Bit(ModelBit::kPartial)}},
      {"model y = x1 / nomiss", {Bit(ModelBit::kNomiss)}},
      {"model y = x1 / dwprob", {Bit(ModelBit::kDwprob)}},
      {"model y = x1 / center", {Bit(ModelBit::kCenter)}},
      {"model y = x1 / trust", {Bit(ModelBit::kTrust)}},
      {"model y = x1 / tr", {Bit(ModelBit::kTrust)}},
      {"model y = x1 / archtest", {Bit(ModelBit::kArchtest)}},
      {"model y = x1 / archtest=(qlm lk)", {Bit(ModelBit::kArchtest), Bit(ModelBit::kArchtestQlm), Bit(ModelBit::kArchtestLk)}},
      {"model y = x1 / archtest=(qlmarch, lkarch, wlarch, allarch)", {Bit(ModelBit::kArchtestQlm), Bit(ModelBit::kArchtestLk), Bit(ModelBit::kArchtestWl), Bit(ModelBit::kArchtestAll)}},
      {"model y = x1 / archtest=(wl all)", {Bit(ModelBit::kArchtestWl), Bit(ModelBit::kArchtestAll)}},
      {"model y = x1 / loglikl", {Bit(ModelBit::kLoglikl)}},
      {"model y = x1 / ursq", {Bit(ModelBit::kUrsq)}},
      {"model y = x1 / oldtype", {Bit(ModelBit::kOldtype)}},
      {"model y = x1 / normal", {Bit(ModelBit::kNormal)}},
      {"model y = x1 / reset", {Bit(ModelBit::kReset)}},
      {"model y = x1 / ldw", {Bit(ModelBit::kLdw)}},
      {"model y = x1 / debug", {Bit(ModelBit::kDebug)}},
      {"model y = x1 / ignore_nonlin", {Bit(ModelBit::kIgnoreNonlin)}},
      {"model y = x1 / debug_constraints", {Bit(ModelBit::kDebugConstraints)}},
      {"model y = x1 / nohqc", {Bit(ModelBit::kNohqc)}},
      {"model y = x1 / predictionbounds$", {Bit(ModelBit::kPredictionbounds)}},
      {"model y = x1 / optimizer=nlp", {Refused()}},
      {"model y = x1 / inmemcut=2", {Refused()}},
      {"model y = x1 / nlag=3", {Number(ModelSlot::kNlagSingle, 3)}},
      {"model y = x1 / nlags=2", {Number(ModelSlot::kNlagSingle, 2)}},
      {"model y = x1 / p=1", {Number(ModelSlot::kNlagSingle, 1)}},
      {"model y = x1 / nlag=(1 4)", {Numbers(ModelSlot::kNlag, {1, 4})}},
      {"model y = x1 / nlag=(1, 2, 12)", {Numbers(ModelSlot::kNlag, {1, 2, 12})}},
      {"model y = x1 / nlag=(0 1)", {Refused()}},
      {"model y = x1 / slstay=0.1", {Number(ModelSlot::kSlstay, 0.1)}},
      {"model y = x1 / slstay=1.5", {Refused()}},
      {"model y = x1 / lagdep", {Bit(ModelBit::kLagdep)}},
      {"model y = x1 / lagdv=x2", {Bit(ModelBit::kLagdep), Text(ModelSlot::kLagdepName, "x2")}},
      {"model y = x1 / lagd", {Bit(ModelBit::kLagdep)}},
      {"model y = x1 / lagy=rest", {Bit(ModelBit::kLagdep), Text(ModelSlot::kLagdepName, "rest")}},
      {"model y = x1 / garch=(q=1, p=1)", {Number(ModelSlot::kArchQSingle, 1), Number(ModelSlot::kGarchPSingle, 1)}},
      {"model y = x1 / garch=(q=(1,2) p=(3))", {Numbers(ModelSlot::kArchQ, {1, 2}), Numbers(ModelSlot::kGarchP, {3})}},
      {"model y = x1 / garch=(q=0)", {Refused()}},
      {"model y = x1 / garch=(mean)", {Bit(ModelBit::kGarchMean)}},
      {"model y = x1 / garch=(mean=log)", {Bit(ModelBit::kGarchMean), Value(ModelSlot::kGarchMeanForm, ModelGarchMeanForm::kLog)}},
      {"model y = x1 / garch=(mean=sqrt)", {Value(ModelSlot::kGarchMeanForm, ModelGarchMeanForm::kSqrt)}},
      {"model y = x1 / garch=(mean=linear)", {Value(ModelSlot::kGarchMeanForm, ModelGarchMeanForm::kLinear)}},
      {"model y = x1 / garch=(startup=mse)", {Value(ModelSlot::kStartup, ModelStartup::kMse)}},
      {"model y = x1 / garch=(startup=estimate)", {Value(ModelSlot::kStartup, ModelStartup::kEstimate)}},
      {"model y = x1 / garch=(startup=initone)", {Value(ModelSlot::kStartup, ModelStartup::kInitone)}},
      {"model y = x1 / garch=(startup=inittwo)", {Value(ModelSlot::kStartup, ModelStartup::kInittwo)}},
      {"model y = x1 / garch=(noint, trust)", {Bit(ModelBit::kGarchNoint), Bit(ModelBit::kTrust)}},
      {"model y = x1 / garch=(tr)", {Bit(ModelBit::kTrust)}},
      {"model y = x1 / garch=(type=noconstraint)", {Value(ModelSlot::kGarchType, ModelGarchType::kNoconstraint)}},
      {"model y = x1 / garch=(type=nocstr)", {Value(ModelSlot::kGarchType, ModelGarchType::kNoconstraint)}},
      {"model y = x1 / garch=(type=noineq)", {Value(ModelSlot::kGarchType, ModelGarchType::kNoconstraint)}},
      {"model y = x1 / garch=(type=nonnegative)", {Value(ModelSlot::kGarchType, ModelGarchType::kNonnegative)}},
      {"model y = x1 / garch=(type=nonneg)", {Value(ModelSlot::kGarchType, ModelGarchType::kNonnegative)}},
      {"model y = x1 / garch=(type=stationary)", {Value(ModelSlot::kGarchType, ModelGarchType::kStationary)}},
      {"model y = x1 / garch=(type=stn)", {Value(ModelSlot::kGarchType, ModelGarchType::kStationary)}},
      {"model y = x1 / garch=(type=integrated)", {Value(ModelSlot::kGarchType, ModelGarchType::kIntegrated)}},
      {"model y = x1 / garch=(type=integ)", {Value(ModelSlot::kGarchType, ModelGarchType::kIntegrated)}},
      {"model y = x1 / garch=(type=igarch)", {Value(ModelSlot::kGarchType, ModelGarchType::kIntegrated)}},
      {"model y = x1 / garch=(type=nelsoncao)", {Value(ModelSlot::kGarchType, ModelGarchType::kNelsoncao)}},
      {"model y = x1 / garch=(type=nc)", {Value(ModelSlot::kGarchType, ModelGarchType::kNelsoncao)}},
      {"model y = x1 / garch=(type=nelson)", {Value(ModelSlot::kGarchType, ModelGarchType::kNelsoncao)}},
      {"model y = x1 / garch=(type=nelcao)", {Value(ModelSlot::kGarchType, ModelGarchType::kNelsoncao)}},
      {"model y = x1 / garch=(type=qgarch)", {Value(ModelSlot::kGarchType, ModelGarchType::kQgarch)}},
      {"model y = x1 / garch=(type=quadr)", {Value(ModelSlot::kGarchType, ModelGarchType::kQgarch)}},
      {"model y = x1 / garch=(type=quadratic)", {Value(ModelSlot::kGarchType, ModelGarchType::kQgarch)}},
      {"model y = x1 / garch=(type=tgarch)", {Value(ModelSlot::kGarchType, ModelGarchType::kTgarch)}},
      {"model y = x1 / garch=(type=thres)", {Value(ModelSlot::kGarchType, ModelGarchType::kTgarch)}},
      {"model y = x1 / garch=(type=threshold)", {Value(ModelSlot::kGarchType, ModelGarchType::kTgarch)}},
      {"model y = x1 / garch=(type=gjr)", {Value(ModelSlot::kGarchType, ModelGarchType::kTgarch)}},
      {"model y = x1 / garch=(type=gjrgarch)", {Value(ModelSlot::kGarchType, ModelGarchType::kTgarch)}},
      {"model y = x1 / garch=(type=pgarch)", {Value(ModelSlot::kGarchType, ModelGarchType::kPgarch)}},
      {"model y = x1 / garch=(type=power)", {Value(ModelSlot::kGarchType, ModelGarchType::kPgarch)}},
      {"model y = x1 / garch=(type=exp)", {Value(ModelSlot::kGarchType, ModelGarchType::kEgarch)}},
      {"model y = x1 / garch=(type=egarch)", {Value(ModelSlot::kGarchType, ModelGarchType::kEgarch)}},
      {"model y = x1 / garch=(type=expon)", {Value(ModelSlot::kGarchType, ModelGarchType::kEgarch)}},
      {"model y = x1 / bds", {Bit(ModelBit::kBds)}},
      {"model y = x1 / bds=(pvalue=dist, z=y, m=3, d=1.5)", {Bit(ModelBit::kBds), Value(ModelSlot::kBdsPvalue, ModelBdsPvalue::kDist), Value(ModelSlot::kBdsZ, ModelBdsZ::kY), Number(ModelSlot::kBdsM, 3), Number(ModelSlot::kBdsD, 1.5)}},
      {"model y = x1 / bds=(pvalue=sim, target=r)", {Value(ModelSlot::kBdsPvalue, ModelBdsPvalue::kSim), Value(ModelSlot::kBdsZ, ModelBdsZ::kR)}},
      {"model y = x1 / bds=(z=rm)", {Value(ModelSlot::kBdsZ, ModelBdsZ::kRm)}},
      {"model y = x1 / bds=(z=sr)", {Value(ModelSlot::kBdsZ, ModelBdsZ::kSr)}},
      {"model y = x1 / bds=(z=ro)", {Value(ModelSlot::kBdsZ, ModelBdsZ::kRo)}},
      {"model y = x1 / bds=(m=21)", {Refused()}},
      {"model y = x1 / bds=(d=0.5)", {Refused()}},
      {"model y = x1 / vnrrank", {Bit(ModelBit::kVnrrank)}},
      {"model y = x1 / vnrrank=(pvalue=sim, z=r)", {Bit(ModelBit::kVnrrank), Value(ModelSlot::kVnrrankPvalue, ModelVnrrankPvalue::kSim), Value(ModelSlot::kVnrrankZ, ModelVnrrankZ::kR)}},
      {"model y = x1 / runs=(z=sr)", {Bit(ModelBit::kRuns), Value(ModelSlot::kRunsZ, ModelRunsZ::kSr)}},
      {"model y = x1 / tp=(z=ro)", {Bit(ModelBit::kTp), Value(ModelSlot::kTpZ, ModelTpZ::kRo)}},
      {"model y = x1 / turningpoint", {Bit(ModelBit::kTp)}},
      {"model y = x1 / bp", {Bit(ModelBit::kBp)}},
      {"model y = x1 / bp=(m=3, p=2, nthreads=4, eps=0.1, eta=0.2)", {Bit(ModelBit::kBp), Number(ModelSlot::kBpM, 3), Number(ModelSlot::kBpP, 2), Number(ModelSlot::kBpNthreads, 4), Number(ModelSlot::kBpEps, 0.1), Number(ModelSlot::kBpEta, 0.2)}},
      {"model y = x1 / bp=(m=21)", {Refused()}},
      {"model y = x1 / bp=(printest=2)", {Number(ModelSlot::kBpPrintest, 2)}},
      {"model y = x1 / bp=(printest=all)", {Value(ModelSlot::kBpPrintest, ModelBpPrintest::kAll)}},
      {"model y = x1 / bp=(printest=lwz)", {Value(ModelSlot::kBpPrintest, ModelBpPrintest::kLwz)}},
      {"model y = x1 / bp=(printest=bic)", {Value(ModelSlot::kBpPrintest, ModelBpPrintest::kBic)}},
      {"model y = x1 / bp=(printest=seq(0.05))", {Value(ModelSlot::kBpPrintest, ModelBpPrintest::kSeq), Number(ModelSlot::kBpSeq, 0.05)}},
      {"model y = x1 / bp=(printest=none)", {Value(ModelSlot::kBpPrintest, ModelBpPrintest::kNone)}},
      {"model y = x1 / bp=(hac(kernel=bartlett))", {Bit(ModelBit::kBpHac), Value(ModelSlot::kBpKernel, ModelBpKernel::kBartlett)}},
      {"model y = x1 / bp=(robust(kernel=parzen, kernellb=0.5))", {Bit(ModelBit::kBpHac), Value(ModelSlot::kBpKernel, ModelBpKernel::kParzen), Number(ModelSlot::kBpKernellb, 0.5)}},
      {"model y = x1 / bp=(hac(kernel=qs))", {Value(ModelSlot::kBpKernel, ModelBpKernel::kQs)}},
      {"model y = x1 / bp=(hac(kernel=quadraticspectral))", {Value(ModelSlot::kBpKernel, ModelBpKernel::kQs)}},
      {"model y = x1 / bp=(hac(kernel=tukeyhanning))", {Value(ModelSlot::kBpKernel, ModelBpKernel::kTukeyhanning)}},
      {"model y = x1 / bp=(hac(kernel=tukey))", {Value(ModelSlot::kBpKernel, ModelBpKernel::kTukeyhanning)}},
      {"model y = x1 / bp=(hac(kernel=th))", {Value(ModelSlot::kBpKernel, ModelBpKernel::kTukeyhanning)}},
      {"model y = x1 / bp=(hac(kernel=truncated))", {Value(ModelSlot::kBpKernel, ModelBpKernel::kTruncated)}},
      {"model y = x1 / bp=(hac(bandwidth=2.5))", {Number(ModelSlot::kBpBandwidth, 2.5)}},
      {"model y = x1 / bp=(hac(bandwidth=andrews91))", {Value(ModelSlot::kBpBandwidth, ModelBpBandwidth::kAndrews91)}},
      {"model y = x1 / bp=(hac(bandwidth=andrews))", {Value(ModelSlot::kBpBandwidth, ModelBpBandwidth::kAndrews91)}},
      {"model y = x1 / bp=(hac(bandwidth=neweywest94(c=3)))", {Value(ModelSlot::kBpBandwidth, ModelBpBandwidth::kNeweywest94), Number(ModelSlot::kBpC, 3)}},
      {"model y = x1 / bp=(hac(bandwidth=nw94))", {Value(ModelSlot::kBpBandwidth, ModelBpBandwidth::kNeweywest94)}},
      {"model y = x1 / bp=(hac(bandwidth=samplesize(gamma=1, rate=0.3, constant=0.5, int)))", {Value(ModelSlot::kBpBandwidth, ModelBpBandwidth::kSamplesize), Number(ModelSlot::kBpGamma, 1), Number(ModelSlot::kBpRate, 0.3), Number(ModelSlot::kBpConstant, 0.5), Bit(ModelBit::kBpSamplesizeInt)}},
      {"model y = x1 / bp=(hac(bandwidth=ss))", {Value(ModelSlot::kBpBandwidth, ModelBpBandwidth::kSamplesize)}},
      {"model y = x1 / bp=(hac(prewhitening))", {Bit(ModelBit::kBpHac), Bit(ModelBit::kBpPrewhitening)}},
      {"model y = x1 / bp=(hac(pw))", {Bit(ModelBit::kBpPrewhitening)}},
      {"model y = x1 / bp=(hetdat hetvar hetomega hetq)", {Bit(ModelBit::kBpHr), Bit(ModelBit::kBpHe), Bit(ModelBit::kBpHo), Bit(ModelBit::kBpHq)}},
      {"model y = x1 / bp=(hr, he, ho, hq)", {Bit(ModelBit::kBpHr), Bit(ModelBit::kBpHe), Bit(ModelBit::kBpHo), Bit(ModelBit::kBpHq)}},
      {"model y = x1 / bp=(hetregressor, heterror)", {Bit(ModelBit::kBpHr), Bit(ModelBit::kBpHe)}},
      {"model y = x1 / stationarity=(phillips)", {Bit(ModelBit::kPhillips)}},
      {"model y = x1 / stationarity=(pp=3)", {Bit(ModelBit::kPhillips), Number(ModelSlot::kPhillipsSingle, 3)}},
      {"model y = x1 / stationarity=(phillips=(0 2))", {Numbers(ModelSlot::kPhillips, {0, 2})}},
      {"model y = x1 / stationarity=(adf=2)", {Bit(ModelBit::kAdf), Number(ModelSlot::kAdfSingle, 2)}},
      {"model y = x1 / stationarity=(adf=(0,1,2))", {Bit(ModelBit::kAdf), Numbers(ModelSlot::kAdf, {0, 1, 2})}},
      {"model y = x1 / stationarity=(ers=4)", {Bit(ModelBit::kErs), Number(ModelSlot::kErs, 4)}},
      {"model y = x1 / stationarity=(elliott=(5))", {Bit(ModelBit::kErs), Number(ModelSlot::kErs, 5)}},
      {"model y = x1 / stationarity=(ers=2)", {Refused()}},
      {"model y = x1 / stationarity=(np=3)", {Bit(ModelBit::kNp), Number(ModelSlot::kNp, 3)}},
      {"model y = x1 / stationarity=(ng)", {Bit(ModelBit::kNp)}},
      {"model y = x1 / stationarity=(kpss)", {Bit(ModelBit::kKpss)}},
      {"model y = x1 / stationarity=(kpss=(kernel=nw schw=2))", {Bit(ModelBit::kKpss), Value(ModelSlot::kKpssKernel, ModelKpssKernel::kNw), Value(ModelSlot::kKpssMethod, ModelKpssMethod::kSchw), Number(ModelSlot::kKpssLag, 2)}},
      {"model y = x1 / stationarity=(kpss=(kernel=bart lag=5))", {Value(ModelSlot::kKpssKernel, ModelKpssKernel::kNw), Value(ModelSlot::kKpssMethod, ModelKpssMethod::kLag), Number(ModelSlot::kKpssLag, 5)}},
      {"model y = x1 / stationarity=(kpss=(kernel=qs auto))", {Value(ModelSlot::kKpssKernel, ModelKpssKernel::kQs), Value(ModelSlot::kKpssMethod, ModelKpssMethod::kAuto)}},
      {"model y = x1 / initial=(1 2 3)", {Numbers(ModelSlot::kInitial, {1, 2, 3})}},
      {"model y = x1 / start=(0.5, 1 to 3)", {Numbers(ModelSlot::kInitial, {0.5, 1, 2, 3})}},
      {"model y = x1 / initial=(1 to 7 by 3, (4 5))", {Numbers(ModelSlot::kInitial, {1, 4, 7, 4, 5})}},
      {"model y = x1 / initial=(-1 -2)", {Numbers(ModelSlot::kInitial, {-1, -2})}},
      {"model y = x1 / initial=(1 to 3 by alt)", {Numbers(ModelSlot::kInitial, {1, 2, 3})}},
      {"model y = x1 / initial=(3 to 1)", {Refused()}},
      {"model y = x1 / updte=bfgs", {Value(ModelSlot::kUpdate, ModelUpdate::kBfgs)}},
      {"model y = x1 / updte=dfp", {Value(ModelSlot::kUpdate, ModelUpdate::kDfp)}},
      {"model y = x1 / lsmethod=8", {Number(ModelSlot::kLsmethod, 8)}},
      {"model y = x1 / lsmethod=9", {Refused()}},
      {"model y = x1 / chow=20", {Number(ModelSlot::kChowSingle, 20)}},
      {"model y = x1 / chow=(10 20)", {Numbers(ModelSlot::kChow, {10, 20})}},
      {"model y = x1 / chowtest=(5)", {Numbers(ModelSlot::kChow, {5})}},
      {"model y = x1 / chow=0", {Refused()}},
      {"model y = x1 / pchow=12", {Number(ModelSlot::kPchowSingle, 12)}},
      {"model y = x1 / pchowtest=(3, 4)", {Numbers(ModelSlot::kPchow, {3, 4})}},
      {"model y = x1 / godfrey", {Bit(ModelBit::kGodfrey)}},
      {"model y = x1 / godfrey=4", {Bit(ModelBit::kGodfrey), Number(ModelSlot::kGodfrey, 4)}},
      {"model y = x1 / gf=2", {Bit(ModelBit::kGodfrey), Number(ModelSlot::kGodfrey, 2)}},
      {"model y = x1 / dfprob", {Bit(ModelBit::kDfprob)}},
      {"model y = x1 / dfprob=(nsimul=100, seed=7)", {Bit(ModelBit::kDfprob), Number(ModelSlot::kNsimul, 100), Number(ModelSlot::kSeed, 7)}},
      {"model y = x1 / dist=normal", {Value(ModelSlot::kDist, ModelDist::kNormal)}},
      {"model y = x1 / dist=t", {Value(ModelSlot::kDist, ModelDist::kT)}},
      {"model y = x1 / optmethod=quanew", {Value(ModelSlot::kOptmethod, ModelOptmethod::kQuanew)}},
      {"model y = x1 / optmethod=qn", {Value(ModelSlot::kOptmethod, ModelOptmethod::kQuanew)}},
      {"model y = x1 / optmethod=trureg", {Value(ModelSlot::kOptmethod, ModelOptmethod::kTrureg)}},
      {"model y = x1 / optmethod=tr", {Value(ModelSlot::kOptmethod, ModelOptmethod::kTrureg)}},
      {"model y = x1 / covest=op", {Value(ModelSlot::kCovest, ModelCovest::kOp)}},
      {"model y = x1 / covest=opg", {Value(ModelSlot::kCovest, ModelCovest::kOp)}},
      {"model y = x1 / covest=cross", {Value(ModelSlot::kCovest, ModelCovest::kOp)}},
      {"model y = x1 / covest=hessian", {Value(ModelSlot::kCovest, ModelCovest::kHessian)}},
      {"model y = x1 / covbest=hess", {Value(ModelSlot::kCovest, ModelCovest::kHessian)}},
      {"model y = x1 / covest=fda", {Value(ModelSlot::kCovest, ModelCovest::kHessian)}},
      {"model y = x1 / covest=qml", {Value(ModelSlot::kCovest, ModelCovest::kQml)}},
      {"model y = x1 / covest=hc0", {Value(ModelSlot::kCovest, ModelCovest::kHc0)}},
      {"model y = x1 / covest=hc1", {Value(ModelSlot::kCovest, ModelCovest::kHc1)}},
      {"model y = x1 / covest=hc2", {Value(ModelSlot::kCovest, ModelCovest::kHc2)}},
      {"model y = x1 / covest=hc3", {Value(ModelSlot::kCovest, ModelCovest::kHc3)}},
      {"model y = x1 / covest=hc4", {Value(ModelSlot::kCovest, ModelCovest::kHc4)}},
      {"model y = x1 / covest=hac", {Value(ModelSlot::kCovest, ModelCovest::kHac)}},
      {"model y = x1 / covest=hac(kernel=qs, kernellb=0.5, bandwidth=andrews91, prewhitening, adjustdf)", {Value(ModelSlot::kCovest, ModelCovest::kHac), Value(ModelSlot::kCovestKernel, ModelCovestKernel::kQs), Number(ModelSlot::kCovestKernellb, 0.5), Value(ModelSlot::kCovestBandwidth, ModelCovestBandwidth::kAndrews91), Bit(ModelBit::kCovestPrewhitening), Bit(ModelBit::kCovestAdjustdf)}},
      {"model y = x1 / covest=hac(kernel=truncated pw)", {Value(ModelSlot::kCovestKernel, ModelCovestKernel::kTruncated), Bit(ModelBit::kCovestPrewhitening)}},
      {"model y = x1 / covest=hac(bandwidth=nw94(c=2))", {Value(ModelSlot::kCovestBandwidth, ModelCovestBandwidth::kNeweywest94), Number(ModelSlot::kCovestC, 2)}},
      {"model y = x1 / covest=hac(bandwidth=ss(gamma=1, rate=2, constant=3, int))", {Value(ModelSlot::kCovestBandwidth, ModelCovestBandwidth::kSamplesize), Number(ModelSlot::kCovestGamma, 1), Number(ModelSlot::kCovestRate, 2), Number(ModelSlot::kCovestConstant, 3), Bit(ModelBit::kCovestSamplesizeInt)}},
      {"model y = x1 / covest=hac(bandwidth=1.5)", {Number(ModelSlot::kCovestBandwidth, 1.5)}},
      {"model y = x1 / covest=neweywest", {Value(ModelSlot::kCovest, ModelCovest::kNeweywest)}},
      {"model y = x1 / covest=nw(gamma=1 rate=0.5 constant=2)", {Value(ModelSlot::kCovest, ModelCovest::kNeweywest), Number(ModelSlot::kCovestGamma, 1), Number(ModelSlot::kCovestRate, 0.5), Number(ModelSlot::kCovestConstant, 2)}},
      {"model y = x1 / plots=acf", {}},
      {"L1: model y = x1", {Text(ModelSlot::kLabel, "L1"), Names(ModelSlot::kResponse, {"y"})}},
      {"hetero x1 x2", {}},
      {"hetero xbeta / test=lagrange", {Bit(HeteroBit::kXbeta), Codes(HeteroSlot::kEffects, {0}), Value(HeteroSlot::kTest, HeteroTest::kLagrange)}},
      {"hetero xb / test=lm", {Bit(HeteroBit::kXbeta), Value(HeteroSlot::kTest, HeteroTest::kLagrange)}},
      {"hetero x1 / link=exp", {Value(HeteroSlot::kLink, HeteroLink::kExp)}},
      {"hetero x1 / link=square", {Value(HeteroSlot::kLink, HeteroLink::kSquare)}},
      {"hetero x1 / link=linear", {Value(HeteroSlot::kLink, HeteroLink::kLinear)}},
      {"hetero x1 / coef=nonnegative", {Value(HeteroSlot::kCoef, HeteroCoef::kNonnegative)}},
      {"hetero x1 / coef=nonneg", {Value(HeteroSlot::kCoef, HeteroCoef::kNonnegative)}},
      {"hetero x1 / coef=zero", {Value(HeteroSlot::kCoef, HeteroCoef::kZero)}},
      {"hetero x1 / coef=unit", {Value(HeteroSlot::kCoef, HeteroCoef::kUnit)}},
      {"hetero x1 / coef=unrest", {Value(HeteroSlot::kCoef, HeteroCoef::kUnrest)}},
      {"hetero x1 / std=nonnegative", {Value(HeteroSlot::kStd, HeteroStd::kNonnegative)}},
      {"hetero x1 / std=nonneg", {Value(HeteroSlot::kStd, HeteroStd::kNonnegative)}},
      {"hetero x1 / std=unit", {Value(HeteroSlot::kStd, HeteroStd::kUnit)}},
      {"hetero x1 / std=unrest", {Value(HeteroSlot::kStd, HeteroStd::kUnrest)}},
      {"hetero x1 / noconst trust", {Bit(HeteroBit::kNoconst), Bit(HeteroBit::kTrust)}},
      {"hetero x1 / tr", {Bit(HeteroBit::kTrust)}},
      {"H2: hetero x1", {Text(HeteroSlot::kLabel, "H2")}},
      {"class c g", {Codes(ProcSlot::kClass, {6, 7})}},
      {"classes c", {Codes(ProcSlot::kClass, {6})}},
      {"class x1-x3", {Codes(ProcSlot::kClass, {2, 3, 4})}},
      {"class x1--x3", {Codes(ProcSlot::kClass, {2, 3, 4})}},
      {"class y-numeric-c", {Codes(ProcSlot::kClass, {1, 2, 3, 4, 5})}},
      {"class x4-character-name", {Codes(ProcSlot::kClass, {6, 9})}},
      {"class x4-char-name", {Codes(ProcSlot::kClass, {6, 9})}},
      {"class x:", {Codes(ProcSlot::kClass, {2, 3, 4, 5})}},
      {"class _numeric_", {Codes(ProcSlot::kClass, {1, 2, 3, 4, 5, 7, 8})}},
      {"class _character_", {Codes(ProcSlot::kClass, {6, 9})}},
      {"class _char_", {Codes(ProcSlot::kClass, {6, 9})}},
      {"class _all_", {Codes(ProcSlot::kClass, {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
      {"class nosuch", {Refused()}},
      {"by g", {Codes(ProcSlot::kBy, {7})}},
      {"by descending g z notsorted", {Codes(ProcSlot::kBy, {7, 8})}},
      {"output out=o p=yhat r=res", {DataSet(OutputSlot::kOut), Names(OutputSlot::kPredicted, {"yhat"}), Names(OutputSlot::kResidual, {"res"})}},
      {"output predicted=p1 pred=p2", {Names(OutputSlot::kPredicted, {"p2"})}},
      {"output predictedi=a", {Names(OutputSlot::kPredicted, {"a"})}},
      {"output pi=a", {Names(OutputSlot::kPredicted, {"a"})}},
      {"output predi=a", {Names(OutputSlot::kPredicted, {"a"})}},
      {"output residual=a", {Names(OutputSlot::kResidual, {"a"})}},
      {"output resid=a", {Names(OutputSlot::kResidual, {"a"})}},
      {"output residuali=a", {Names(OutputSlot::kResidual, {"a"})}},
      {"output ri=a", {Names(OutputSlot::kResidual, {"a"})}},
      {"output residi=a", {Names(OutputSlot::kResidual, {"a"})}},
      {"output transform=x1 x2", {Codes(OutputSlot::kTransform, {2, 3})}},
      {"output t=x1-x3", {Codes(OutputSlot::kTransform, {2, 3, 4})}},
      {"output lcl=a ucl=b", {Names(OutputSlot::kLcl, {"a"}), Names(OutputSlot::kUcl, {"b"})}},
      {"output lcli=a ucli=b", {Names(OutputSlot::kLcl, {"a"}), Names(OutputSlot::kUcl, {"b"})}},
      {"output lclm=a uclm=b", {Names(OutputSlot::kLclm, {"a"}), Names(OutputSlot::kUclm, {"b"})}},
      {"output constant=a", {Names(OutputSlot::kConstant, {"a"})}},
      {"output c=a", {Names(OutputSlot::kConstant, {"a"})}},
      {"output predictedm=a rm=b", {Names(OutputSlot::kPredictedm, {"a"}), Names(OutputSlot::kResidualm, {"b"})}},
      {"output pm=a residualm=b", {Names(OutputSlot::kPredictedm, {"a"}), Names(OutputSlot::kResidualm, {"b"})}},
      {"output predm=a residm=b", {Names(OutputSlot::kPredictedm, {"a"}), Names(OutputSlot::kResidualm, {"b"})}},
      {"output sse=a", {Names(OutputSlot::kSse, {"a"})}},
      {"output ess=a", {Names(OutputSlot::kSse, {"a"})}},
      {"output intercept=a", {Names(OutputSlot::kIntercept, {"a"})}},
      {"output parms=p1-p3 q", {Names(OutputSlot::kParms, {"p1", "p2", "p3", "q"})}},
      {"output cev=a cpev=b", {Names(OutputSlot::kCev, {"a"}), Names(OutputSlot::kCpev, {"b"})}},
      {"output ht=a", {Names(OutputSlot::kCev, {"a"})}},
      {"output blus=a recres=b recpev=c", {Names(OutputSlot::kBlus, {"a"}), Names(OutputSlot::kRecres, {"b"}), Names(OutputSlot::kRecpev, {"c"})}},
      {"output cusum=a cusumsq=b cusumub=c cusumlb=d", {Names(OutputSlot::kCusum, {"a"}), Names(OutputSlot::kCusumsq, {"b"}), Names(OutputSlot::kCusumub, {"c"}), Names(OutputSlot::kCusumlb, {"d"})}},
      {"output cusumsqub=a cusumsqlb=b", {Names(OutputSlot::kCusumsqub, {"a"}), Names(OutputSlot::kCusumsqlb, {"b"})}},
      {"output alphaclm=0.1 alphacli=0.2 alphacsm=0.3", {Number(OutputSlot::kAlphaclm, 0.1), Number(OutputSlot::kAlphacli, 0.2), Number(OutputSlot::kAlphacsm, 0.3)}},
      {"output alphacli=2", {Refused()}},
      {"nloptions tech=quanew update=bfgs", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kQuanew), Value(NloptionsSlot::kUpdate, NloptionsUpdate::kBfgs)}},
      {"nloptions technique=none", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNone)}},
      {"nloptions tech=non", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNone)}},
      {"nloptions om=no", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNone)}},
      {"nloptions omethod=trureg", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kTrureg)}},
      {"nloptions tech=tr", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kTrureg)}},
      {"nloptions tech=newrap", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNewrap)}},
      {"nloptions tech=nra", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNewrap)}},
      {"nloptions tech=nrridg", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNrridg)}},
      {"nloptions tech=nrr", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNrridg)}},
      {"nloptions tech=oldrap", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kOldrap)}},
      {"nloptions tech=onr", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kOldrap)}},
      {"nloptions tech=levmar", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kLevmar)}},
      {"nloptions tech=lm", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kLevmar)}},
      {"nloptions tech=marquardt", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kLevmar)}},
      {"nloptions tech=dbldog", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kDbldog)}},
      {"nloptions tech=dd", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kDbldog)}},
      {"nloptions tech=qn", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kQuanew)}},
      {"nloptions tech=hyquan", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kHyquan)}},
      {"nloptions tech=hqn", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kHyquan)}},
      {"nloptions tech=congra", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kCongra)}},
      {"nloptions tech=cg", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kCongra)}},
      {"nloptions tech=nmsimp", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNmsimp)}},
      {"nloptions tech=nms", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNmsimp)}},
      {"nloptions tech=nmsim2", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNmsim2)}},
      {"nloptions tech=nm2", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kNmsim2)}},
      {"nloptions tech=quadas", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kQuadas)}},
      {"nloptions tech=qas", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kQuadas)}},
      {"nloptions tech=licomp", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kLicomp)}},
      {"nloptions tech=lcp", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kLicomp)}},
      {"nloptions tech=vmcwd", {Value(NloptionsSlot::kTechnique, NloptionsTechnique::kVmcwd)}},
      {"nloptions update=dbfgs", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kDbfgs)}},
      {"nloptions upd=ddfp", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kDdfp)}},
      {"nloptions update=dfp", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kDfp)}},
      {"nloptions update=pb", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kPb)}},
      {"nloptions update=fr", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kFr)}},
      {"nloptions update=pr", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kPr)}},
      {"nloptions update=cd", {Value(NloptionsSlot::kUpdate, NloptionsUpdate::kCd)}},
      {"nloptions version=2 vs=3", {Number(NloptionsSlot::kVersion, 3)}},
      {"nloptions version=4", {Refused()}},
      {"nloptions linesearch=2", {Number(NloptionsSlot::kLinesearch, 2)}},
      {"nloptions lis=3", {Number(NloptionsSlot::kLinesearch, 3)}},
      {"nloptions smethod=4", {Number(NloptionsSlot::kLinesearch, 4)}},
      {"nloptions sm=5", {Number(NloptionsSlot::kLinesearch, 5)}},
      {"nloptions instep=0.5", {Number(NloptionsSlot::kInstep, 0.5)}},
      {"nloptions salpha_=0.25", {Number(NloptionsSlot::kInstep, 0.25)}},
      {"nloptions radius=2", {Number(NloptionsSlot::kInstep, 2)}},
      {"nloptions lsprecision=0.1 lsp=0.2", {Number(NloptionsSlot::kLsprecision, 0.2)}},
      {"nloptions sprecision=0.3", {Number(NloptionsSlot::kLsprecision, 0.3)}},
      {"nloptions sp=0.4", {Number(NloptionsSlot::kLsprecision, 0.4)}},
      {"nloptions maxstep=2", {Number(NloptionsSlot::kMaxstep, 2)}},
      {"nloptions maxstep=2 5", {Number(NloptionsSlot::kMaxstep, 2), Number(NloptionsSlot::kMaxstepN, 5)}},
      {"nloptions dampstep", {Bit(NloptionsBit::kDampstep)}},
      {"nloptions dampstep=2", {Bit(NloptionsBit::kDampstep), Number(NloptionsSlot::kDampstep, 2)}},
      {"nloptions ds=3", {Bit(NloptionsBit::kDampstep), Number(NloptionsSlot::kDampstep, 3)}},
      {"nloptions infstep=1", {Number(NloptionsSlot::kInfstep, 1)}},
      {"nloptions maxiter=100", {Number(NloptionsSlot::kMaxiter, 100)}},
      {"nloptions maxit=100 200", {Number(NloptionsSlot::kMaxiter, 100), Number(NloptionsSlot::kMaxiterN, 200)}},
      {"nloptions maxiter=. 50", {Number(NloptionsSlot::kMaxiterN, 50)}},
      {"nloptions maxfunc=500", {Number(NloptionsSlot::kMaxfunc, 500)}},
      {"nloptions maxfu=500", {Number(NloptionsSlot::kMaxfunc, 500)}},
      {"nloptions maxtime=60", {Number(NloptionsSlot::kMaxtime, 60)}},
      {"nloptions miniter=2", {Number(NloptionsSlot::kMiniter, 2)}},
      {"nloptions minit=2", {Number(NloptionsSlot::kMiniter, 2)}},
      {"nloptions absconv=-5", {Number(NloptionsSlot::kAbsconv, -5)}},
      {"nloptions abstol=1e-3", {Number(NloptionsSlot::kAbsconv, 0.001)}},
      {"nloptions absfconv=0.1 2", {Number(NloptionsSlot::kAbsfconv, 0.1), Number(NloptionsSlot::kAbsfconvN, 2)}},
      {"nloptions absftol=0.1", {Number(NloptionsSlot::kAbsfconv, 0.1)}},
      {"nloptions absgconv=0.2 3", {Number(NloptionsSlot::kAbsgconv, 0.2), Number(NloptionsSlot::kAbsgconvN, 3)}},
      {"nloptions absgtol=0.2", {Number(NloptionsSlot::kAbsgconv, 0.2)}},
      {"nloptions absxconv=0.3 4", {Number(NloptionsSlot::kAbsxconv, 0.3), Number(NloptionsSlot::kAbsxconvN, 4)}},
      {"nloptions absxtol=0.3", {Number(NloptionsSlot::kAbsxconv, 0.3)}},
      {"nloptions fconv2=0.4 5", {Number(NloptionsSlot::kFconv2, 0.4), Number(NloptionsSlot::kFconv2N, 5)}},
      {"nloptions ftol2=0.4", {Number(NloptionsSlot::kFconv2, 0.4)}},
      {"nloptions fconv=0.5 6", {Number(NloptionsSlot::kFconv, 0.5), Number(NloptionsSlot::kFconvN, 6)}},
      {"nloptions ftol=0.5", {Number(NloptionsSlot::kFconv, 0.5)}},
      {"nloptions gconv2=0.6 7", {Number(NloptionsSlot::kGconv2, 0.6), Number(NloptionsSlot::kGconv2N, 7)}},
      {"nloptions gtol2=0.6", {Number(NloptionsSlot::kGconv2, 0.6)}},
      {"nloptions gconv=0.7 8", {Number(NloptionsSlot::kGconv, 0.7), Number(NloptionsSlot::kGconvN, 8)}},
      {"nloptions gtol=0.7", {Number(NloptionsSlot::kGconv, 0.7)}},
      {"nloptions xconv=0.8 9", {Number(NloptionsSlot::kXconv, 0.8), Number(NloptionsSlot::kXconvN, 9)}},
      {"nloptions xtol=0.8", {Number(NloptionsSlot::kXconv, 0.8)}},
      {"nloptions fsize=2 xsize=3", {Number(NloptionsSlot::kFsize, 2), Number(NloptionsSlot::kXsize, 3)}},
      {"nloptions restart=5", {Number(NloptionsSlot::kRestart, 5)}},
      {"nloptions rest=6", {Number(NloptionsSlot::kRestart, 6)}},
      {"nloptions nrestart=7", {Number(NloptionsSlot::kRestart, 7)}},
      {"nloptions nrest=8", {Number(NloptionsSlot::kRestart, 8)}},
      {"nloptions restart=0", {Refused()}},
      {"nloptions inhessian", {Bit(NloptionsBit::kInhessian)}},
      {"nloptions inhess=2", {Bit(NloptionsBit::kInhessian), Number(NloptionsSlot::kInhessian, 2)}},
      {"nloptions hesload=3", {Bit(NloptionsBit::kInhessian), Number(NloptionsSlot::kInhessian, 3)}},
      {"nloptions singular=0.5 sing=0.25", {Number(NloptionsSlot::kSingular, 0.25)}},
      {"nloptions hescal=2 hs=3", {Number(NloptionsSlot::kHescal, 3)}},
      {"nloptions hescal=4", {Refused()}},
      {"nloptions asingular=1 asing=2", {Number(NloptionsSlot::kAsingular, 2)}},
      {"nloptions msingular=1 msing=2", {Number(NloptionsSlot::kMsingular, 2)}},
      {"nloptions vsingular=1 vsing=2", {Number(NloptionsSlot::kVsingular, 2)}},
      {"nloptions diahes", {Bit(NloptionsBit::kDiahes)}},
      {"nloptions lcepsilon=1 lceps=2 lce=3", {Number(NloptionsSlot::kLcepsilon, 3)}},
      {"nloptions lcdeact=-1 lcd=-2 deactol=-3", {Number(NloptionsSlot::kLcdeact, -3)}},
      {"nloptions lcsingular=1 lcsing=2 lcs=3 ldctol=4", {Number(NloptionsSlot::kLcsingular, 4)}},
      {"nloptions covfuzz=0.5", {Number(NloptionsSlot::kCovfuzz, 0.5)}},
      {"nloptions nomiss noprint nop", {Bit(NloptionsBit::kNomiss), Bit(NloptionsBit::kNoprint)}},
      {"nloptions pall all", {Bit(NloptionsBit::kPall)}},
      {"nloptions phistory history phis", {Bit(NloptionsBit::kPhistory)}},
      {"nloptions plong long", {Bit(NloptionsBit::kPlong)}},
      {"nloptions pshort short psh", {Bit(NloptionsBit::kPshort)}},
      {"nloptions psummary summary_ psum", {Bit(NloptionsBit::kPsummary)}},
      {"nloptions phistparms", {Bit(NloptionsBit::kPhistparms)}},
      {"nloptions random=3", {Number(NloptionsSlot::kRandom, 3)}},
      {"nloptions socket=host1", {Text(NloptionsSlot::kSocket, "host1")}},
      {"restrict x1 + x2 = 1", {}},
      {"T1: test x1 = 0", {Text(TestSlot::kLabel, "T1")}},
      {"laglist 1 2 4", {Numbers(LaglistSlot::kLags, {1, 2, 4})}},
      {"laglist 1, 40000", {Refused()}},
      {"lag x1[1 2-4]", {}},
      {"zlag x1(1) / out=lagged", {}},
      {"xlagvar x1{1 2}", {}},
  };
}

// Uses the same spellings ProcSlot, ModelSlot and OutputSlot as the Kestrel table, but the using
// directive inside the function makes them the Merlin enums, so a row moved between the tables
// changes what it claims. Options also sit elsewhere: noint, covb and dwprob are ProcBit here and
// ModelBit there. Limits differ too: maxiter=32766 is accepted and 32767 refused, while the
// Kestrel MODEL statement takes 32767. The last rows pin what this procedure does not take: CLASS,
// HETERO, NLOPTIONS and PLOTS= on MODEL.
inline std::vector<OptionCase> MerlinOptionCases() {
  using namespace expect;
  using namespace kestrel::merlin_options;
  // kVariables starts with the response, so "model y = x1 x2" gives {1, 2, 3}. kLagTerms counts
  // regressors instead: x1 is 1 and x2 is 2 there. In kLagNumbers 32767 separates the fields of a
  // term, -1 marks an empty field, and first, last and both are 1, 2 and 3: "x1(3,,,last)" gives
  // 3, 32767, -1, 32767, -1, 32767, 2. No separator stands between terms, so "x1(4,) x2(3)" ends
  // in -1, 3. In a RESTRICT, variables keep their numbers, 0 is the intercept and negative codes
  // mark structure.
  return {
      {"proc merlin data=a", {DataSet(ProcSlot::kData)}},
      {"proc merlin data=a maxiter=32766 dw=3", {Number(ProcSlot::kMaxiter, 32766), Number(ProcSlot::kDw, 3)}},
      {"proc merlin data=a maxiter=32767", {Refused()}},
      {"proc merlin data=a dw=32767", {Refused()}},
      {"proc merlin data=a method=uls converge=0.01 singular=0.1", {Value(ProcSlot::kMethod, ProcMethod::kUls), Number(ProcSlot::kConverge, 0.01), Number(ProcSlot::kSingular, 0.1)}},
      {"proc merlin data=a maxit=5", {Number(ProcSlot::kMaxiter, 5)}},
      {"proc merlin data=a noint iter backstep noprint itprint ginv", {Bit(ProcBit::kNoint), Bit(ProcBit::kIter), Bit(ProcBit::kBackstep), Bit(ProcBit::kNoprint), Bit(ProcBit::kItprint), Bit(ProcBit::kGinv)}},
      {"proc merlin data=a coef covb corrb all partial nomiss", {Bit(ProcBit::kCoef), Bit(ProcBit::kCovb), Bit(ProcBit::kCorrb), Bit(ProcBit::kAll), Bit(ProcBit::kPartial), Bit(ProcBit::kNomiss)}},
      {"proc merlin data=a dwprob ldw debug", {Bit(ProcBit::kDwprob), Bit(ProcBit::kLdw), Bit(ProcBit::kDebug)}},
      {"model y = x1 x2", {Codes(ModelSlot::kVariables, {1, 2, 3})}},
      {"model y = x1-x3 / nlag=2", {Codes(ModelSlot::kVariables, {1, 2, 3, 4}), Number(ModelSlot::kNlagSingle, 2)}},
      {"model y = x1--x3 / nlags=(1 3)", {Codes(ModelSlot::kVariables, {1, 2, 3, 4}), Numbers(ModelSlot::kNlag, {1, 3})}},
      {"model y = y-numeric-name / p=(2)", {Codes(ModelSlot::kVariables, {1, 1, 2, 3, 4, 5, 7, 8}), Numbers(ModelSlot::kNlag, {2})}},
      {"model y = x: / slstay=0.2 xpx i stb", {Codes(ModelSlot::kVariables, {1, 2, 3, 4, 5}), Number(ModelSlot::kSlstay, 0.2), Bit(ModelBit::kXpx), Bit(ModelBit::kI), Bit(ModelBit::kStb)}},
      {"model y = _numeric_", {Codes(ModelSlot::kVariables, {1, 1, 2, 3, 4, 5, 7, 8})}},
      {"model y = _all_", {Codes(ModelSlot::kVariables, {1, 1, 2, 3, 4, 5, 6, 7, 8, 9})}},
      {"model y = x1(4,2,1,first) x2", {Codes(ModelSlot::kVariables, {1, 2, 3}), Codes(ModelSlot::kLagTerms, {1}), Numbers(ModelSlot::kLagNumbers, {4, 32767, 2, 32767, 1, 32767, 1})}},
      {"model y = x1 x2(4,2)", {Codes(ModelSlot::kLagTerms, {2}), Numbers(ModelSlot::kLagNumbers, {4, 32767, 2})}},
      {"model y = x1(3,,,last)", {Numbers(ModelSlot::kLagNumbers, {3, 32767, -1, 32767, -1, 32767, 2})}},
      {"model y = x1(3,,,both)", {Numbers(ModelSlot::kLagNumbers, {3, 32767, -1, 32767, -1, 32767, 3})}},
      // An empty last field is written as such, so the next term's lag length
      // cannot be read as its value.
      {"model y = x1(4,) x2(3)", {Codes(ModelSlot::kLagTerms, {1, 2}), Numbers(ModelSlot::kLagNumbers, {4, 32767, -1, 3})}},
      {"model y = x1(4,2,,) x2(3,1)", {Codes(ModelSlot::kLagTerms, {1, 2}), Numbers(ModelSlot::kLagNumbers, {4, 32767, 2, 32767, -1, 32767, -1, 3, 32767, 1})}},
      {"model y = x1(0)", {Refused()}},
      {"model y = x1 / lagdep=x2", {Bit(ModelBit::kLagdep), Text(ModelSlot::kLagdepName, "x2")}},
      {"model y = x1 / lagdv", {Bit(ModelBit::kLagdep)}},
      {"model y = x1 / lagd lagy", {Bit(ModelBit::kLagdep)}},
      {"model y = x1 / nlag=32767", {Refused()}},
      {"M1: model y = x1", {Text(ModelSlot::kLabel, "M1")}},
      {"output out=o p=a r=b t=x1 x2 lcl=c ucl=d", {DataSet(OutputSlot::kOut), Names(OutputSlot::kPredicted, {"a"}), Names(OutputSlot::kResidual, {"b"}), Codes(OutputSlot::kTransform, {2, 3}), Names(OutputSlot::kLcl, {"c"}), Names(OutputSlot::kUcl, {"d"})}},
      {"output predicted=a pred=b predictedi=c pi=d predi=e", {Names(OutputSlot::kPredicted, {"e"})}},
      {"output residual=a resid=b residuali=c ri=d residi=e", {Names(OutputSlot::kResidual, {"e"})}},
      {"output lcli=a ucli=b lclm=c uclm=d", {Names(OutputSlot::kLcl, {"a"}), Names(OutputSlot::kUcl, {"b"}), Names(OutputSlot::kLclm, {"c"}), Names(OutputSlot::kUclm, {"d"})}},
      {"output constant=a c=b predictedm=c pm=d predm=e", {Names(OutputSlot::kConstant, {"b"}), Names(OutputSlot::kPredictedm, {"e"})}},
      {"output residualm=a rm=b residm=c", {Names(OutputSlot::kResidualm, {"c"})}},
      {"output alphacli=0.1 alphaclm=0.2", {Number(OutputSlot::kAlphacli, 0.1), Number(OutputSlot::kAlphaclm, 0.2)}},
      {"output transform=x1-x3", {Codes(OutputSlot::kTransform, {2, 3, 4})}},
      {"laglist 1 3", {Numbers(LaglistSlot::kLags, {1, 3})}},
      {"laglist 32767", {Refused()}},
      {"restrict x1 + 2*x2 = 1", {Codes(RestrictSlot::kTerms, {-1, 2, -1, 3, -4, -1, -3, -5}), Numbers(RestrictSlot::kCoefficients, {1, 2, 1})}},
      {"restrict - x1 = intercept / print", {Codes(RestrictSlot::kTerms, {-2, 2, -4, -1, 0, -5}), Numbers(RestrictSlot::kCoefficients, {1, 1}), Bit(RestrictBit::kPrint)}},
      {"restrict x1 = 0, x2 = 0", {Codes(RestrictSlot::kTerms, {-1, 2, -4, -1, -3, -5, -1, 3, -4, -1, -3, -5}), Numbers(RestrictSlot::kCoefficients, {1, 0, 1, 1, 0})}},
      {"R1: restrict x1 = intercep", {Text(RestrictSlot::kLabel, "R1"), Codes(RestrictSlot::kTerms, {-1, 2, -4, -1, 0, -5})}},
      {"test x1 = x2 / print type=f", {Bit(TestBit::kPrint), Value(TestSlot::kType, TestType::kF), Codes(TestSlot::kTerms, {-1, 2, -4, -1, 3, -5})}},
      {"test x1 = intercpt / type=wald", {Value(TestSlot::kType, TestType::kWald)}},
      {"class c", {Refused()}},
      {"hetero x1", {Refused()}},
      {"nloptions tech=qn", {Refused()}},
      {"model y = x1 / plots=acf", {Refused()}},
  };
}
// clang-format on

}  // namespace nuvhost::testing
