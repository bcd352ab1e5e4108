// The output-delivery services of tables 326 and 320: opening the output
// session of a step and making the text values the module passes in
// attributes.
#include <cstdarg>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "host/core/catalogue.h"
#include "host/core/host_status.h"
#include "host/core/service_families.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"

namespace nuvhost {

namespace {

using ozr::OutputServices;

// Opens against the current session and its current step; the session and task the module passes
// in are ignored. With no step running it gives kNoSession and leaves *out_session untouched.
int HostOutputOpen(nuv::Handle* out_session, nuv::Handle /*session*/, nuv::TaskRecord* /*task*/) {
  if (out_session == nullptr) return ozr_status::kBadAttributes;
  if (!Session::HasCurrent() || Session::Current().current_step() == nullptr) {
    return ozr_status::kNoSession;
  }
  Session& current = Session::Current();
  StepRecord& step = *current.current_step();
  // The first open in a step creates its document and later opens reuse it, so whatever the step's
  // sessions write lands in one place. With report streams the document is built on them;
  // otherwise it is told whether to keep its records.
  if (!step.output) {
    step.output = current.report_streams() ? std::make_shared<OutputDocument>(current.report_streams())
                                           : std::make_shared<OutputDocument>(current.keeps_output_records());
  }
  OutputServices& services = OutputServices::Get();
  ozr::OutputContext* context = services.NewContext(step.output, &step);
  ozr::LiveObject* session = services.NewObject(ozr::ObjectKind::Session, context);
  *out_session = session->handle();
  return 0;
}

// The common end of the text services below: the step is attached before the text is made, and the
// pointer from the texts pool goes back to the module.
void* MakeText(OutputText text) {
  OutputServices& services = OutputServices::Get();
  services.AttachToStep();
  return services.texts().Make(std::move(text));
}

// A negative length means a zero-terminated text; otherwise exactly that many bytes are taken,
// embedded zeros included. A null text with length 0 or less makes an empty text, while null with
// a positive length returns null.
void* HostOutputText(const char* text, std::int64_t length) {
  if (text == nullptr) return length > 0 ? nullptr : MakeText({});
  const std::size_t size = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  return MakeText(OutputText{std::string(text, size)});
}

void* HostOutputTextFromMessage(int group, int number) {
  return MakeText(OutputText{FormatMessageNoArgs(group, number), group, number});
}

// Group and number travel with the finished text, so the JSON can still name the message behind a
// label.
void* HostOutputTextFromMessageArgs(int group, int number, ...) {
  std::va_list args;
  va_start(args, number);
  std::string text = FormatMessage(group, number, args);
  va_end(args);
  return MakeText(OutputText{std::move(text), group, number});
}

// The formatter is also given the texts pool. The result carries no message group or number.
void* HostOutputTextPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = ozr::FormatHostText(format, args, OutputServices::Get().texts());
  va_end(args);
  return MakeText(OutputText{std::move(text)});
}

}  // namespace

void InstallOutputServices(ServiceRegistry& registry) {
  // The texts of the output statuses, for HostStatusMessage; once per process.
  static const bool described = [] {
    RegisterStatusDescriber([](int status) -> std::optional<std::string> {
      if (const char* text = DescribeOutputStatus(status)) return std::string(text);
      return std::nullopt;
    });
    return true;
  }();
  (void)described;
  registry.Install<nuv::svc::OutputOpen>(&HostOutputOpen);
  registry.Install<nuv::svc::OutputText>(&HostOutputText);
  registry.Install<nuv::svc::OutputTextFromMessage>(&HostOutputTextFromMessage);
  registry.Install<nuv::svc::OutputTextFromMessageArgs>(&HostOutputTextFromMessageArgs);
  registry.Install<nuv::svc::OutputTextPrintf>(&HostOutputTextPrintf);
}

}  // namespace nuvhost
