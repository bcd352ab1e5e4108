/*
 * Records, row by row, which formatted text each CLASS value had, and later turns those notes into
 * level indexes. The calls run Begin, then for each row one NoteNode or NoteUnlevelled per
 * variable and an EndRow, then Finish, and after the level sort ResolveLevels. The trail may be
 * abandoned midway; recording_ is then false and later notes do nothing, so the caller need not
 * stop calling. The entries form one flat array of width_ values per row.
 */
#include "design/level_row_trail.h"

#include <algorithm>
#include <cstring>

#include "design/levelize_pass.h"
#include "module/host/debug_assert.h"

namespace kestrel {

void LevelRowTrail::Begin(const DesignDescription& design) {
  Abandon();
  width_ = static_cast<std::size_t>(std::max(design.class_count, 0));
  if (width_ == 0 || row_limit_ <= 0) return;
  node_texts_.resize(width_);
  unlevelled_texts_.resize(width_);
  for (std::size_t i = 0; i < width_; ++i) {
    const auto width = static_cast<std::size_t>(std::max(design.classes[i].formatted_width, 0));
    node_texts_[i].width = width;
    unlevelled_texts_[i].width = width;
  }
  row_.assign(width_, 0);
  recording_ = true;
}

void LevelRowTrail::Abandon() {
  recording_ = false;
  complete_ = false;
  resolved_ = false;
  rows_ = 0;
  entries_ = {};
  row_ = {};
  node_texts_ = {};
  unlevelled_texts_ = {};
}

// Ordinals must arrive without gaps: with 3 texts known, 0 to 2 repeat a text, 3 appends its key,
// and anything else abandons the trail.
void LevelRowTrail::NoteNode(int i, std::int64_t ordinal, const char* key) {
  if (!recording_) return;
  KESTREL_ASSERT(i >= 0 && static_cast<std::size_t>(i) < width_);
  TextList& list = node_texts_[static_cast<std::size_t>(i)];
  const auto known = static_cast<std::int64_t>(list.Count());
  if (ordinal == known && list.width > 0) {
    list.texts.insert(list.texts.end(), key, key + list.width);
  } else if (ordinal < 0 || ordinal > known || list.width == 0) {
    // A tree that held nodes before this pass began: their texts are not
    // known here.
    Abandon();
    return;
  }
  row_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(ordinal);
}

void LevelRowTrail::NoteUnlevelled(int i, const char* text) {
  if (!recording_) return;
  KESTREL_ASSERT(i >= 0 && static_cast<std::size_t>(i) < width_);
  TextList& list = unlevelled_texts_[static_cast<std::size_t>(i)];
  std::size_t k = 0;
  const std::size_t count = list.Count();
  while (k < count && std::memcmp(list.Text(k), text, list.width) != 0) ++k;
  if (k == count) {
    if (count >= kLargestUnlevelledCount) {
      Abandon();
      return;
    }
    list.texts.insert(list.texts.end(), text, text + list.width);
  }
  // Negative codes keep these apart from node ordinals: k = 0 is stored as -1, k = 2 as -3.
  row_[static_cast<std::size_t>(i)] = -1 - static_cast<std::int32_t>(k);
}

void LevelRowTrail::EndRow() {
  if (!recording_) return;
  if (rows_ >= row_limit_) {
    Abandon();
    return;
  }
  // row_ is not cleared between rows, so each variable must be noted again before the next EndRow.
  entries_.insert(entries_.end(), row_.begin(), row_.end());
  ++rows_;
}

void LevelRowTrail::Finish() {
  if (recording_) complete_ = true;
  recording_ = false;
}

bool LevelRowTrail::ResolveLevels(const DesignDescription& design) {
  if (resolved_) return true;
  if (!complete_ || design.class_count != static_cast<std::int32_t>(width_)) return false;
  std::vector<char> text;
  const auto resolve = [&](const DesignVariable& record, const TextList& list) {
    std::vector<std::int32_t> levels(list.Count());
    text.assign(list.width + 1, ' ');
    for (std::size_t k = 0; k < levels.size(); ++k) {
      std::memcpy(text.data(), list.Text(k), list.width);
      levels[k] = ClassLevelIndex(record, text.data());
    }
    return levels;
  };
  std::vector<std::vector<std::int32_t>> node_levels(width_);
  std::vector<std::vector<std::int32_t>> unlevelled_levels(width_);
  for (std::size_t i = 0; i < width_; ++i) {
    const DesignVariable& record = design.classes[i];
    // Checked before entries_ is touched, so a refusal leaves the notes intact.
    if (static_cast<std::size_t>(std::max(record.formatted_width, 0)) != node_texts_[i].width) return false;
    node_levels[i] = resolve(record, node_texts_[i]);
    unlevelled_levels[i] = resolve(record, unlevelled_texts_[i]);
  }
  for (std::size_t row = 0; row < entries_.size(); row += width_) {
    for (std::size_t i = 0; i < width_; ++i) {
      // The level replaces its code in place, so -3 becomes the level of unlevelled text 2.
      // resolved_ keeps a second call from decoding levels as if they were codes.
      std::int32_t& entry = entries_[row + i];
      entry = entry >= 0 ? node_levels[i][static_cast<std::size_t>(entry)]
                         : unlevelled_levels[i][static_cast<std::size_t>(-1 - entry)];
    }
  }
  resolved_ = true;
  return true;
}

}  // namespace kestrel
