#pragma once
// What a run of the own optimiser tells its observer and its message sink,
// held back until the caller knows whether the run's end is kept: a second
// run whose end is not taken leaves the iteration history and the log as
// the first run left them; one whose end is taken adds its rows and
// messages after the first run's.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "module/host/reported_message.h"
#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::variance {

class DeferredIterations final : public optimizer::IterationObserver {
 public:
  void Iteration(optimizer::IterationEvent event, std::span<const double> x, double objective) override {
    rows_.push_back({event, std::vector<double>(x.begin(), x.end()), objective});
  }
  void ReplayTo(optimizer::IterationObserver& observer) const {
    for (const Row& row : rows_) observer.Iteration(row.event, row.x, row.objective);
  }

 private:
  struct Row {
    optimizer::IterationEvent event;
    std::vector<double> x;
    double objective;
  };
  std::vector<Row> rows_;
};

// The messages' texts are copied: a reported text lives only during the
// sink's call.
class DeferredMessages {
 public:
  MessageSink Sink() {
    return [this](const ReportedMessage& message) { Keep(message); };
  }
  void ReplayTo(const MessageSink& sink) const {
    if (!sink) return;
    for (const Kept& kept : kept_) {
      ReportedMessage message = kept.message;
      for (std::size_t i = 0; i < message.argument_count; ++i) {
        if (std::holds_alternative<MessageText>(message.arguments[i])) {
          const std::string& text = kept.texts[i];
          message.arguments[i] = MessageText{static_cast<int>(text.size()), text.data()};
        }
      }
      sink(message);
    }
  }

 private:
  struct Kept {
    ReportedMessage message;
    std::array<std::string, kMostMessageArguments> texts;
  };
  void Keep(const ReportedMessage& message) {
    Kept kept{message, {}};
    for (std::size_t i = 0; i < message.argument_count; ++i) {
      if (const auto* text = std::get_if<MessageText>(&message.arguments[i])) {
        kept.texts[i].assign(text->text, static_cast<std::size_t>(text->length));
      }
    }
    kept_.push_back(std::move(kept));
  }
  std::vector<Kept> kept_;
};

}  // namespace kestrel::variance
