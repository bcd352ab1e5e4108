// Graph calls are accepted and recorded (this host draws no graphs): the
// graph data object with its variable roles, a data view and the graph with
// its dynamic variables; and the procedure title.
#include <gtest/gtest.h>

#include "output_fixture.h"

namespace ozr_test {
namespace {

using GraphsTest = OutputStepTest;

// Follows one graph through the service: a data object is created, given a member and a role,
// bound to a template and published, and then a view on it feeds a graph inside a group. Each call
// hands its result to the next through an attribute slot or the handle, so the statuses use
// ASSERT: going on after a failure would pass on null objects.
TEST_F(GraphsTest, GraphDataViewAndGraphAreRecorded) {
  // The graph data object as the graph data pass makes it.
  nuv::OutputAttribute create[] = {kestrel::TextAttribute(key::kClass, "ozr"),
                                   kestrel::TextAttribute(key::kKind, "data"),
                                   kestrel::ObjectOutAttribute(key::kObjectOut)};
  ASSERT_EQ(Call(manager_, nuv::method::kCreateObject, create), 0);
  // The call writes the new object into the out slot, the third attribute, so it can be read only
  // after the call.
  void* data = create[2].object;
  // This pair resurfaces at the end of the test: TMP_PL0 must come back as the "member" variable
  // of the first JSON object.
  nuv::OutputAttribute member[] = {kestrel::TextAttribute(319, "WORK"),
                                   kestrel::TextAttribute(320, "TMP_PL0")};
  ASSERT_EQ(Call(data, 318, member), 0);
  // Of these four texts the test later checks "Id", the kName one: it must become the template
  // column of the first recorded column, not "Obs" or the label.
  nuv::OutputAttribute role[] = {
      kestrel::TextValueAttribute(348, kestrel::HostOutputText("Obs")),
      kestrel::TextValueAttribute(kFormat, kestrel::HostOutputText("BEST8.")),
      kestrel::TextValueAttribute(key::kLabel, kestrel::HostOutputText("Observation")),
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("Id"))};
  ASSERT_EQ(Call(data, 346, role), 0);
  void* handle = nullptr;
  // The same key appears twice with different jobs: the first entry is the slot that receives the
  // bound object, the second passes the data object in. The label's %*s takes its width from the
  // argument 1, which gives "Output Object For y". The last entry passes the address of handle,
  // which the call fills.
  nuv::OutputAttribute bind[] = {
      kestrel::ObjectOutAttribute(key::kPublishedObject),
      kestrel::ObjectAttribute(key::kPublishedObject, data),
      kestrel::TextValueAttribute(key::kTemplatePath, kestrel::HostOutputText("fyn.harrier.GraphData")),
      kestrel::IntAt12Attribute(2640, 1),
      kestrel::TextValueAttribute(key::kLabel,
                                  kestrel::HostOutputTextPrintf("Output Object For %*s", 1, "y")),
      PointerAttribute(784, 67, &handle)};
  ASSERT_EQ(Call(manager_, nuv::method::kTableFromTemplate, bind), 0);
  EXPECT_NE(handle, nullptr);
  ASSERT_EQ(Call(data, 323), 0);
  // What is published is the bound object from the first slot, not data itself.
  ASSERT_EQ(Publish(bind[0].object), 0);
  // The record must outlive the object: data is released here, yet its entry is still expected in
  // Items() below.
  ASSERT_EQ(Release(data), 0);

  // The group has to be open while the graph is made, because its name becomes the first part of
  // the graph's path.
  void* group = OpenGroup("FitDiagnosticsPlots");
  // The handle filled by the binding ties this view to the graph data. The last entry starts as
  // null and receives the view object.
  nuv::OutputAttribute view[] = {PointerAttribute(784, 27, &handle),
                                 kestrel::TextValueAttribute(105, nullptr),
                                 PointerAttribute(321, 17, nullptr)};
  ASSERT_EQ(Call(manager_, nuv::method::kDrawGraph, view), 0);
  EXPECT_NE(view[2].object, nullptr);
  // Dynamic variables come as name and value pairs that repeat the same two keys, so their order
  // in the array is what joins them: MSE with 2.5, NLags with 12, Series with "Residual". The kind
  // of value attribute decides whether the JSON holds a number or a string.
  nuv::OutputAttribute graph[] = {
      kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText("ResidualPlot")),
      kestrel::TextValueAttribute(key::kLabel, kestrel::HostOutputText("Residuals for y")),
      kestrel::TextValueAttribute(310, kestrel::HostOutputText("Residuals")),
      kestrel::TextValueAttribute(key::kTemplatePath,
                                  kestrel::HostOutputTextPrintf("FYN.%s.Graphics.ResidualPlot", "Kestrel")),
      PointerAttribute(307, 17, view[2].object),
      kestrel::TextValueAttribute(kVariableName, kestrel::HostOutputText("MSE")),
      kestrel::DoubleAttribute(kValue, 2.5),
      kestrel::TextValueAttribute(kVariableName, kestrel::HostOutputText("NLags")),
      kestrel::IntAttribute(kValue, 12),
      kestrel::TextValueAttribute(kVariableName, kestrel::HostOutputText("Series")),
      kestrel::TextValueAttribute(kValue, kestrel::HostOutputText("Residual"))};
  ASSERT_EQ(Call(manager_, nuv::method::kGraphDynamics, graph), 0);
  ASSERT_EQ(Release(group), 0);

  // A fatal check, since the lines below index both entries.
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_EQ(Items()[0].kind, nuvhost::OutputKind::GraphData);
  EXPECT_EQ(Items()[0].columns[0].template_column, "Id");
  EXPECT_EQ(Items()[1].kind, nuvhost::OutputKind::Graph);
  EXPECT_EQ(Items()[1].path, (std::vector<std::string>{"FitDiagnosticsPlots", "ResidualPlot"}));
  EndStep();
  const JsonValue json = Json();
  // A reference into json, which must therefore stay alive as long as plot is used. A missing key
  // throws and so fails the test.
  const JsonValue& plot = json["steps"][0]["objects"][1];
  EXPECT_EQ(plot["kind"].string, "graph");
  EXPECT_EQ(plot["template"].string, "FYN.Kestrel.Graphics.ResidualPlot");
  EXPECT_EQ(plot["variables"]["MSE"].number, 2.5);
  // Compared as written, so an integer that came out as 12.0 would fail here, while MSE above is
  // compared by value.
  EXPECT_EQ(plot["variables"]["NLags"].number_text, "12");
  EXPECT_EQ(plot["variables"]["Series"].string, "Residual");
  EXPECT_EQ(json["steps"][0]["objects"][0]["variables"]["member"].string, "TMP_PL0");
  // The listing names the graph; graph data is not shown.
  EXPECT_EQ(ListingText(),
            "\nGraph Residuals for y (template FYN.Kestrel.Graphics.ResidualPlot): drawn in the HTML report "
            "(--html).\n");
  // The data set behind the graph data does not exist here: the template
  // says so in the figure instead of drawing.
  EXPECT_FALSE(plot["figure"]["problem"].string.empty());
}

// Unlike the graph test, this one reads the listing without ending the step, so the title must be
// printed and recorded by the time the call returns.
TEST_F(GraphsTest, ProcedureTitleIsShown) {
  nuv::OutputAttribute title[] = {
      kestrel::IntAttribute(440, 1), kestrel::IntAt12Attribute(2558, 1),
      kestrel::IntAttribute(kCreateFlag, -1),
      kestrel::TextValueAttribute(key::kNoteText, kestrel::HostOutputText("The KESTREL Procedure")),
      kestrel::IntAttribute(1, 0)};
  ASSERT_EQ(Call(manager_, nuv::method::kManagerProcedureTitle, title), 0);
  EXPECT_EQ(ListingText(), "\nThe KESTREL Procedure\n");
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].kind, nuvhost::OutputKind::Title);
}

}  // namespace
}  // namespace ozr_test
