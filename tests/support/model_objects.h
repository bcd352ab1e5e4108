#pragma once
// The objects one model of a step shows, and their comparison with the
// objects of another run of the same model: the same kinds, places, labels,
// cells and entries, numbers equal up to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/output/output_document.h"
#include "tests/support/program_fixture.h"

namespace testing_support {

using nuvhost::OutputCell;
using nuvhost::OutputItem;
using nuvhost::StepRecord;

// Two answers of the same model on the same rows may differ in the last
// bits, never by more.
inline constexpr double kSameModelTolerance = 1e-9;

inline bool SameNumber(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= kSameModelTolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

inline std::string CellText(const OutputCell& cell) {
  std::ostringstream text;
  switch (cell.kind) {
    case nuvhost::CellKind::Empty:
      return "(empty)";
    case nuvhost::CellKind::Integer:
      text << cell.integer;
      return text.str();
    case nuvhost::CellKind::Number:
      return ExactNumber(cell.number);
    case nuvhost::CellKind::Missing:
      text << "missing tag " << static_cast<int>(cell.missing_tag);
      return text.str();
    case nuvhost::CellKind::Text:
      return "'" + cell.text + "'";
  }
  return "?";
}

inline bool SameCell(const OutputCell& a, const OutputCell& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case nuvhost::CellKind::Empty:
      return true;
    case nuvhost::CellKind::Integer:
      return a.integer == b.integer;
    case nuvhost::CellKind::Number:
      return SameNumber(a.number, b.number);
    case nuvhost::CellKind::Missing:
      return a.missing_tag == b.missing_tag;
    case nuvhost::CellKind::Text:
      return a.text == b.text;
  }
  return false;
}

inline std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += "/" + part;
  return text;
}

// The objects of the model whose output group is `group` ("Model2"), in
// the order they were made.
inline std::vector<const OutputItem*> ModelObjects(const StepRecord& step, const std::string& group) {
  std::vector<const OutputItem*> found;
  for (const OutputItem& item : step.output->items()) {
    if (!item.path.empty() && item.path.front() == group) found.push_back(&item);
  }
  return found;
}

// Every object of `got` is the object of `alone` at the same place: the
// same kind, path within the model, labels, cells and entries.
inline void ExpectSameObjects(const std::vector<const OutputItem*>& got,
                              const std::vector<const OutputItem*>& alone) {
  ASSERT_FALSE(alone.empty()) << "the model alone shows nothing";
  ASSERT_EQ(got.size(), alone.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const OutputItem& a = *got[i];
    const OutputItem& b = *alone[i];
    const std::vector<std::string> a_path(a.path.begin() + 1, a.path.end());
    const std::vector<std::string> b_path(b.path.begin() + 1, b.path.end());
    const std::string where = Joined(b_path);
    ASSERT_EQ(Joined(a_path), where);
    EXPECT_EQ(a.kind, b.kind) << where;
    EXPECT_EQ(a.label.text, b.label.text) << where;
    EXPECT_EQ(a.title.text, b.title.text) << where;
    EXPECT_EQ(a.heading.text, b.heading.text) << where;
    ASSERT_EQ(a.rows.size(), b.rows.size()) << where;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
      ASSERT_EQ(a.rows[r].size(), b.rows[r].size()) << where << " row " << r;
      for (std::size_t c = 0; c < a.rows[r].size(); ++c) {
        EXPECT_TRUE(SameCell(a.rows[r][c], b.rows[r][c]))
            << where << " row " << r << " column " << c << ": " << CellText(a.rows[r][c]) << " in the step, "
            << CellText(b.rows[r][c]) << " alone";
      }
    }
    ASSERT_EQ(a.entries.size(), b.entries.size()) << where;
    for (std::size_t e = 0; e < a.entries.size(); ++e) {
      EXPECT_EQ(a.entries[e].label.text, b.entries[e].label.text) << where;
      EXPECT_TRUE(SameCell(a.entries[e].value, b.entries[e].value))
          << where << " " << b.entries[e].label.text << ": " << CellText(a.entries[e].value)
          << " in the step, " << CellText(b.entries[e].value) << " alone";
    }
    ASSERT_EQ(a.variables.size(), b.variables.size()) << where;
    for (std::size_t v = 0; v < a.variables.size(); ++v) {
      EXPECT_EQ(a.variables[v].first, b.variables[v].first) << where;
      EXPECT_TRUE(SameCell(a.variables[v].second, b.variables[v].second))
          << where << " " << a.variables[v].first;
    }
  }
}

}  // namespace testing_support
