#include "procedure/ar_fit/ar_row_names.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "design/name_hash.h"
#include "procedure/kestrel_fit/kestrel_ols.h"

namespace kestrel {

namespace {

// Texts and the name buffers over them; the buffers point into the texts,
// so the record is built once and never copied.
struct OwnedNames {
  std::vector<std::string> texts;
  std::vector<NameBuffer> buffers;
  void Seal() {
    for (std::string& text : texts) {
      const auto length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
      buffers.push_back(NameBuffer{length, length, text.data()});
    }
  }
  std::int32_t Longest() const {
    std::size_t longest = 0;
    for (const std::string& text : texts) longest = std::max(longest, text.size());
    return static_cast<std::int32_t>(longest);
  }
};

// One name per parameter position, as the covariance matrices label them:
// the design columns (the response, last, left out), then "AR<lag>".
std::vector<std::string> PositionNames(std::span<const std::string> design_names,
                                       std::span<const std::int32_t> lags) {
  const std::size_t regressors = design_names.empty() ? 0 : design_names.size() - 1;
  std::vector<std::string> texts(design_names.begin(),
                                 design_names.begin() + static_cast<std::ptrdiff_t>(regressors));
  for (std::int32_t lag : lags) texts.push_back("AR" + std::to_string(lag));
  return texts;
}

}  // namespace

ArRowNamer KestrelArRowNamer(const KestrelOlsColumns& columns) {
  // The rows live in the namer, which outlives the table it names.
  struct Rows {
    OwnedNames names;
    std::vector<RegressorRowInput> regressors;
    std::vector<ClassColumnInput> classes;
  };
  auto rows = std::make_shared<Rows>();
  return [&columns, rows](ParameterEstimatesInput& input) {
    OwnedNames& names = rows->names;
    std::vector<RegressorRowInput>& regressors = rows->regressors;
    std::vector<ClassColumnInput>& classes = rows->classes;
    names = OwnedNames{};
    names.texts = PositionNames(columns.design_names, input.ar_lags);
    names.Seal();
    const std::int32_t longest = columns.RegressorRows(regressors);
    columns.ClassColumns(classes);
    input.parameter_names = names.buffers;
    input.longest_regressor_name = longest;
    input.regressors = regressors;
    input.class_columns = classes;
  };
}

ArRowNamer MerlinArRowNamer(std::span<const std::string> column_names) {
  auto owned = std::make_shared<OwnedNames>();
  return [column_names, owned](ParameterEstimatesInput& input) {
    OwnedNames& names = *owned;
    names = OwnedNames{};
    names.texts = PositionNames(column_names, input.ar_lags);
    names.Seal();
    input.parameter_names = names.buffers;
    input.longest_regressor_name = names.Longest();
  };
}

}  // namespace kestrel
