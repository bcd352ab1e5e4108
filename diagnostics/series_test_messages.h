#pragma once
// The catalogue messages of the series test engine and its tests (group
// 328), and the one place that chooses where they go: the request's first
// sink with print_messages, else its second with note_messages, else
// nowhere.
#include <string_view>

#include "diagnostics/series_test_request.h"
#include "module/host/reported_message.h"

namespace kestrel::series_test_message {

// The names are the module's only constants of these values, so the
// catalogue scan reads them wherever they are used.
inline constexpr int kSeriesTestMessageGroup = 328;
inline constexpr int kTestBreakPointReplaced = 501;     // (the new break point)
inline constexpr int kTestLagReplaced = 502;            // (the new lag)
inline constexpr int kTestAlphaReplaced = 503;          // (length, text naming the test)
inline constexpr int kTestGodfreyOrderReduced = 504;    // (the new order)
inline constexpr int kTestGodfreyTooFewRows = 505;      // (columns or order needed)
inline constexpr int kTestResetTooFewRows = 506;        // (regressors)
inline constexpr int kTestRegressionFailed = 507;       // (length, text naming the test)
inline constexpr int kTestFewerRowsThanColumns = 508;   // (length, text naming the test)
inline constexpr int kTestLagsAboveBoundDropped = 512;  // (the bound)
inline constexpr int kTestBreakPointsDropped = 513;     // ()
inline constexpr int kTestChowNoRegressor = 514;        // (length, text naming the test)
inline constexpr int kTestKpssTooFewRows = 5061;        // ()

// Names of the tests in messages 507, 508 and 514.
inline constexpr std::string_view kChowName = "Chow test";
inline constexpr std::string_view kNormalityName = "Normality test";
inline constexpr std::string_view kGodfreyName = "Godfrey's LM test";
inline constexpr std::string_view kResetName = "RESET test";
inline constexpr std::string_view kCusumName = "CUSUM";
inline constexpr std::string_view kCusumSquaresName = "CUSUMSQ";

// The sink the request's message switches choose, or null for none.
inline const MessageSink* ChosenSink(const SeriesTestRequest& request) {
  if (request.print_messages) return &request.messages;
  if (request.note_messages) return &request.secondary_messages;
  return nullptr;
}

// Reports (group 328, number) with host-style arguments where the request
// sends its messages.
template <typename... Args>
void ReportTestMessage(const SeriesTestRequest& request, int number, Args... args) {
  if (const MessageSink* sink = ChosenSink(request))
    ReportMessage(*sink, kSeriesTestMessageGroup, number, args...);
}

// Reports a message whose one argument names the test.
inline void ReportNamedTestMessage(const SeriesTestRequest& request, int number, std::string_view name) {
  ReportTestMessage(request, number, static_cast<int>(name.size()), name.data());
}

}  // namespace kestrel::series_test_message
