#include "procedure/statement_pass/options_not_built.h"

#include <array>

#include "module/host/messages.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

struct OptionNotBuilt {
  const char* name;
  bool kestrel_only;
  bool (*given)(const nuv::ParsedStatement& model);
};

// Remove an entry when its stage is built. Every option of the MODEL
// statement is built now; an option added to the grammar before its stage
// gets an entry here.
constexpr std::array<OptionNotBuilt, 0> kNotBuilt{};

}  // namespace

std::vector<std::string> OptionsNotBuilt(const nuv::ParsedStatement& model, bool kestrel) {
  std::vector<std::string> names;
  for (const OptionNotBuilt& option : kNotBuilt) {
    if (option.kestrel_only && !kestrel) continue;
    if (option.given(model)) names.emplace_back(option.name);
  }
  return names;
}

void NoteOptionsNotBuilt(const nuv::ParsedStatement& model, bool kestrel) {
  for (const std::string& name : OptionsNotBuilt(model, kestrel)) {
    HostLogPrintf("NOTE: The option %s is not available yet in this release; the model is fitted without it.",
                  name.c_str());
  }
}

}  // namespace kestrel
