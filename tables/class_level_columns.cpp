/*
 * Shows the CLASS levels of a table row through cells that this object owns. DefineColumns sizes
 * the cells and hands their addresses to the table; for each row Fill then overwrites them in
 * place before the caller writes the row. Both storage vectors are indexed by column position, and
 * a column uses only the one that matches its type. Nothing may resize the storage while the table
 * is being written, since the bound addresses would then dangle.
 */
#include "tables/class_level_columns.h"

#include <algorithm>
#include <string_view>

#include "interface/missing_values.h"
#include "module/host/output.h"
#include "tables/input_variable_label.h"

namespace kestrel {

namespace {

// The template's column that shows a level.
constexpr const char* kLevelTemplateColumn = "Level";
// Covers the numeric branch of DefineColumns when the variable has no format, which sets all
// seven; with a format the decimals are left out and six are used. Raise this when adding an
// attribute there, as the array is filled without a bounds check.
constexpr std::size_t kMostNumericAttributes = 7;

}  // namespace

void ClassLevelCells::DefineColumns(DataTableWriter& table, std::span<const ClassColumnInput> columns) {
  const std::size_t count = columns.size();
  // Both vectors get their full size before the loop takes any cell address; growing them column
  // by column could move cells that are already bound.
  numbers_.assign(count, kNoClassLevel);
  texts_.assign(count, {});
  for (std::size_t k = 0; k < count; ++k) {
    const ClassColumnInput& column = columns[k];
    void* name = HostOutputText(column.name.data(), static_cast<std::int64_t>(column.name.size()));
    if (column.IsNumeric()) {
      // A formatted variable is shown by its format; an unformatted one by
      // the host's automatic format.
      nuv::OutputAttribute numeric[kMostNumericAttributes];
      std::size_t used = 0;
      numeric[used++] = IntAttribute(table_key::kColumnType, column_type::kDouble);
      numeric[used++] = TextValueAttribute(nuv::key::kName, name);
      numeric[used++] = TextValueAttribute(nuv::key::kLabel, name);
      numeric[used++] = PointerAttribute(table_key::kVariableRecord, value_type::kLabelArray,
                                         column.variable);
      numeric[used++] = TextValueAttribute(nuv::key::kTemplatePath, HostOutputText(kLevelTemplateColumn));
      if (!column.HasFormat()) numeric[used++] = IntAttribute(nuv::key::kDecimals, kAutomaticDecimalsLong);
      numeric[used++] = PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &numbers_[k]);
      table.Column(std::span(numeric, used));
      continue;
    }
    // Starts at 1 so that a variable with no levels, or only blank ones, still gets a cell. Levels
    // "A" and "Low " give 3, as trailing blanks do not count.
    std::int32_t length = 1;
    for (const std::string_view text : column.level_texts) {
      length = std::max(length, static_cast<std::int32_t>(TrimBlanks(text).size()));
    }
    texts_[k].assign(static_cast<std::size_t>(length), ' ');
    // The width setting is independent of the cell length: an unformatted variable named Region
    // gets 6 even when its longest level has 3 characters.
    const std::int32_t width_setting = column.HasFormat() ? column.variable->format_width
                                                          : static_cast<std::int32_t>(column.name.size());
    nuv::OutputAttribute character[] = {
        IntAttribute(table_key::kColumnType, column_type::kCharacter),
        TextValueAttribute(nuv::key::kName, name),
        TextValueAttribute(nuv::key::kLabel, name),
        PointerAttribute(table_key::kVariableRecord, value_type::kLabelArray, column.variable),
        TextValueAttribute(nuv::key::kTemplatePath, HostOutputText(kLevelTemplateColumn)),
        IntAttribute(table_key::kTextLength, length),
        TextAttribute(table_key::kSettingName, "width"),
        IntValueAttribute(table_key::kEntryValue, width_setting),
        PointerAttribute(nuv::key::kValue, value_type::kCellAddress, texts_[k].data())};
    table.Column(character);
  }
}

void ClassLevelCells::Clear() {
  // Filling in place keeps every cell at its bound address and every text at its length.
  std::fill(numbers_.begin(), numbers_.end(), kNoClassLevel);
  for (std::vector<char>& text : texts_) std::fill(text.begin(), text.end(), ' ');
}

void ClassLevelCells::Fill(std::span<const ClassColumnInput> columns, std::span<const std::int32_t> levels) {
  Clear();
  // Columns beyond the end of `levels` keep the cleared value, so a short list is allowed.
  const std::size_t count = std::min({levels.size(), columns.size(), numbers_.size()});
  for (std::size_t k = 0; k < count; ++k) {
    // Tested before the cast, because -1 would turn into a huge unsigned index.
    if (levels[k] < 0) continue;
    const auto level = static_cast<std::size_t>(levels[k]);
    const ClassColumnInput& column = columns[k];
    if (column.IsNumeric()) {
      // An index past the known levels leaves the cell cleared, as for a regressor without a
      // level.
      if (level < column.level_numbers.size()) numbers_[k] = column.level_numbers[level];
    } else if (level < column.level_texts.size()) {
      std::vector<char>& cell = texts_[k];
      FillTextCell(cell.data(), static_cast<std::int32_t>(cell.size()),
                   TrimBlanks(column.level_texts[level]));
    }
  }
}

}  // namespace kestrel
