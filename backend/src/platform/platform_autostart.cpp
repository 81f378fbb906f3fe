// Start at login through the XDG autostart folder of the user.
#include <cerrno>
#include <system_error>

#include "platform/os/files.hpp"
#include "platform/platform.hpp"

namespace zembrol::platform {

namespace fs = std::filesystem;

fs::path start_at_login_entry() {
  return layout(home(), Os::Linux).second / "autostart" / "com.zembrol.desktop.desktop";
}

std::string start_at_login_exec(const fs::path& program) {
  // Inside double quotes an Exec argument escapes " ` $ and \ with a backslash; the desktop entry
  // string rules then double every backslash, and a literal % is written %%.
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\" --background";
}

namespace {

// The window program sits beside the headless one in every install, so either can name it.
fs::path window_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path("/usr/bin/zembrol");
  return self.filename() == "zembrol" ? self : self.parent_path() / "zembrol";
}

}  // namespace

Status set_start_at_login(bool on) {
  const fs::path entry = start_at_login_entry();
  if (!on) {
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec && ec.value() != ENOENT) return fail(os::error_text(ec.value()));
    return ok();
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=Zembrol\nExec=" +
                           start_at_login_exec(window_program()) + "\n";
  return os::write_file_atomic(entry, text);
}

}  // namespace zembrol::platform
