// The HTML report's table cells: a text column laid out with spaces (the
// bars of a correlogram) is told from ordinary text and number columns, so
// the page can keep its spacing. And the page's title, which names the
// program file.
#include <gtest/gtest.h>

#include <sstream>

#include "host/output/html_report.h"

namespace html_table_test {

TEST(HtmlTable, TextChartColumnsAreToldFromTextAndNumbers) {
  nuvhost::ozr::TableGrid grid;
  grid.headers = {"Lag", "Label", "Graph"};
  grid.text = {false, true, true};
  grid.rows = {{"  0", "Intercept term  ", "|                    |********************|"},
               {"  1", "Lag one", "|                    |*********           |"}};
  EXPECT_FALSE(nuvhost::IsTextChartColumn(grid, 0));  // numbers, however padded
  EXPECT_FALSE(nuvhost::IsTextChartColumn(grid, 1));  // words with single spaces and padding
  EXPECT_TRUE(nuvhost::IsTextChartColumn(grid, 2));
  EXPECT_FALSE(nuvhost::IsTextChartColumn(grid, 3));  // no such column
}

}  // namespace html_table_test

namespace html_title_test {

// Several reports open in a browser are told apart by their program: the
// page's title and heading name its file, and the path follows.
TEST(HtmlTitle, NamesTheProgramFile) {
  nuvhost::Session session;
  session.SetProgramFile("analyses/dax_garch.nuv");
  std::ostringstream page;
  nuvhost::WriteHtml(session, page);
  EXPECT_NE(page.str().find("<title>dax_garch.nuv (nuv report)</title>"), std::string::npos) << page.str();
  EXPECT_NE(page.str().find("<h1>dax_garch.nuv (nuv report)</h1>"), std::string::npos);
  EXPECT_NE(page.str().find("Program: analyses/dax_garch.nuv"), std::string::npos);
}

}  // namespace html_title_test
