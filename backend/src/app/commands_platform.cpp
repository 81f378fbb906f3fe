/*
 * Reports platform information as Json through the platform module.
 */
#include "app/commands.hpp"
#include "platform/platform.hpp"

namespace zembrol::commands {

Outcome platform_info(App&, const Args&) { return platform::to_json(platform::info()); }

}  // namespace zembrol::commands
