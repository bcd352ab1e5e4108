/*
 * Turns raw values into typed cells and takes in a step's finished items, which go either to the
 * report streams or to the list in memory.
 */
#include "host/output/output_document.h"

#include "host/datasets/missing_value_text.h"

namespace nuvhost {

OutputCell OutputCell::FromDouble(double value) {
  OutputCell cell;
  // Missing values are sorted out first: their tag is kept and number stays 0, so check kind
  // before reading number.
  if (nuv::IsMissing(value)) {
    cell.kind = CellKind::Missing;
    cell.missing_tag = nuv::MissingTag(value);
  } else {
    cell.kind = CellKind::Number;
    cell.number = value;
  }
  return cell;
}

OutputCell OutputCell::FromInteger(std::int64_t value) {
  OutputCell cell;
  cell.kind = CellKind::Integer;
  cell.integer = value;
  return cell;
}

// Only blanks at the end go: " ab  " becomes " ab", and an all-blank text becomes an empty cell of
// kind Text, not Empty.
OutputCell OutputCell::FromText(std::string value) {
  OutputCell cell;
  cell.kind = CellKind::Text;
  while (!value.empty() && value.back() == ' ') value.pop_back();
  cell.text = std::move(value);
  return cell;
}

bool OutputCell::IsOrdinaryMissing() const {
  return kind == CellKind::Missing && MissingCodeOfTag(missing_tag) == nuv::kOrdinaryMissingCode;
}

void OutputDocument::Add(OutputItem item) {
  // Streams take precedence; with neither streams nor keep_items_, the item is dropped.
  if (streams_) {
    streams_->Take(item, spilled_);
    return;
  }
  if (keep_items_) items_.push_back(std::move(item));
}

const char* OutputKindName(OutputKind kind) {
  switch (kind) {
    case OutputKind::Table:
      return "table";
    case OutputKind::Factoid:
      return "factoid";
    case OutputKind::Matrix:
      return "matrix";
    case OutputKind::Equation:
      return "equation";
    case OutputKind::Note:
      return "note";
    case OutputKind::Graph:
      return "graph";
    case OutputKind::GraphData:
      return "graphdata";
    case OutputKind::Title:
      return "title";
  }
  // Reached only by a value outside the enumeration.
  return "table";
}

}  // namespace nuvhost
