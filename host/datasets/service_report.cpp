#include "host/datasets/service_report.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "host/core/session.h"

namespace nuvhost {

namespace {

// Several threads may fail at once (row reads of the levelization workers);
// the session's log takes one line at a time.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

void Write(LogLevel level, const std::string& text) {
  std::lock_guard lock(LogMutex());
  if (Session::HasCurrent()) {
    Session::Current().Log(level, text);
  } else {
    std::fprintf(stderr, "%s: %s\n", LogLevelName(level), text.c_str());
  }
}

// Log lines read as sentences; a line that begins with a routine's name
// (xoinfo) keeps its case.
std::string Sentence(std::string text) {
  if (!text.empty()) {
    const bool names_routine = text.rfind("xoinfo", 0) == 0;
    if (!names_routine && text.front() >= 'a' && text.front() <= 'z') {
      text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    if (text.back() != '.') text.push_back('.');
  }
  return text;
}

}  // namespace

std::string HandleText(const void* handle) {
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%#llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

int ReportFailure(int status, const std::string& text) {
  Write(LogLevel::Error, Sentence(text));
  return status;
}

int ReportFailure(const Outcome& outcome) {
  // A failure without text repeats one already in the log.
  if (outcome.message.empty()) return outcome.status;
  return ReportFailure(outcome.status, outcome.message);
}

void ReportWarning(const std::string& text) { Write(LogLevel::Warning, Sentence(text)); }

void ReportNote(const std::string& text) { Write(LogLevel::Note, Sentence(text)); }

}  // namespace nuvhost
