#pragma once
// The level pass already formats every CLASS value of every row and finds
// its node in the variable's tree of formatted texts. The combination pass
// that follows reads the same rows in the same order and formats each value
// again, only to look the text up among the sorted levels. The trail keeps,
// for every row the level pass reads, which text each CLASS value had (the
// node's order of first appearance, or one of the few texts a missing value
// gave that entered no tree); once the levels are sorted, each distinct
// text is looked up once (ClassLevelIndex, the combination pass's own
// look-up) and every row's levels follow from the trail.
//
// A row's level is a function of its formatted text alone, and the trail
// names that text exactly (the tree keys on every byte of it), so the
// levels are those the combination pass finds from the formatted values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "design/design_context.h"

namespace kestrel {

class LevelRowTrail {
 public:
  // A trail of at most `row_limit` rows (a longer pass abandons it).
  explicit LevelRowTrail(std::int64_t row_limit) : row_limit_(row_limit) {}
  // Starts the trail afresh for a pass over the rows of the design's CLASS
  // variables (at their formatted widths).
  void Begin(const DesignDescription& design);
  // Gives up the trail and its memory (a pass it cannot follow).
  void Abandon();
  bool Recording() const { return recording_; }

  // The current row's CLASS value `i`: the tree node first met as the
  // `ordinal`-th of its variable, whose key (the formatted width) is `key`.
  void NoteNode(int i, std::int64_t ordinal, const char* key);
  // The current row's CLASS value `i` entered no tree (a missing value the
  // level pass leaves out): its formatted text, of the variable's width.
  void NoteUnlevelled(int i, const char* text);
  // The current row's values are all noted.
  void EndRow();
  // The pass read every row: the trail is whole.
  void Finish();
  bool Complete() const { return complete_; }

  // After the levels are sorted: every distinct text's level, as
  // ClassLevelIndex finds it, and every row's levels from them (done once;
  // false when the trail is not whole or does not fit the design).
  bool ResolveLevels(const DesignDescription& design);
  std::int64_t Rows() const { return rows_; }
  // Row `row`'s levels, one per CLASS variable, after ResolveLevels.
  std::span<const std::int32_t> LevelsOf(std::int64_t row) const {
    return std::span<const std::int32_t>(entries_).subspan(static_cast<std::size_t>(row) * width_, width_);
  }

 private:
  // Texts (the variable's width each) in the order they were first met.
  struct TextList {
    std::size_t width = 0;
    std::vector<char> texts;
    std::size_t Count() const { return width == 0 ? 0 : texts.size() / width; }
    const char* Text(std::size_t k) const { return texts.data() + k * width; }
  };
  // Distinct texts without a node are few (the kinds of missing value); a
  // pass that meets more than this gives the trail up.
  static constexpr std::size_t kLargestUnlevelledCount = 64;

  std::size_t width_ = 0;
  std::int64_t row_limit_ = 0;
  std::int64_t rows_ = 0;
  bool recording_ = false;
  bool complete_ = false;
  bool resolved_ = false;
  // Per row, per variable: the node's ordinal (0 and up), or -1 - k for
  // the k-th unlevelled text; after ResolveLevels, the level.
  std::vector<std::int32_t> entries_;
  std::vector<std::int32_t> row_;  // the current row's entries
  std::vector<TextList> node_texts_;
  std::vector<TextList> unlevelled_texts_;
};

}  // namespace kestrel
