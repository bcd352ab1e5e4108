#pragma once
// The fixture of the tests that resolve EFFECT statements made by hand
// (neither grammar declares the statement) together with a MODEL
// statement, and levelize the design over the fake data set as the
// procedure's driver does.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "design/constructed_build.h"
#include "design/design_context.h"
#include "tests/design/design_fixture.h"
#include "tests/design/effect_statement_records.h"

namespace design_test {

// Data-set number of the response: the fake data set's first variable.
inline constexpr std::int32_t kResponseNumber = 1;

// "group/number:arg,arg" of a reported message.
inline std::string Render(const kestrel::ReportedMessage& message) {
  std::string text = std::to_string(message.group) + "/" + std::to_string(message.number) + ":";
  for (std::size_t i = 0; i < message.argument_count; ++i) {
    if (i > 0) text += ",";
    const kestrel::MessageArgument& a = message.arguments[i];
    if (const auto* n = std::get_if<int>(&a)) {
      text += std::to_string(*n);
    } else if (const auto* t = std::get_if<kestrel::MessageText>(&a)) {
      text += std::string(t->text, static_cast<std::size_t>(t->length));
    } else {
      text += std::to_string(std::get<double>(a));
    }
  }
  return text;
}

// A step of EFFECT statements and one MODEL statement over the fake data
// set: the test's SetUp fills `data` (its first variable the response) and
// `class_names`, the CLASS statement's variables.
class EffectStatementTest : public design_test::DesignTest {
 protected:
  void TearDown() override {
    kestrel::ReleaseConstructedEffects(&design);
    if (pool != nullptr) kestrel::HostPoolDestroy(pool);
    DesignTest::TearDown();
  }

  // Levelizes the resolved design over the fixture's rows, as the
  // procedure's driver does (zlev), with y as the response.
  int Levelize() {
    design.flags_b |= kestrel::design_flag_b::kLevelizeEveryRow;
    design.column_naming_mode = 2;
    design.flags_a |= kestrel::design_flag_a::kRawContinuous;
    pool = kestrel::HostPoolCreate(0, 1024, 4102);
    source.data_set = design_test::Data();
    source.pool = pool;
    response.variable = data.Attributes(kResponseNumber);
    context.data_source = &source;
    context.design = &design;
    context.response_count = 1;
    context.responses = &response;
    context.start_rows = &design_test::StartFakeRows;
    context.next_row = &design_test::NextFakeRow;
    context.fetch = &design_test::FetchFakeRow;
    context.found_while_reading = [this](const kestrel::Findings& found) {
      for (const kestrel::Finding& finding : found.Items()) messages.push_back(Render(finding.AsReported()));
    };
    kestrel::Findings findings;
    const int levelized = kestrel::zlev(&context, findings);
    for (const kestrel::Finding& finding : findings.Items()) messages.push_back(Render(finding.AsReported()));
    return levelized;
  }

  // Resolves a MODEL statement with `effects` in a step whose statements
  // are the PROC statement, the EFFECT statements and the MODEL statement.
  int Resolve(const std::vector<EffectStatement*>& statements, const std::string& effects,
              int name_limit = 32) {
    step.Begin(class_names);
    nuv::ParsedStatement** link = &step.proc.next;
    for (EffectStatement* s : statements) {
      *link = &s->record;
      link = &s->record.next;
    }
    *link = &step.model;
    step.Parse(effects);
    for (const kestrel::Finding& finding : step.parse_findings.Items()) {
      messages.push_back(Render(finding.AsReported()));
    }
    design.width_rule = -1;
    kestrel::Findings findings;
    const int resolved = kestrel::ResolveModelEffects(&design, design_test::Data(), &step.proc, 1, 2,
                                                      &step.model, 3, 0, 0, name_limit, findings);
    for (const kestrel::Finding& finding : findings.Items()) messages.push_back(Render(finding.AsReported()));
    return resolved;
  }

  const kestrel::ConstructedEffect& Record(int r) const { return design.constructed_effects[r]; }
  std::vector<std::string> RecordNames() const {
    std::vector<std::string> names;
    for (int r = 0; r < design.constructed_count; ++r) names.push_back(Record(r).name);
    return names;
  }
  std::vector<std::string> EffectNames() const {
    std::vector<std::string> names;
    for (int e = 0; e < design.effect_count; ++e) names.emplace_back(design.effects[e].name);
    return names;
  }

  design_test::Step step;
  kestrel::DesignDescription design{};
  std::vector<std::string> class_names;
  std::vector<std::string> messages;
  nuv::HostPool* pool = nullptr;
  kestrel::ModelDataSource source{};
  kestrel::ResponseRecord response{};
  kestrel::DesignContext context{};
};

}  // namespace design_test
