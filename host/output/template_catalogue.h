#pragma once
// The host's own output templates (templates.txt, embedded in the host at
// build time): a title per template path and headings and formats per column.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nuvhost::ozr {

struct TemplateColumn {
  std::string name;
  std::string heading;  // empty: the module's label or the column name
  std::string format;   // empty: the module's width and decimals
};

struct OutputTemplate {
  std::string path;
  std::string title;
  std::vector<TemplateColumn> columns;
  const TemplateColumn* Column(std::string_view name) const;
};

class TemplateCatalogue {
 public:
  // Reads the template text; a line it cannot read is named in `error` and
  // the result is empty.
  static TemplateCatalogue Parse(std::string_view text, std::string* error);
  // The templates embedded in the host.
  static const TemplateCatalogue& Builtin();

  // Template paths are matched without regard to case.
  const OutputTemplate* Find(std::string_view path) const;
  std::size_t size() const { return templates_.size(); }
  std::vector<std::string> Paths() const;

 private:
  std::map<std::string, OutputTemplate> templates_;  // by lower-case path
};

// The text of templates.txt as compiled into the host (generated at build
// time from the file).
std::string_view EmbeddedTemplateText();

}  // namespace nuvhost::ozr
