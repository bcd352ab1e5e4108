// The records of a fit own what they hold: a GARCH record's variance
// settings read its own lag lists and HETERO replacement values after the
// lists it was made from are gone, after it is copied and after it is
// moved; the AR part of each kind of fit is read from its record; the
// likelihood part (what OUTEST and OUTPUT read of a GARCH or HETERO fit)
// travels with its record and is found only for the model that made it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "procedure/run_state/by_group_part.h"

namespace {

using kestrel::ArErrorsFitRecord;
using kestrel::FittedArCoefficients;
using kestrel::FittedArLags;
using kestrel::FittedModel;
using kestrel::GarchFitRecord;
using kestrel::HeteroFitRecord;
using kestrel::LikelihoodEstimates;

LikelihoodEstimates SomeLikelihood() {
  LikelihoodEstimates likelihood;
  likelihood.covariance = {0.04, 0.01, 0.09};
  likelihood.covariance_status = "11";
  likelihood.mse = 1.25;
  likelihood.score_rows.values = {0.1, -0.2, 1.0, -0.1, 0.2, 1.0};
  likelihood.score_rows.width = 3;
  return likelihood;
}

// A GARCH(1,1) with AR(2) errors and one HETERO value; the parameter
// vector is b (2), phi (2), omega, alpha, beta, eta.
std::optional<GarchFitRecord> RecordFromListsThatDie() {
  auto arch = std::make_unique<std::vector<std::int32_t>>(std::vector<std::int32_t>{1});
  auto garch = std::make_unique<std::vector<std::int32_t>>(std::vector<std::int32_t>{1});
  auto ar = std::make_unique<std::vector<std::int32_t>>(std::vector<std::int32_t>{1, 4});
  auto replacements = std::make_unique<std::vector<double>>(std::vector<double>{2.5});
  kestrel::variance::VarianceModelSettings settings;
  settings.arch_lags = *arch;
  settings.garch_lags = *garch;
  settings.ar_lags = *ar;
  settings.hetero_replacements = *replacements;
  settings.regression_count = 2;
  settings.hetero_count = 1;
  const std::vector<double> estimates = {0.5, 0.25, -0.3, 0.1, 0.2, 0.15, 0.7, 0.05};
  std::optional<GarchFitRecord> record(std::in_place, estimates, settings,
                                       kestrel::InterceptPlace::kEstimated);
  // Overwrite, then free, the lists the settings were made with.
  std::fill(arch->begin(), arch->end(), -1);
  std::fill(ar->begin(), ar->end(), -1);
  std::fill(replacements->begin(), replacements->end(), -1.0);
  return record;
}

void ExpectOwnSettings(const GarchFitRecord& record) {
  const kestrel::variance::VarianceModelSettings& s = record.settings();
  ASSERT_EQ(s.arch_lags.size(), 1U);
  EXPECT_EQ(s.arch_lags[0], 1);
  ASSERT_EQ(s.garch_lags.size(), 1U);
  EXPECT_EQ(s.garch_lags[0], 1);
  ASSERT_EQ(s.ar_lags.size(), 2U);
  EXPECT_EQ(s.ar_lags[0], 1);
  EXPECT_EQ(s.ar_lags[1], 4);
  ASSERT_EQ(s.hetero_replacements.size(), 1U);
  EXPECT_EQ(s.hetero_replacements[0], 2.5);
  ASSERT_EQ(record.ar_coefficients().size(), 2U);
  EXPECT_EQ(record.ar_coefficients()[0], -0.3);
  EXPECT_EQ(record.ar_coefficients()[1], 0.1);
}

TEST(GarchFitRecord, SettingsReadTheRecordsOwnListsAfterTheirSourceDies) {
  const std::optional<GarchFitRecord> record = RecordFromListsThatDie();
  ASSERT_TRUE(record.has_value());
  ExpectOwnSettings(*record);
}

TEST(GarchFitRecord, ACopyAndAMoveKeepTheirOwnLists) {
  std::optional<GarchFitRecord> original = RecordFromListsThatDie();
  ASSERT_TRUE(original.has_value());
  const GarchFitRecord copy = *original;
  GarchFitRecord assigned = copy;
  assigned = *original;
  // The copies read their own lists, not the original's, once it is gone.
  const GarchFitRecord moved = std::move(*original);
  original.reset();
  ExpectOwnSettings(copy);
  ExpectOwnSettings(assigned);
  ExpectOwnSettings(moved);
  EXPECT_NE(copy.settings().ar_lags.data(), moved.settings().ar_lags.data());
}

std::vector<double> Values(std::span<const double> values) { return {values.begin(), values.end()}; }

// The regression coefficients in the layout every fit's readers share (the
// intercept position first, 0 when it is held out of the fit) are a view of
// the one vector the record keeps, which the likelihood's own view (no
// intercept place under NOINT) shares: the estimates are kept once.
TEST(GarchFitRecord, TheRegressionIsAViewOfTheKeptParameters) {
  struct Case {
    const char* name;
    kestrel::InterceptPlace intercept;
    std::int32_t regression_count;
    std::vector<double> regression;
    std::ptrdiff_t parameters_after;  // where the likelihood's vector starts in the regression's view
  };
  const std::vector<Case> cases = {
      {"intercept estimated", kestrel::InterceptPlace::kEstimated, 2, {0.5, 0.25}, 0},
      {"intercept held out (NOINT)", kestrel::InterceptPlace::kHeldOut, 2, {0.0, 0.5, 0.25}, 1},
      {"no regressors, intercept held out", kestrel::InterceptPlace::kHeldOut, 0, {0.0}, 1},
      {"more regressors than the vector holds",
       kestrel::InterceptPlace::kEstimated,
       9,
       {0.5, 0.25, -0.3, 0.1, 0.2},
       0},
  };
  const std::vector<double> estimates = {0.5, 0.25, -0.3, 0.1, 0.2};
  for (const Case& c : cases) {
    kestrel::variance::VarianceModelSettings settings;
    settings.regression_count = c.regression_count;
    const GarchFitRecord record(estimates, settings, c.intercept);
    EXPECT_EQ(Values(record.parameters()), estimates) << c.name;
    EXPECT_EQ(Values(record.regression()), c.regression) << c.name;
    EXPECT_EQ(record.regression().data() + c.parameters_after, record.parameters().data()) << c.name;
    // A copy and a move view their own storage.
    const GarchFitRecord copy = record;
    EXPECT_EQ(Values(copy.regression()), c.regression) << c.name;
    EXPECT_EQ(copy.regression().data() + c.parameters_after, copy.parameters().data()) << c.name;
    EXPECT_NE(copy.regression().data(), record.regression().data()) << c.name;
    GarchFitRecord source = record;
    const GarchFitRecord moved = std::move(source);
    EXPECT_EQ(Values(moved.parameters()), estimates) << c.name;
    EXPECT_EQ(moved.regression().data() + c.parameters_after, moved.parameters().data()) << c.name;
  }
}

// Every kind of fit keeps its regression coefficients in its own record, and
// the kept fit's regression is a view of them (the GARCH record's the view
// of its parameters), also in a copy of the kept fit.
TEST(FittedModel, TheRegressionIsAViewOfTheRecordOfItsKind) {
  FittedModel fitted;
  EXPECT_TRUE(fitted.regression().empty());
  fitted.fit = kestrel::LeastSquaresFitRecord{{1.0, 2.0}};
  EXPECT_EQ(Values(fitted.regression()), (std::vector<double>{1.0, 2.0}));
  ArErrorsFitRecord ar{{1}, {0.4}};
  ar.regression = {3.0, 4.0};
  fitted.fit = ar;
  EXPECT_EQ(Values(fitted.regression()), (std::vector<double>{3.0, 4.0}));
  fitted.fit = HeteroFitRecord(std::vector<double>{1.5, 0.8}, 1, kestrel::InterceptPlace::kHeldOut);
  EXPECT_EQ(Values(fitted.regression()), (std::vector<double>{0.0, 1.5}));
  const FittedModel hetero_copy = fitted;
  for (const FittedModel* kept : {static_cast<const FittedModel*>(&fitted), &hetero_copy}) {
    const HeteroFitRecord* hetero = kestrel::FitRecordOf<HeteroFitRecord>(*kept);
    ASSERT_NE(hetero, nullptr);
    EXPECT_EQ(Values(kept->regression()), (std::vector<double>{0.0, 1.5}));
    EXPECT_EQ(kept->regression().data() + 1, hetero->parameters().data());
  }
  kestrel::variance::VarianceModelSettings settings;
  settings.regression_count = 1;
  fitted.fit = GarchFitRecord(std::vector<double>{0.5, 0.1, 0.8}, settings,
                              kestrel::InterceptPlace::kHeldOut);
  const FittedModel copy = fitted;
  for (const FittedModel* kept : {static_cast<const FittedModel*>(&fitted), &copy}) {
    const GarchFitRecord* garch = kestrel::FitRecordOf<GarchFitRecord>(*kept);
    ASSERT_NE(garch, nullptr);
    EXPECT_EQ(Values(kept->regression()), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(kept->regression().data() + 1, garch->parameters().data());
  }
}

TEST(FittedModel, TheArPartIsReadFromTheRecordOfItsKind) {
  FittedModel fitted;
  EXPECT_TRUE(FittedArLags(fitted).empty());
  EXPECT_TRUE(FittedArCoefficients(fitted).empty());
  fitted.fit = ArErrorsFitRecord{{1, 2}, {0.4, -0.2}};
  ASSERT_EQ(FittedArLags(fitted).size(), 2U);
  EXPECT_EQ(FittedArLags(fitted)[1], 2);
  EXPECT_EQ(FittedArCoefficients(fitted)[0], 0.4);
  fitted.fit = *RecordFromListsThatDie();
  // A kept model copied about (as the fit report's scope does) keeps them.
  const FittedModel copy = fitted;
  fitted.fit = kestrel::LeastSquaresFitRecord{};
  ASSERT_EQ(FittedArLags(copy).size(), 2U);
  EXPECT_EQ(FittedArLags(copy)[1], 4);
  EXPECT_EQ(FittedArCoefficients(copy)[1], 0.1);
  EXPECT_EQ(kestrel::GarchHeteroCount(copy), 1);
  EXPECT_EQ(kestrel::GarchHeteroCount(fitted), 0);
}

TEST(GarchFitRecord, ItsLikelihoodPartTravelsWithACopyAndAMove) {
  const std::vector<double> estimates = {0.5, 0.25};
  const kestrel::variance::VarianceModelSettings settings;
  GarchFitRecord original(estimates, settings, kestrel::InterceptPlace::kEstimated, SomeLikelihood());
  const GarchFitRecord copy = original;
  const GarchFitRecord moved = std::move(original);
  for (const GarchFitRecord* record : {&copy, &moved}) {
    EXPECT_EQ(record->likelihood().covariance, SomeLikelihood().covariance);
    EXPECT_EQ(record->likelihood().score_rows.values, SomeLikelihood().score_rows.values);
    EXPECT_EQ(record->likelihood().score_rows.width, 3);
    EXPECT_EQ(record->likelihood().mse, 1.25);
  }
}

TEST(HeteroFitRecord, TheHeteroParametersFollowTheRegressionEstimates) {
  struct Case {
    const char* name;
    std::int32_t regression_count;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"after two regression estimates", 2, {0.8, 0.3}},
      {"without regression estimates", 0, {1.5, -0.5, 0.8, 0.3}},
      {"with more regression estimates than the vector holds", 9, {}},
  };
  for (const Case& c : cases) {
    const HeteroFitRecord record(std::vector<double>{1.5, -0.5, 0.8, 0.3}, c.regression_count,
                                 kestrel::InterceptPlace::kEstimated);
    const std::span<const double> parameters = record.hetero_parameters();
    EXPECT_EQ(std::vector<double>(parameters.begin(), parameters.end()), c.expected) << c.name;
  }
}

// The HETERO record keeps its estimates once too: the regression
// coefficients (intercept position first, 0 when it is held out) and the
// scale with the HETERO coefficients are views of the one vector, which the
// likelihood's own view (no intercept place under NOINT) shares, in the
// record, in a copy and after a move; the likelihood part travels along.
TEST(HeteroFitRecord, TheRegressionIsAViewOfTheKeptParameters) {
  struct Case {
    const char* name;
    kestrel::InterceptPlace intercept;
    std::int32_t regression_count;
    std::vector<double> regression;
    std::vector<double> hetero;
    std::ptrdiff_t parameters_after;  // where the likelihood's vector starts in the regression's view
  };
  const std::vector<Case> cases = {
      {"intercept estimated", kestrel::InterceptPlace::kEstimated, 2, {0.5, 0.25}, {1.5, 0.8, 0.3}, 0},
      {"intercept held out (NOINT)",
       kestrel::InterceptPlace::kHeldOut,
       2,
       {0.0, 0.5, 0.25},
       {1.5, 0.8, 0.3},
       1},
      {"no regressors, intercept held out",
       kestrel::InterceptPlace::kHeldOut,
       0,
       {0.0},
       {0.5, 0.25, 1.5, 0.8, 0.3},
       1},
      {"more regressors than the vector holds",
       kestrel::InterceptPlace::kEstimated,
       9,
       {0.5, 0.25, 1.5, 0.8, 0.3},
       {},
       0},
  };
  const std::vector<double> estimates = {0.5, 0.25, 1.5, 0.8, 0.3};
  for (const Case& c : cases) {
    const HeteroFitRecord record(estimates, c.regression_count, c.intercept, SomeLikelihood());
    EXPECT_EQ(Values(record.parameters()), estimates) << c.name;
    EXPECT_EQ(Values(record.regression()), c.regression) << c.name;
    EXPECT_EQ(Values(record.hetero_parameters()), c.hetero) << c.name;
    EXPECT_EQ(record.regression().data() + c.parameters_after, record.parameters().data()) << c.name;
    EXPECT_EQ(record.hetero_parameters().data() + record.hetero_parameters().size(),
              record.parameters().data() + record.parameters().size())
        << c.name;
    // A copy and a move view their own storage.
    const HeteroFitRecord copy = record;
    EXPECT_EQ(Values(copy.regression()), c.regression) << c.name;
    EXPECT_EQ(Values(copy.hetero_parameters()), c.hetero) << c.name;
    EXPECT_EQ(copy.regression().data() + c.parameters_after, copy.parameters().data()) << c.name;
    EXPECT_NE(copy.regression().data(), record.regression().data()) << c.name;
    HeteroFitRecord source = record;
    const HeteroFitRecord moved = std::move(source);
    EXPECT_EQ(Values(moved.parameters()), estimates) << c.name;
    EXPECT_EQ(Values(moved.regression()), c.regression) << c.name;
    EXPECT_EQ(moved.regression().data() + c.parameters_after, moved.parameters().data()) << c.name;
    EXPECT_EQ(moved.likelihood().covariance, SomeLikelihood().covariance) << c.name;
    EXPECT_EQ(moved.likelihood().mse, 1.25) << c.name;
  }
}

TEST(FittedModel, TheLikelihoodPartIsReadFromALikelihoodRecordOnly) {
  FittedModel fitted;
  EXPECT_TRUE(kestrel::FittedLikelihood(fitted).covariance.empty());
  fitted.fit = HeteroFitRecord(std::vector<double>{1.5, 0.8}, 1, kestrel::InterceptPlace::kEstimated,
                               SomeLikelihood());
  EXPECT_EQ(kestrel::FittedLikelihood(fitted).mse, 1.25);
  fitted.fit = GarchFitRecord(std::vector<double>{0.5}, kestrel::variance::VarianceModelSettings{},
                              kestrel::InterceptPlace::kEstimated, SomeLikelihood());
  EXPECT_EQ(kestrel::FittedLikelihood(fitted).covariance_status, "11");
  fitted.fit = ArErrorsFitRecord{{1}, {0.4}};
  EXPECT_TRUE(kestrel::FittedLikelihood(fitted).covariance_status.empty());
}

TEST(ByGroupRunState, TheCurrentRecordIsThatOfTheCurrentModelInTheCurrentGroup) {
  kestrel::ByGroupRunState run;
  run.by_group_number = 1;
  run.current_model_position = 2;
  run.fitted_model.model_position = 2;
  run.fitted_model.by_group = 1;
  run.fitted_model.fit = HeteroFitRecord(std::vector<double>{1.5, 0.8}, 1,
                                         kestrel::InterceptPlace::kEstimated, SomeLikelihood());
  // Before the fit is complete (not yet `present`) its record is found.
  EXPECT_NE(kestrel::CurrentFitRecord<HeteroFitRecord>(run), nullptr);
  EXPECT_EQ(kestrel::CurrentFitRecord<ArErrorsFitRecord>(run), nullptr);
  run.current_model_position = 3;  // the next MODEL statement
  EXPECT_EQ(kestrel::CurrentFitRecord<HeteroFitRecord>(run), nullptr);
  run.current_model_position = 2;
  run.by_group_number = 2;  // the same model in the next BY group
  EXPECT_EQ(kestrel::CurrentFitRecord<HeteroFitRecord>(run), nullptr);
}

}  // namespace
