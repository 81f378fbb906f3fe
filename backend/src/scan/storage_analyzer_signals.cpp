// The developer signals and the projects folder: which development tools have left their folders
// in the user's folders. Nothing is cached; every call looks at the disk again.
#include <sys/stat.h>

#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol {

namespace fs = std::filesystem;

namespace {

enum class Base { home, local, roaming };

struct SignalRow {
  const char* signal;
  std::vector<std::pair<Base, const char*>> folders;
};

const std::vector<SignalRow>& signal_table() {
  static const std::vector<SignalRow> rows = {
      {"Git", {{Base::home, ".gitconfig"}, {Base::home, ".config/git"}}},
      {"Rust", {{Base::home, ".cargo"}, {Base::home, ".rustup"}}},
      {"Node.js",
       {{Base::home, ".npm"},
        {Base::home, ".nvm"},
        {Base::home, ".yarn"},
        {Base::local, "Yarn"},
        {Base::local, "pnpm"},
        {Base::local, "npm-cache"},
        {Base::roaming, "npm"},
        {Base::roaming, "nvm"}}},
      {"Python",
       {{Base::home, ".pyenv"},
        {Base::home, ".conda"},
        {Base::home, "miniconda3"},
        {Base::home, "anaconda3"},
        {Base::local, "pip"}}},
      {".NET", {{Base::home, ".nuget"}, {Base::home, ".dotnet"}, {Base::local, "Microsoft/VisualStudio"}}},
      {"Java", {{Base::home, ".m2"}, {Base::home, ".gradle"}}},
      {"Go", {{Base::home, "go/pkg"}}},
      {"Docker", {{Base::home, ".docker"}, {Base::home, "Library/Containers/com.docker.docker"}}},
      {"Xcode", {{Base::home, "Library/Developer/Xcode"}, {Base::home, ".android"}}},
      {"IDE",
       {{Base::roaming, "Code"}, {Base::roaming, "Cursor"}, {Base::roaming, "JetBrains"}, {Base::local, "JetBrains"}}},
  };
  return rows;
}

bool exists_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<fs::path> projects_root(const fs::path& home) {
  std::vector<fs::path> candidates{home / "Sites/localhost/rust"};
  // The Windows table is the one whose development folders name the usual projects folders
  // ("source/repos", "Projects", ...); the Linux table's list is wider and would pick "src".
  for (const auto& dev : Roots::for_os(home, platform::Os::Windows).dev_roots) candidates.push_back(dev);
  for (const auto& c : candidates)
    if (is_folder_followed(c)) return c;
  return std::nullopt;
}

std::vector<std::string> developer_signals(const Roots& roots) {
  const fs::path& home = roots.home;
  const auto [local, roaming] = platform::layout(home, platform::Os::Linux);
  std::vector<std::string> found;
  if (projects_root(home)) found.emplace_back("projets");
  for (const auto& row : signal_table()) {
    for (const auto& [base, relative] : row.folders) {
      const fs::path& b = base == Base::home ? home : base == Base::local ? local : roaming;
      if (exists_followed(b / relative)) {
        found.emplace_back(row.signal);
        break;
      }
    }
  }
  return found;
}

}  // namespace zembrol
