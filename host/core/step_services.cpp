// Step services: completion and status, catalogue messages, the log, the
// listing and put-text output, system options and text formatting.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "host/core/catalogue.h"
#include "host/core/host_format.h"
#include "host/core/host_status.h"
#include "host/core/listing.h"
#include "host/core/number_format.h"
#include "host/core/service_families.h"
#include "host/core/session.h"
#include "host/core/step_exit.h"

namespace nuvhost {

namespace {

// One value for the process, not one per session: it outlives a step unless SetStepStatus or
// ResetStepStatus changes it.
int g_step_status = 0;

// ---- completion ----
int ErrorExit(int code, int /*second*/) {
  // A zero code is no exit, and the module carries on after the call. With any other code the call
  // does not return.
  if (code == 0) return 0;
  throw StepExit(code);
}

int StatusMessage(void* /*null_arg*/, int status) {
  // Logged as an error, so it also raises the session's errors_in_step count.
  Session::Current().Log(LogLevel::Error, HostStatusText(status));
  return 0;
}

int GetStepStatus() { return g_step_status; }
int SetStepStatus(int status) {
  g_step_status = status;
  return 0;
}

// ---- messages ----
int Message(int group, int number, ...) {
  std::va_list args;
  va_start(args, number);
  IssueMessage(group, number, args);
  va_end(args);
  return 0;
}

int MessageToBuffer(char* buffer, int size, int group, int number, ...) {
  std::va_list args;
  va_start(args, number);
  const std::string text = FormatMessage(group, number, args);
  va_end(args);
  // Nothing can be written here, not even a terminator, so the result is 0 bytes.
  if (buffer == nullptr || size <= 0) return 0;
  // One byte is kept for the terminator: a 10-byte text with size 8 copies 7 bytes and ends at
  // buffer[7]. The return value is the number of bytes copied, not the full length of the message.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// On success the text pointer leads into the catalogue entry's own string, not to a copy, so the
// caller must not free it. An unknown message still sets both outputs, to an empty text of length
// 0, and returns -1.
int MessageText(int group, int number, const char** text, int* length) {
  const CatalogueEntry* entry = FindMessage(group, number);
  if (entry == nullptr) {
    *text = "";
    *length = 0;
    return -1;
  }
  *text = entry->text.c_str();
  *length = static_cast<int>(entry->text.size());
  return 0;
}

// A free-text log line takes its level from a leading "ERROR:" or
// "WARNING:", as the module writes them.
void LogFreeText(std::string text) {
  // "WARNING:  low count" followed by a line end is logged as a warning reading "low count". The
  // prefix must match exactly and stand at the very start, and just one is removed. Text without a
  // known prefix stays a note. Line ends at the back are dropped because Log writes its own.
  LogLevel level = LogLevel::Note;
  auto strip = [&text](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0) return false;
    text.erase(0, n);
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return true;
  };
  if (strip("ERROR:"))
    level = LogLevel::Error;
  else if (strip("WARNING:"))
    level = LogLevel::Warning;
  else
    strip("NOTE:");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Session::Current().Log(level, std::move(text));
}

int LogPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  LogFreeText(FormatHostText(format, args));
  va_end(args);
  return 0;
}

int InternalError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // Reports and returns: the step is not ended here, but the error is counted against it.
  Session::Current().Log(LogLevel::Error, "Internal error: " + FormatHostText(format, args));
  va_end(args);
  return 0;
}

int FormatToBuffer(char* buffer, int size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = FormatHostText(format, args);
  va_end(args);
  if (buffer == nullptr || size <= 0) return 0;
  // Same limit as in MessageToBuffer: at most size - 1 bytes, then the terminator, and the count
  // copied is returned.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Prefix followed by the number, blank-padded to the width.
int NumberedName(int /*kind*/, const char* prefix, int prefix_length, int number, int /*zero*/, char* out,
                 int width) {
  // The prefix is read by its length, so it needs no terminator; a negative length counts as an
  // empty prefix. Its trailing blanks go, so that the number follows the name directly.
  std::string name(prefix, static_cast<std::size_t>(std::max(prefix_length, 0)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  name += std::to_string(number);
  // Prefix "COL  " with number 12 and width 8 gives "COL12" and three blanks, and returns 5. With
  // width 4 it returns -1 and leaves out untouched. No terminator is written.
  if (static_cast<int>(name.size()) > width) return -1;
  std::memset(out, ' ', static_cast<std::size_t>(width));
  std::memcpy(out, name.data(), name.size());
  return static_cast<int>(name.size());
}

int IntegerToText(std::int64_t value, int width, char* field) {
  const std::string text = std::to_string(value);
  // A number too wide for its field is shown as asterisks with -1 returned, since cutting digits
  // off would show a different number.
  if (static_cast<int>(text.size()) > width) {
    std::memset(field, '*', static_cast<std::size_t>(width));
    return -1;
  }
  std::memcpy(field + (width - static_cast<int>(text.size())), text.data(), text.size());
  return 0;
}

int DoubleToText(double value, int width, int decimals, char* buffer) {
  const std::string text = FormatNumber(value, width, decimals);
  std::memset(buffer, ' ', static_cast<std::size_t>(width));
  // Right-aligned in the field: "3.50" with width 8 starts at buffer + 4. The minimum keeps a
  // longer text from running past the field. No terminator is added.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(width));
  std::memcpy(buffer + (static_cast<std::size_t>(width) - n), text.data(), n);
  return 0;
}

// ---- options ----
std::string g_option_value;
const char* OptionValue(const char* name, void* /*out_area*/) {
  auto value = Session::Current().Option(name);
  if (!value) return nullptr;
  // The returned pointer leads into this one shared string, so the next call that finds an option
  // overwrites it. A caller that needs the value for longer must copy it.
  g_option_value = *value;
  return g_option_value.c_str();
}

int OptionValueEx(const char* name, std::int64_t length_or_number, int, int, int, char* out, int* length, int,
                  nuv::Handle) {
  if (name == nullptr) return 1;  // numbered option lists are not kept by this host
  // A positive length_or_number is the length of the name; zero or less means that the name ends
  // at its terminator.
  const std::string key(
      name, static_cast<std::size_t>(length_or_number > 0 ? length_or_number : std::strlen(name)));
  auto value = Session::Current().Option(key);
  if (!value || out == nullptr || length == nullptr) return 1;
  // *length is the room in out on entry and the bytes copied on return: the value "LANDSCAPE" with
  // room for 4 gives "LAND" and 4. A shortened value still returns 0, and no terminator is
  // written.
  const std::size_t n = std::min(value->size(), static_cast<std::size_t>(std::max(*length, 0)));
  std::memcpy(out, value->data(), n);
  *length = static_cast<int>(n);
  return 0;
}

int NumericOption(const char* name, int length, int, int, int, double* out, int, int) {
  const std::string key(name, static_cast<std::size_t>(length > 0 ? length : std::strlen(name)));
  auto value = Session::Current().Option(key);
  if (!value) return 1;
  char* end = nullptr;
  const double number = std::strtod(value->c_str(), &end);
  // strtod leaves end at the start when it finds no number, as with an empty value; *out then
  // keeps what it held. Text after a number is accepted, so "80 columns" gives 80.
  if (end == value->c_str()) return 1;
  *out = number;
  return 0;
}

// Accepts the call and changes nothing, as does StepAttach below; the module just gets 0.
int ReportSwitch(void*, int, int) { return 0; }
int StepAttach(nuv::Handle) { return 0; }

nuv::StepObserver* StepObserverOf(nuv::Handle) {
  // The check lets the module ask before a session is set; it then gets null, the same answer as
  // for a session without an observer.
  return Session::HasCurrent() ? Session::Current().step_observer() : nullptr;
}

// The per-session records the procedure context keeps; the module reads
// nothing in them.
alignas(16) unsigned char g_step_records[3][256];
// The argument is ignored: every call gives the same static area, and nothing in this code clears
// it between steps.
void* StepRecordA(void*) { return g_step_records[0]; }
void* StepRecordB(void*) { return g_step_records[1]; }
void* StepRecordC(void*) { return g_step_records[2]; }

void* ListingStateService(nuv::Handle /*session*/, void** out_slot) {
  // The state belongs to the writer that PutTarget() gives at the time of this call.
  void* state = &PutTarget().state();
  if (out_slot != nullptr) *out_slot = state;
  return state;
}

int PutSetMode(void*, int mode) {
  // Any mode other than kLog selects the listing. Without a current session the call has no
  // effect.
  if (Session::HasCurrent()) Session::Current().SetPutsToLog(mode == nuv::put_mode::kLog);
  return 0;
}
int PutText(void*, const char* text, int length, int column) {
  // A negative length means that the text ends at its terminator; otherwise exactly length bytes
  // are read.
  PutTarget().PutText(length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length)),
                      column);
  return 0;
}
int PutLineEnd(void*, int count) {
  // A count of zero or less still ends one line, unlike ListingSkipLines, which passes its count
  // on unchanged.
  PutTarget().LineEnd(std::max(count, 1));
  return 0;
}
int PutHeading(void*, const char* text) {
  PutTarget().PutText(text, 0);
  PutTarget().LineEnd(1);
  return 0;
}
int PutInteger(void*, std::int64_t value, int width, int) {
  std::string text = std::to_string(value);
  // Width is a minimum: 42 with width 6 gets four blanks in front, and with width 1 it is written
  // in full, where IntegerToText would give asterisks.
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  PutTarget().PutText(text, 0);
  return 0;
}
int PutPrintf(void*, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PutTarget().Write(FormatHostText(format, args));
  va_end(args);
  return 0;
}
int PutRepeated(void*, const char* character, int, int count, int) {
  // Just the first byte of the string is repeated, and a negative count writes an empty text.
  PutTarget().PutText(std::string(static_cast<std::size_t>(std::max(count, 0)), *character), 0);
  return 0;
}
int ListingPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // Goes to PutTarget() like the Put services, so this output lands wherever theirs does at that
  // moment.
  PutTarget().Write(FormatHostText(format, args));
  va_end(args);
  return 0;
}
int ListingSkipLines(int lines) {
  PutTarget().LineEnd(lines);
  return 0;
}
int ListingNewPage(void*) {
  PutTarget().NewPage();
  return 0;
}

}  // namespace

// Outside the unnamed namespace so that other files can call it; they cannot reach g_step_status
// itself.
void ResetStepStatus() { g_step_status = 0; }

// Install takes each routine as its slot's Fn type before casting it, so a routine whose signature
// differs from the slot's does not compile. Casting by hand and calling Set would lose that check.
void InstallStepServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::ErrorExit>(&nuvhost::ErrorExit);
  registry.Install<nuv::svc::StatusMessage>(&nuvhost::StatusMessage);
  registry.Install<nuv::svc::GetStepStatus>(&nuvhost::GetStepStatus);
  registry.Install<nuv::svc::SetStepStatus>(&nuvhost::SetStepStatus);
  registry.Install<nuv::svc::Message>(&nuvhost::Message);
  // Messages that go with printed output appear in the log like any other.
  registry.Install<nuv::svc::MessageSecondary>(&nuvhost::Message);
  registry.Install<nuv::svc::MessageToBuffer>(&nuvhost::MessageToBuffer);
  registry.Install<nuv::svc::MessageText>(&nuvhost::MessageText);
  registry.Install<nuv::svc::LogPrintf>(&nuvhost::LogPrintf);
  // Shares LogPrintf, so a diagnostic also takes its level from its prefix.
  registry.Install<nuv::svc::LogDiagnostic>(&nuvhost::LogPrintf);
  registry.Install<nuv::svc::InternalError>(&nuvhost::InternalError);
  registry.Install<nuv::svc::FormatToBuffer>(&nuvhost::FormatToBuffer);
  registry.Install<nuv::svc::NumberedName>(&nuvhost::NumberedName);
  registry.Install<nuv::svc::IntegerToText>(&nuvhost::IntegerToText);
  registry.Install<nuv::svc::DoubleToText>(&nuvhost::DoubleToText);
  registry.Install<nuv::svc::OptionValue>(&nuvhost::OptionValue);
  registry.Install<nuv::svc::OptionValueEx>(&nuvhost::OptionValueEx);
  registry.Install<nuv::svc::NumericOption>(&nuvhost::NumericOption);
  registry.Install<nuv::svc::ReportSwitch>(&nuvhost::ReportSwitch);
  registry.Install<nuv::svc::StepAttach>(&nuvhost::StepAttach);
  registry.Install<nuv::svc::StepObserverOf>(&nuvhost::StepObserverOf);
  registry.Install<nuv::svc::StepRecordA>(&nuvhost::StepRecordA);
  registry.Install<nuv::svc::StepRecordB>(&nuvhost::StepRecordB);
  registry.Install<nuv::svc::StepRecordC>(&nuvhost::StepRecordC);
  registry.Install<nuv::svc::ListingState>(&nuvhost::ListingStateService);
  registry.Install<nuv::svc::PutSetMode>(&nuvhost::PutSetMode);
  registry.Install<nuv::svc::PutText>(&nuvhost::PutText);
  registry.Install<nuv::svc::PutLineEnd>(&nuvhost::PutLineEnd);
  registry.Install<nuv::svc::PutHeading>(&nuvhost::PutHeading);
  registry.Install<nuv::svc::PutInteger>(&nuvhost::PutInteger);
  registry.Install<nuv::svc::PutPrintf>(&nuvhost::PutPrintf);
  registry.Install<nuv::svc::PutRepeated>(&nuvhost::PutRepeated);
  registry.Install<nuv::svc::ListingPrintf>(&nuvhost::ListingPrintf);
  registry.Install<nuv::svc::ListingSkipLines>(&nuvhost::ListingSkipLines);
  registry.Install<nuv::svc::ListingNewPage>(&nuvhost::ListingNewPage);
}

}  // namespace nuvhost
