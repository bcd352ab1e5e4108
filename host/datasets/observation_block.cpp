#include "host/datasets/observation_block.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#include "host/datasets/parallel_jobs.h"
#include "host/datasets/value_text.h"

namespace nuvhost {

namespace {

// Values held before a block is formatted (8 MiB of numbers), and the bytes
// of quoted character values that end a block early.
constexpr std::size_t kValuesPerBlock = std::size_t{1} << 20;
constexpr std::size_t kTextBytesPerBlock = std::size_t{1} << 23;
// Below this many values a thread is not worth starting.
constexpr std::size_t kMinValuesPerThread = std::size_t{1} << 14;

void AppendQuotedValue(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// The text of the numbers formatted lately on this thread, by their bits.
// A step's many small data sets hold the same numbers again and again (each
// OUTPUT data set copies the input variables, and the statements after one
// MODEL predict the same values): each is formatted once, then copied. A
// large block, formatted on several threads, goes without: its numbers
// seldom repeat, and there the lookup would only cost.
class RecentNumberTexts {
 public:
  // As WriteNumberText.
  char* Write(double value, char* out) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Entry& entry = entries_[(bits * kSpread) >> (kBitsInKey - kSlotBits)];
    if (entry.length != 0 && entry.bits == bits) {
      std::memcpy(out, entry.text.data(), entry.length);
      return out + entry.length;
    }
    char* const end = WriteNumberText(value, out);
    if (end == nullptr) return end;
    entry.bits = bits;
    entry.length = static_cast<std::uint8_t>(end - out);
    std::memcpy(entry.text.data(), out, entry.length);
    return end;
  }

 private:
  static constexpr int kSlotBits = 12;
  static constexpr int kBitsInKey = 64;
  static constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;  // 2^64 / golden ratio
  struct Entry {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty (a number's text never is)
    std::array<char, kMaxNumberTextBytes> text{};
  };
  std::array<Entry, std::size_t{1} << kSlotBits> entries_{};
};

RecentNumberTexts& RecentTexts() {
  thread_local std::unique_ptr<RecentNumberTexts> texts = std::make_unique<RecentNumberTexts>();
  return *texts;
}

}  // namespace

ObservationBlock::ObservationBlock(std::vector<bool> character) : character_(std::move(character)) {
  character_count_ = static_cast<std::size_t>(std::count(character_.begin(), character_.end(), true));
  numeric_count_ = character_.size() - character_count_;
  // The buffers grow while the first block fills and keep their size after.
}

void ObservationBlock::AddText(std::string_view text) {
  const std::size_t begin = texts_.size();
  AppendQuotedValue(texts_, text);
  quoted_.push_back(QuotedText{begin, texts_.size() - begin});
}

void ObservationBlock::ReserveRows(std::size_t rows) {
  const std::size_t block_rows = kValuesPerBlock / std::max<std::size_t>(character_.size(), 1);
  const std::size_t held = std::min(rows, block_rows);
  numbers_.reserve(held * numeric_count_);
  quoted_.reserve(held * character_count_);
}

void ObservationBlock::ReleaseMemory() {
  assert(rows_ == 0 && numbers_.empty() && quoted_.empty());
  numbers_ = std::vector<double>();
  quoted_ = std::vector<QuotedText>();
  texts_ = std::string();
  chunk_texts_ = std::vector<ChunkText>();
  lines_ = std::vector<std::string_view>();
}

void ObservationBlock::EndRow() {
  ++rows_;
  assert(numbers_.size() == rows_ * numeric_count_ && quoted_.size() == rows_ * character_count_);
}

void ObservationBlock::DropPartialRow() {
  numbers_.resize(rows_ * numeric_count_);
  const std::size_t kept = rows_ * character_count_;
  if (quoted_.size() > kept) {
    texts_.resize(quoted_[kept].begin);
    quoted_.resize(kept);
  }
}

bool ObservationBlock::Full() const {
  return numbers_.size() + quoted_.size() >= kValuesPerBlock || texts_.size() >= kTextBytesPerBlock;
}

std::string_view ObservationBlock::FormatChunk(std::size_t chunk, ChunkText& out) const {
  const std::size_t first = chunk * kRowsPerChunk;
  const std::size_t end = std::min(rows_, first + kRowsPerChunk);
  const double* number = numbers_.data() + first * numeric_count_;
  const QuotedText* quoted = quoted_.data() + first * character_count_;
  // The longest the lines can be: every number at its longest, the quoted
  // texts as they are, a separator or line end after each value.
  std::size_t text_bytes = 0;
  if (character_count_ > 0 && end > first) {
    const QuotedText& last = quoted_[end * character_count_ - 1];
    text_bytes = last.begin + last.size - quoted->begin;
  }
  const std::size_t longest = (end - first) * (numeric_count_ * kMaxNumberTextBytes + character_.size()) +
                              text_bytes;
  if (out.capacity < longest) {
    out.bytes = std::make_unique_for_overwrite<char[]>(longest);
    out.capacity = longest;
  }
  char* const begin = out.bytes.get();
  char* at = begin;
  RecentNumberTexts* const recent = numbers_.size() < kMinValuesPerThread ? &RecentTexts() : nullptr;
  for (std::size_t row = first; row < end; ++row) {
    for (std::size_t i = 0; i < character_.size(); ++i) {
      if (character_[i]) {
        std::memcpy(at, texts_.data() + quoted->begin, quoted->size);
        at += quoted->size;
        ++quoted;
      } else {
        // A non-number has no text: its field stays empty.
        const double value = *number++;
        char* written = recent != nullptr ? recent->Write(value, at) : WriteNumberText(value, at);
        if (written != nullptr) at = written;
      }
      *at++ = ',';
    }
    at[-1] = '\n';
  }
  return std::string_view(begin, static_cast<std::size_t>(at - begin));
}

std::span<const std::string_view> ObservationBlock::FormatLines(unsigned threads) {
  const std::size_t chunks = (rows_ + kRowsPerChunk - 1) / kRowsPerChunk;
  if (chunk_texts_.size() < chunks) chunk_texts_.resize(chunks);
  lines_.resize(chunks);
  const std::size_t values = numbers_.size() + quoted_.size();
  const std::size_t wanted = threads != 0 ? threads : ThreadsFor(values, kMinValuesPerThread);
  RunShared(chunks, std::min(chunks, wanted),
            [this](std::size_t chunk) { lines_[chunk] = FormatChunk(chunk, chunk_texts_[chunk]); });
  numbers_.clear();
  quoted_.clear();
  texts_.clear();
  rows_ = 0;
  return lines_;
}

}  // namespace nuvhost
