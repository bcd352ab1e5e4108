/*
 * Keeps one session's state and the log of its steps. BeginStep opens a record that Log and
 * SetLogByGroup fill until EndStep detaches it; a message logged outside that span goes to
 * standard error alone. Log and NameLogByGroup call each other, and the named flag ends that
 * recursion. Put-text lines sent to the log come back through the sink of log_lines_ as notes.
 * Callbacks queued with AtStepEnd wait for RunStepCleanup, which EndStep does not call.
 */
#include "host/core/session.h"

#include <cctype>
#include <cstdio>

#include "host/core/shown_text.h"

namespace nuvhost {

namespace {
Session* g_current = nullptr;
}

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Note:
      return "NOTE";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Error:
      return "ERROR";
  }
  return "NOTE";
}

std::string ToUpper(std::string text) {
  // The cast matters: std::toupper is undefined for a negative char, as bytes above 0x7f can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Session::Session() {
  log_lines_.SetLineSink([this](const std::string& line) { Log(LogLevel::Note, line); });
}
Session::~Session() {
  if (g_current == this) g_current = nullptr;
}

// Dereferences unchecked, so a caller needs SetCurrent to have run or must ask HasCurrent first.
Session& Session::Current() { return *g_current; }
void Session::SetCurrent(Session* session) { g_current = session; }
bool Session::HasCurrent() { return g_current != nullptr; }

std::string Session::NextDefaultDataSetName() { return "DATA" + std::to_string(++default_data_sets_made_); }

void Session::SetOption(const std::string& name, const std::string& value) {
  options_[ToUpper(name)] = value;
}

std::optional<std::string> Session::Option(const std::string& name) const {
  auto it = options_.find(ToUpper(name));
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

void Session::SetLibrary(const std::string& name, const std::string& directory) {
  libraries_[ToUpper(name)] = directory;
}

std::optional<std::string> Session::LibraryDirectory(const std::string& name) const {
  auto it = libraries_.find(ToUpper(name));
  if (it == libraries_.end()) return std::nullopt;
  return it->second;
}

StepRecord& Session::BeginStep(const std::string& procedure) {
  // Records are held by pointer, so current_step_ and the returned reference survive the vector's
  // growth.
  steps_.push_back(std::make_unique<StepRecord>());
  current_step_ = steps_.back().get();
  current_step_->procedure = ToUpper(procedure);
  // Reset here and not in EndStep, so a finished step's count can still be read until the next
  // step begins.
  errors_in_step_ = 0;
  return *current_step_;
}

void Session::EndStep(int completion) {
  if (current_step_ != nullptr) current_step_->completion = completion;
  current_step_ = nullptr;
}

void Session::Log(LogLevel level, std::string text, int group, int number) {
  // Text from data may hold control characters: the terminal is shown them
  // escaped rather than acting on them; the step's record keeps the text.
  std::fprintf(stderr, "%s: %s\n", LogLevelName(level), ShowControlsKeepingLines(text).c_str());
  if (level == LogLevel::Error) ++errors_in_step_;
  if (current_step_ != nullptr) {
    current_step_->log.push_back(LogEntry{level, group, number, std::move(text)});
    NameLogByGroup();
  }
}

void Session::SetLogByGroup(std::string text) {
  if (current_step_ == nullptr) return;
  current_step_->log_by_group = std::move(text);
  current_step_->log_by_group_named = false;
}

void Session::NameLogByGroup() {
  StepRecord& step = *current_step_;
  if (step.log_by_group.empty() || step.log_by_group_named) return;
  // Marked first: the note is itself a log line.
  step.log_by_group_named = true;
  Log(LogLevel::Note, "The message above is for the BY group " + step.log_by_group +
                          ", as are those after it until another BY group is named.");
}

void Session::SetPutsToLog(bool to_log) {
  if (to_log && !puts_to_log_) log_lines_.state().line_size = listing_.state().line_size;
  if (!to_log && puts_to_log_) log_lines_.Flush();
  puts_to_log_ = to_log;
}

void Session::AtStepEnd(std::function<void()> cleanup) { cleanup_.push_back(std::move(cleanup)); }

void Session::RunStepCleanup() {
  while (!cleanup_.empty()) {
    // Taken off the list before it runs, so a callback may itself call AtStepEnd; what it adds
    // runs next in this loop.
    auto cleanup = std::move(cleanup_.back());
    cleanup_.pop_back();
    cleanup();
  }
}

}  // namespace nuvhost
