#pragma once
// The names of one model, hashed over 101 buckets, and the run-wide numbers
// that let the same response or effect be recognised across models.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

namespace name_kind {
inline constexpr int kClassVariable = 1;
inline constexpr int kParameter = 4;
inline constexpr int kResponse = 8;
inline constexpr int kEffect = 32;
}  // namespace name_kind

namespace name_use {
inline constexpr int kParameter = 4;
inline constexpr int kResponse = 8;
inline constexpr int kEffect = 0x20;
}  // namespace name_use

struct ModelNameEntry {
  ModelNameEntry* next = nullptr;  // bucket chain
  std::string text;                // as written
  std::int32_t variable_number = 0;
  std::int32_t run_number = 0;
  std::int32_t kind = 0;
  std::int32_t uses = 0;
  std::int32_t row_position = 0;
  std::int32_t hetero_also = 0;
};

// Run-wide numbering: responses and effects of the same name share one
// number in every model; every other new entry gets a fresh one.
class RunNameNumbers {
 public:
  std::int32_t Fresh() { return ++last_; }
  // The number of an earlier response (or, failing that, effect) of this name.
  std::int32_t ForResponse(std::string_view name);
  std::int32_t ForEffect(std::string_view name);
  void RecordResponse(std::string_view name, std::int32_t number);
  void RecordEffect(std::string_view name, std::int32_t number);

 private:
  struct Known {
    std::string name;
    std::int32_t number;
  };
  static std::int32_t Lookup(const std::vector<Known>& list, std::string_view name);
  std::int32_t last_ = 0;
  std::vector<Known> responses_;
  std::vector<Known> effects_;
};

class ModelNameTable {
 public:
  static constexpr int kBuckets = 101;

  ModelNameEntry* Find(std::string_view name) const;
  // Finds the name or adds it with the kind and a fresh run-wide number.
  ModelNameEntry* FindOrAdd(std::string_view name, int kind, RunNameNumbers& numbers);
  int EntryCount() const { return static_cast<int>(entries_.size()); }

 private:
  static int Bucket(std::string_view name);
  std::array<ModelNameEntry*, kBuckets> heads_{};
  std::vector<std::unique_ptr<ModelNameEntry>> entries_;
};

}  // namespace kestrel
