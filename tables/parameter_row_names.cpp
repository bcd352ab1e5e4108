#include "tables/parameter_row_names.h"

#include <string_view>

namespace kestrel {

namespace {

std::string_view BaseName(int code) {
  switch (code) {
    case 0:
      return "ARCH";
    case 1:
      return "GARCH";
    case variance_code::kDelta:
      return "DELTA";
    case variance_code::kTdfi:
      return "TDFI";
    case variance_code::kStartup:
      return "STARTUP";
    case 10:
      return "EARCH";
    case 11:
      return "EGARCH";
    case 12:
      return "THETA";
    case variance_code::kPreE2:
      return "PRE_E2";
    case variance_code::kPreHt:
      return "PRE_HT";
    case 30:
      return "QARCHA";
    case 31:
      return "QGARCH";
    case 33:
      return "QARCHB";
    case 40:
      return "TARCHA";
    case 41:
      return "TGARCH";
    case 43:
      return "TARCHB";
    case 50:
      return "PARCHA";
    case 51:
      return "PGARCH";
    case 52:
      return "LAMBDA";
    case 53:
      return "PARCHB";
    default:
      return "";
  }
}

bool IsUnnumbered(int code) {
  return code == variance_code::kDelta || code == variance_code::kTdfi || code == variance_code::kStartup ||
         code == 12 || code == variance_code::kPreE2 || code == variance_code::kPreHt || code == 52;
}

constexpr int kGarchOffset = 1;
constexpr int kShapeOffset = 2;  // THETA or LAMBDA
constexpr int kSecondArchOffset = 3;

}  // namespace

int VarianceBaseCode(GarchType type) {
  switch (type) {
    case GarchType::Power:
      return 50;
    case GarchType::Threshold:
      return 40;
    case GarchType::Quadratic:
      return 30;
    case GarchType::Exponential:
      return 10;
    default:
      return 0;
  }
}

std::string VarianceRowName(int code, int index) {
  std::string name(BaseName(code));
  if (!IsUnnumbered(code)) name += std::to_string(index);
  return name;
}

std::vector<FurtherRow> FurtherRowNames(std::span<const std::int32_t> ar_lags,
                                        const VarianceModelInput& variance, bool dist_t,
                                        const HeteroInput& hetero) {
  std::vector<FurtherRow> rows;
  for (const std::int32_t lag : ar_lags) rows.push_back({"AR" + std::to_string(lag)});
  const int base = VarianceBaseCode(variance.type);
  if (variance.present) {
    if (!variance.no_constant) rows.push_back({VarianceRowName(base, 0)});
    for (const std::int32_t lag : variance.arch_lags) rows.push_back({VarianceRowName(base, lag)});
    const bool second_arch_set = variance.type == GarchType::Quadratic ||
                                 variance.type == GarchType::Threshold || variance.type == GarchType::Power;
    if (second_arch_set) {
      for (const std::int32_t lag : variance.arch_lags) {
        rows.push_back({VarianceRowName(base + kSecondArchOffset, lag)});
      }
    }
    for (const std::int32_t lag : variance.garch_lags)
      rows.push_back({VarianceRowName(base + kGarchOffset, lag)});
    if (variance.type == GarchType::Exponential || variance.type == GarchType::Power) {
      rows.push_back({VarianceRowName(base + kShapeOffset, 0)});
    }
    if (variance.arch_in_mean) rows.push_back({VarianceRowName(variance_code::kDelta, 0)});
  }
  if (dist_t) rows.push_back({VarianceRowName(variance_code::kTdfi, 0)});
  if (variance.present && variance.startup_estimated)
    rows.push_back({VarianceRowName(variance_code::kStartup, 0)});

  const std::int32_t limit = hetero.variable_count > 0 ? hetero.variable_count : hetero.parameter_count;
  for (std::int32_t counter = variance.present ? 1 : 0; counter < limit; ++counter) {
    std::string name = "HET" + std::to_string(counter);
    if (hetero.design_has_effects && static_cast<std::size_t>(counter) < hetero.variable_marks.size()) {
      const ParameterMark mark = hetero.variable_marks[static_cast<std::size_t>(counter)];
      if (mark == ParameterMark::Absent) continue;
      rows.push_back({std::move(name), mark == ParameterMark::Present});
    } else {
      rows.push_back({std::move(name)});
    }
  }
  return rows;
}

}  // namespace kestrel
