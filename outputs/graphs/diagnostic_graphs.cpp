#include "outputs/graphs/diagnostic_graphs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "distributions/quantiles.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "outputs/graphs/graph_attributes.h"
#include "outputs/graphs/panel_layout.h"

namespace kestrel {

namespace {

constexpr char kGroupName[] = "FitDiagnosticsPlots";
constexpr char kPanelName[] = "DiagnosticsPanel";
constexpr char kSeriesName[] = "Residual";
constexpr double kUpperTailProbability = 0.975;

enum class GraphKind { View, Data };

// A graph's label and second label name the dependent variable.
using GraphLabel = CatalogueMessage<message_argument::Text>;

struct SingleGraph {
  int flag;
  const char* name;
  GraphLabel label;
  GraphLabel second_label;
  CatalogueMessage<> title;
  GraphKind kind;
};

// In drawing order.
constexpr std::array<SingleGraph, 11> kSingleGraphs{{
    {plot_flag::kResidual, "ResidualPlot", messages::kResidualGraphLabel, messages::kResidualGraphSecondLabel,
     messages::kResidualGraphTitle, GraphKind::View},
    {plot_flag::kStudentResidual, "StudentResidualPlot", messages::kStudentResidualGraphLabel,
     messages::kStudentResidualGraphSecondLabel, messages::kStudentResidualGraphTitle, GraphKind::View},
    {plot_flag::kStandardResidual, "StandardResidualPlot", messages::kStandardResidualGraphLabel,
     messages::kStandardResidualGraphSecondLabel, messages::kStandardResidualGraphTitle, GraphKind::View},
    {plot_flag::kFitPlot, "FitPlot", messages::kFitPlotGraphLabel, messages::kFitPlotGraphSecondLabel,
     messages::kFitPlotGraphTitle, GraphKind::View},
    {plot_flag::kCooksD, "CooksD", messages::kCooksDGraphLabel, messages::kCooksDGraphSecondLabel,
     messages::kCooksDGraphTitle, GraphKind::View},
    {plot_flag::kQQ, "QQPlot", messages::kQqGraphLabel, messages::kQqGraphSecondLabel,
     messages::kQqGraphTitle, GraphKind::View},
    {plot_flag::kResidualHistogram, "ResidualHistogram", messages::kHistogramGraphLabel,
     messages::kHistogramGraphSecondLabel, messages::kHistogramGraphTitle, GraphKind::Data},
    {plot_flag::kWhiteNoise, "WhiteNoiseLogProbPlot", messages::kWhiteNoiseGraphLabel,
     messages::kWhiteNoiseGraphSecondLabel, messages::kWhiteNoiseGraphTitle, GraphKind::Data},
    {plot_flag::kAcf, "ACFPlot", messages::kAcfGraphLabel, messages::kAcfGraphSecondLabel,
     messages::kAcfGraphTitle, GraphKind::Data},
    {plot_flag::kPacf, "PACFPlot", messages::kPacfGraphLabel, messages::kPacfGraphSecondLabel,
     messages::kPacfGraphTitle, GraphKind::Data},
    {plot_flag::kIacf, "IACFPlot", messages::kIacfGraphLabel, messages::kIacfGraphSecondLabel,
     messages::kIacfGraphTitle, GraphKind::Data},
}};

// The panel's cell variables, each with the flag it reports.
struct PanelCell {
  const char* variable;
  int flag;
};
constexpr std::array<PanelCell, 21> kPanelCells{{
    {"_FitPlot", plot_flag::kFitPlot},
    {"_residualplot", plot_flag::kResidual},
    {"_StudentResidualPlot", plot_flag::kStudentResidual},
    {"_StandardResidualPlot", plot_flag::kStandardResidual},
    {"_cooksd", plot_flag::kCooksD},
    {"_ResidualHistogram", plot_flag::kResidualHistogram},
    {"_ACFPlot", plot_flag::kAcf},
    {"_PACFPlot", plot_flag::kPacf},
    {"_IACFPlot", plot_flag::kIacf},
    {"_QQPlot", plot_flag::kQQ},
    {"_ResidHistogram3d", plot_flag::kResidualHistogramSurface},
    {"_ResidContourPlot", plot_flag::kResidContour},
    {"_ResidSurfacePlot", plot_flag::kResidSurfacePlain},
    {"_ResidSurfacePlot3D", plot_flag::kResidSurfaceAsSurface},
    {"_ActualSurfacePlot", plot_flag::kActSurfacePlain},
    {"_ActualSurfacePlot3D", plot_flag::kActSurfaceAsSurface},
    {"_PredSurfacePlot", plot_flag::kPredSurfacePlain},
    {"_PredSurfacePlot3D", plot_flag::kPredSurfaceAsSurface},
    {"_ResidualOverlayPlot", plot_flag::kResidOverlay},
    {"_ResidStackPlot", plot_flag::kResidStack},
    {"_WhiteNoiseLogProbPlot", plot_flag::kWhiteNoise},
}};

// The attribute list of one drawing call: fixed attributes, then the
// dynamic variables as name/value pairs.
class GraphCall {
 public:
  void Add(const nuv::OutputAttribute& attribute) { items_.push_back(attribute); }
  void Variable(const char* name, const nuv::OutputAttribute& value) {
    items_.push_back(TextValueAttribute(graph_attr::key::kVariableName, HostOutputText(name)));
    nuv::OutputAttribute given = value;
    given.key = graph_attr::key::kVariableValue;
    items_.push_back(given);
  }
  void TextVariable(const char* name, void* text) { Variable(name, TextValueAttribute(0, text)); }
  void NumberVariable(const char* name, double value) { Variable(name, DoubleAttribute(0, value)); }
  void IntegerVariable(const char* name, std::int32_t value) { Variable(name, IntAttribute(0, value)); }

  std::int32_t Call(void* object, int method) {
    const std::int32_t status = CallObjectMethod(object, nullptr, method,
                                                 static_cast<std::int64_t>(items_.size()), items_.data());
    if (status < 0) ReportOutputError(status);
    return status;
  }
  nuv::OutputAttribute* Find(std::uint16_t key) {
    for (nuv::OutputAttribute& item : items_) {
      if (item.key == key) return &item;
    }
    return nullptr;
  }

 private:
  std::vector<nuv::OutputAttribute> items_;
};

double TQuantileOrMissing(double df) {
  double t = MissingValue();
  // Bad arguments leave t missing; the routine's other failure writes 0.
  static_cast<void>(TQuantile(kUpperTailProbability, df, &t));
  return t;
}

class GraphWriter {
 public:
  explicit GraphWriter(GraphEmission& graphs)
      : graphs_(graphs), s_(*graphs.statistics), word_(s_.procedure_word, strnlen(s_.procedure_word, 8)) {
    dependent_ = HostOutputText(graphs.dependent_name);
  }

  std::int32_t OpenGroup() {
    GraphCall call;
    call.Add(ObjectOutAttribute(nuv::key::kObjectOut));
    call.Add(TextValueAttribute(nuv::key::kName, HostOutputText(kGroupName)));
    call.Add(TextValueAttribute(nuv::key::kLabel, CatalogueOutputText(messages::kFitDiagnosticsGroupLabel)));
    const std::int32_t status = call.Call(graphs_.manager, nuv::method::kOpenGroup);
    if (status >= 0) group_ = call.Find(nuv::key::kObjectOut)->object;
    return status;
  }

  void CloseGroup() {
    if (group_ != nullptr) {
      const std::int32_t status = ReleaseOutputObject(group_);
      if (status < 0) ReportOutputError(status);
    }
    group_ = nullptr;
  }

  std::int32_t DrawUnpacked() {
    std::int32_t status = 0;
    for (const SingleGraph& graph : kSingleGraphs) {
      if (graphs_.flags[static_cast<std::size_t>(graph.flag)] == 0) continue;
      status = graph.kind == GraphKind::View ? DrawViewGraph(graph) : DrawDataGraph(graph);
    }
    return status;
  }

  std::int32_t DrawPanels() {
    const double t = TQuantileOrMissing(s_.nobs - s_.regression_columns);
    std::array<std::uint8_t, kPlotFlagCount> saved{};
    std::copy(graphs_.flags.begin(), graphs_.flags.end(), saved.begin());
    const std::vector<PanelPage> pages = PlanPanels(saved);
    std::int32_t status = 0;
    for (const PanelPage& page : pages) {
      std::copy(page.flags.begin(), page.flags.end(), graphs_.flags.begin());
      status = DrawPanel(page, pages.size() == 1, t);
    }
    std::copy(saved.begin(), saved.end(), graphs_.flags.begin());
    return status;
  }

 private:
  void* Template(const char* name) const {
    const std::string path = "FYN." + std::string(word_) + ".Graphics." + name;
    return HostOutputText(path);
  }
  void* Labelled(GraphLabel label) const {
    return CatalogueOutputText(
        label, MessageText{static_cast<int>(graphs_.dependent_name.size()), graphs_.dependent_name.data()});
  }
  void AddNames(GraphCall& call, const SingleGraph& graph) const {
    call.Add(TextValueAttribute(nuv::key::kName, HostOutputText(graph.name)));
    call.Add(TextValueAttribute(nuv::key::kLabel, Labelled(graph.label)));
    call.Add(TextValueAttribute(graph_attr::key::kSecondLabel, Labelled(graph.second_label)));
    call.Add(TextValueAttribute(nuv::key::kTemplatePath, Template(graph.name)));
  }

  // A graph that reads its data through a data view.
  std::int32_t DrawViewGraph(const SingleGraph& graph) {
    const double t = TQuantileOrMissing(s_.nobs - s_.nparms_resid - s_.regression_columns);
    GraphCall view;
    void* handles[1] = {graphs_.data_handle};
    view.Add(graph_attr::HandleList(graph_attr::key::kDataHandles, handles, 1));
    view.Add(TextValueAttribute(graph_attr::key::kWhere, nullptr));
    view.Add(graph_attr::PointerOut(graph_attr::key::kViewOut));
    const std::int32_t view_status = view.Call(graphs_.manager, graph_attr::method::kDataView);
    void* data_view = view_status >= 0 ? view.Find(graph_attr::key::kViewOut)->object : nullptr;

    GraphCall call;
    AddNames(call, graph);
    call.Add(graph_attr::PointerGiven(graph_attr::key::kDataView, data_view));
    call.TextVariable("Title", CatalogueOutputText(graph.title));
    call.NumberVariable("MSE", s_.mse);
    call.NumberVariable("tVal", t);
    call.NumberVariable("Nobs", s_.nobs);
    call.NumberVariable("df", s_.regression_columns);
    call.NumberVariable("wndf", s_.ar_lags);
    call.NumberVariable("cs_panel", s_.cs_panel);
    call.NumberVariable("ts_panel", s_.ts_panel);
    call.TextVariable("CSIDID", nullptr);
    call.TextVariable("TSIDID", nullptr);
    call.NumberVariable("nbin", s_.nbin);
    call.TextVariable("_DepLabel", dependent_);
    call.TextVariable("Series", HostOutputText(kSeriesName));
    const std::int32_t status = call.Call(graphs_.manager, graph_attr::method::kGraph);
    // The view served this graph only.
    if (data_view != nullptr) {
      const std::int32_t released = ReleaseOutputObject(data_view);
      if (released < 0) ReportOutputError(released);
    }
    return status;
  }

  // A graph drawn from the data directly.
  std::int32_t DrawDataGraph(const SingleGraph& graph) {
    GraphCall call;
    AddNames(call, graph);
    void* handles[1] = {graphs_.data_handle};
    call.Add(graph_attr::HandleList(graph_attr::key::kDataHandles, handles, 1));
    call.TextVariable("Title", CatalogueOutputText(graph.title));
    call.TextVariable("Series", HostOutputText(kSeriesName));
    call.IntegerVariable("NLags", s_.nlags);
    call.NumberVariable("df", s_.regression_columns);
    call.NumberVariable("wndf", s_.ar_lags);
    call.NumberVariable("NParms_Resid", s_.nparms_resid);
    call.TextVariable("_DepLabel", dependent_);
    return call.Call(graphs_.manager, graph_attr::method::kGraph);
  }

  std::int32_t DrawPanel(const PanelPage& page, bool single, double t) {
    GraphCall call;
    call.Add(TextValueAttribute(nuv::key::kName, HostOutputText(kPanelName)));
    void* label = single ? Labelled(messages::kSinglePanelLabel)
                         : CatalogueOutputText(messages::kNumberedPanelLabel, page.number);
    call.Add(TextValueAttribute(nuv::key::kLabel, label));
    call.Add(TextValueAttribute(nuv::key::kTemplatePath, Template(kPanelName)));
    void* handles[1] = {graphs_.data_handle};
    call.Add(graph_attr::HandleList(graph_attr::key::kDataHandles, handles, 1));
    call.TextVariable("title", CatalogueOutputText(messages::kPanelTitle));
    call.TextVariable("oftitle", single ? HostOutputText("")
                                        : CatalogueOutputText(messages::kNumberedPanelLabel, page.number));
    call.NumberVariable("MSE", s_.mse);
    call.NumberVariable("tVal", t);
    call.NumberVariable("Nobs", s_.nobs);
    call.NumberVariable("df", s_.regression_columns);
    call.NumberVariable("wndf", s_.ar_lags);
    call.NumberVariable("NParms_Resid", s_.nparms_resid);
    call.TextVariable("_DepLabel", dependent_);
    call.NumberVariable("_rows", page.rows);
    call.NumberVariable("_columns", page.columns);
    for (const PanelCell& cell : kPanelCells) {
      call.NumberVariable(cell.variable, graphs_.flags[static_cast<std::size_t>(cell.flag)] != 0 ? 1.0 : 0.0);
    }
    call.NumberVariable("cs_panel", s_.cs_panel);
    call.NumberVariable("ts_panel", s_.ts_panel);
    call.NumberVariable("nbin", s_.nbin);
    call.NumberVariable("nlags", s_.nlags);
    call.NumberVariable("_height", page.height);
    call.TextVariable("Series", HostOutputText(kSeriesName));
    return call.Call(graphs_.manager, graph_attr::method::kGraph);
  }

  GraphEmission& graphs_;
  const FitPlotStatistics& s_;
  std::string_view word_;
  void* dependent_ = nullptr;
  void* group_ = nullptr;
};

}  // namespace

bool DiagnosticGraphsDrawable(const GraphEmission& graphs, Findings& findings) {
  KESTREL_ASSERT(graphs.statistics != nullptr);
  const FitPlotStatistics& s = *graphs.statistics;
  const std::uint8_t iacf = graphs.flags[plot_flag::kIacf];
  if (s.nobs < 2 || (s.nobs < 3 && iacf == 1)) findings.Add(messages::kTooFewObservationsForGraphs);
  const bool no_variance = IsNonFinite(s.mse) || s.mse < kSmallestGraphMse;
  if (no_variance) findings.Add(messages::kNoErrorVariance);
  return s.nobs >= 2 && !no_variance;
}

std::int32_t EmitDiagnosticGraphs(GraphEmission& graphs) {
  KESTREL_ASSERT(graphs.statistics != nullptr);
  // Two observations leave no inverse autocorrelations to draw.
  if (graphs.statistics->nobs < 3) graphs.flags[plot_flag::kIacf] = 0;

  GraphWriter writer(graphs);
  std::int32_t status = writer.OpenGroup();
  status = graphs.panels ? writer.DrawPanels() : writer.DrawUnpacked();
  writer.CloseGroup();
  return status;
}

}  // namespace kestrel
