#pragma once
// Texts of negative host statuses, as HostStatusMessage writes them.
#include <functional>
#include <optional>
#include <string>

namespace nuvhost {

using StatusDescriber = std::function<std::optional<std::string>(int status)>;

// Each family of services that returns its own failure statuses registers a
// describer for them.
void RegisterStatusDescriber(StatusDescriber describer);
std::string HostStatusText(int status);

}  // namespace nuvhost
