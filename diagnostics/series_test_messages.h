#pragma once
// The catalogue messages of the series test engine and its tests (group
// 328), as findings: the engine writes no message, it adds each to the
// list the caller hands it in the request, and the caller issues the list.
#include <string_view>

#include "diagnostics/series_test_request.h"
#include "module/host/catalogue_message.h"
#include "module/host/catalogue_messages.h"
#include "module/host/findings.h"

namespace kestrel::series_test_message {

// Names of the tests in messages 503 (each regression test keeps its own
// name in its file).
inline constexpr std::string_view kCusumName = "CUSUM";
inline constexpr std::string_view kCusumSquaresName = "CUSUMSQ";

// Names of the lag-taking tests in message 502.
inline constexpr std::string_view kPhillipsPerronName = "Phillips-Perron test";
inline constexpr std::string_view kPhillipsOuliarisName = "Phillips-Ouliaris test";
inline constexpr std::string_view kDickeyFullerName = "augmented Dickey-Fuller test";
inline constexpr std::string_view kEngleGrangerName = "Engle-Granger test";
inline constexpr std::string_view kErsName = "ERS tests";
inline constexpr std::string_view kNgPerronName = "Ng-Perron tests";
inline constexpr std::string_view kKpssName = "KPSS test";

// The name of the test a request runs, for the messages that name it.
inline std::string_view LagTestName(const SeriesTestRequest& request) {
  switch (request.test_kind) {
    case SeriesTestKind::kPhillipsPerron:
      return request.VariantIs(PhillipsVariant::kPhillipsOuliaris) ? kPhillipsOuliarisName
                                                                   : kPhillipsPerronName;
    case SeriesTestKind::kAugmentedDickeyFuller:
      return request.VariantIs(DickeyFullerVariant::kEngleGranger) ? kEngleGrangerName : kDickeyFullerName;
    case SeriesTestKind::kErs:
      return request.unit_root.ers_switch == ErsVariant::kNgPerron ? kNgPerronName : kErsName;
    case SeriesTestKind::kKpss:
      return kKpssName;
    default:
      return "test";
  }
}

// Adds the message to the caller's list of findings (none: not wanted),
// its arguments checked when it compiles.
template <typename... Kinds, typename... Given>
void AddTestFinding(const SeriesTestCommon& request, CatalogueMessage<Kinds...> message, Given... arguments) {
  if (request.findings != nullptr) request.findings->Add(message, arguments...);
}

// Adds a finding whose one argument names the test.
inline void AddNamedTestFinding(const SeriesTestCommon& request,
                                CatalogueMessage<message_argument::Text> message, std::string_view name) {
  AddTestFinding(request, message, MessageText{static_cast<int>(name.size()), name.data()});
}

// Message 502: a lag the caller gave lies outside the test's range and
// `lag` is used instead; the message names the test.
inline void AddLagReplaced(const SeriesTestCommon& request, std::string_view name, std::int32_t lag) {
  AddTestFinding(request, messages::kTestLagReplaced, MessageText{static_cast<int>(name.size()), name.data()},
                 static_cast<int>(lag));
}
inline void AddLagReplaced(const SeriesTestRequest& request, std::int32_t lag) {
  AddLagReplaced(request, LagTestName(request), lag);
}

}  // namespace kestrel::series_test_message
