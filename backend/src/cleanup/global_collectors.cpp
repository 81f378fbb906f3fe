/*
 * Implements the collectors of the user's own folders, the shared listing and walking helpers, and
 * the dispatch from a category id to its collector. make_ctx builds the Ctx once, and collect
 * passes it to the collector the id names. Installers, archives and the per-folder rules go
 * through bounded_walk, which drives tree_walk with a BoundedWalk visitor; that visitor prunes
 * folders by depth, mount point and name and hands each regular file to a callback. old_downloads
 * instead reads a single level with list_folder. Every item these four collectors propose has
 * recommended set to false.
 */
#include "cleanup/global_collectors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "cleanup/cache_collectors.hpp"
#include "cleanup/project_collectors.hpp"
#include "core/byte_size.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/filesystem_scanner.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::global_cleanup {

namespace fs = std::filesystem;

namespace {

// Folders whose contents belong to a program or a build: their files are not the user's own.
bool never_entered(std::string_view name) {
  // Compared against the text extension_of returns for the folder name.
  static constexpr std::string_view packages[] = {"app", "bundle", "framework", "xcarchive", "tvlibrary",
                                                  "musiclibrary", "sparsebundle", "photoslibrary"};
  // These exact names are checked first; the package suffixes are checked next.
  if (name == "node_modules" || name == "target" || name == ".git") return true;
  const std::string ext = filesystem_scanner::extension_of(name);
  for (auto p : packages)
    if (ext == p) return true;
  return false;
}

class BoundedWalk : public tree_walk::Visitor {
 public:
  BoundedWalk(unsigned depth_limit, const FileTest& test) : limit_(depth_limit), test_(test) {}

  tree_walk::Step entry(tree_walk::Folder& folder, const tree_walk::Entry& e) override {
    switch (e.kind) {
      case tree_walk::Kind::folder:
        // depth() is that of the folder being listed. With a limit of 4, a folder listed at depth
        // 3 has its subfolders entered, while a folder at depth 4 has only its files tested.
        if (e.mount || folder.depth() >= limit_ || never_entered(e.name)) return tree_walk::Step::skip;
        return tree_walk::Step::enter;
      // Only regular files reach the test, with their full path and metadata. Returning enter for
      // a file has no further effect.
      case tree_walk::Kind::file: test_(folder.child(e.name), e.meta); break;
      default: break;  // links are never followed nor proposed; sockets and devices are no files
    }
    return tree_walk::Step::enter;
  }

 private:
  unsigned limit_;
  // A reference, so the FileTest must outlive the walk; bounded_walk keeps it alive because the
  // visitor is a local there.
  const FileTest& test_;
};

// The extension is taken from the whole path and compared exactly with each listed string.
bool has_extension(const fs::path& path, std::initializer_list<std::string_view> extensions) {
  const std::string ext = filesystem_scanner::extension_of(path.native());
  for (auto e : extensions)
    if (ext == e) return true;
  return false;
}

// Installers and large archives in Downloads, Desktop and Documents, never recommended.
std::vector<Triple> user_folder_files(const Ctx& ctx, std::initializer_list<std::string_view> extensions,
                                      std::uint64_t min_bytes) {
  std::vector<Triple> out;
  for (const auto& folder : ctx.roots.user_dirs) {
    bounded_walk(folder, 4, ctx.cancel, [&](const fs::path& path, const struct statx& st) {
      // Installers pass 0 as the minimum, so any size qualifies.
      if (!has_extension(path, extensions) || st.stx_size < min_bytes) return;
      // The note gives the file's age in days.
      out.push_back({path, age_note(platform::age_days(platform::mtime_secs(st))), false});
    });
  }
  return out;
}

std::vector<Triple> installers(const Ctx& ctx) {
  return user_folder_files(ctx, {"exe", "msi", "msix", "appx", "iso", "deb", "rpm", "appimage", "flatpak", "snap",
                                 "run", "dmg", "pkg"},
                           0);
}

std::vector<Triple> archives(const Ctx& ctx) {
  // With the default archiveMinMib of 100, only archives of at least 100 MiB are kept.
  return user_folder_files(ctx, {"zip", "tar", "gz", "tgz", "7z", "rar", "xz", "bz2", "zst"},
                           mib_bytes(ctx.config.archiveMinMib));
}

// The top level of Downloads only: a folder's age is its own, not that of its contents.
std::vector<Triple> old_downloads(const Ctx& ctx) {
  std::vector<Triple> out;
  // The first entry of user_dirs is treated as Downloads.
  if (ctx.roots.user_dirs.empty()) return out;
  auto listed = list_folder(ctx.roots.user_dirs.front());
  if (!listed) return out;
  for (const auto& e : *listed) {
    // Hidden entries are skipped. Names are never empty here, since list_folder keeps only real
    // entries.
    if (e.name.front() == '.') continue;
    const auto age = platform::age_days(platform::mtime_secs(e.st));
    // Folders and links are judged by their own mtime. With the default of 90, an item 90 days old
    // is kept and one 89 days old is not.
    if (age >= ctx.config.downloadAgeDays) out.push_back({e.path, age_note(age), false});
  }
  return out;
}

std::vector<Triple> custom(const Ctx& ctx) {
  std::vector<Triple> out;
  for (const auto& rule : ctx.config.customRules) {
    // Only absolute folders are walked; an empty or relative folder skips the whole rule.
    if (rule.folder.empty() || rule.folder.front() != '/') continue;
    // Normalised once per rule; for example " .ZIP " becomes "zip".
    const auto extensions = normalise_extensions(rule.extensions);
    const auto min_bytes = mib_bytes(rule.minSizeMib);
    // The same note is used for every file this rule finds.
    const std::string note = i18n::format(i18n::t("Règle : {}", "Rule: {}"), {rule.folder});
    // Rules are walked to depth 8, deeper than the user folders' 4.
    bounded_walk(rule.folder, 8, ctx.cancel, [&](const fs::path& path, const struct statx& st) {
      if (!extensions.empty()) {
        const std::string ext = filesystem_scanner::extension_of(path.native());
        bool match = false;
        // An empty extension list skips this check, so every file passes it.
        for (const auto& e : extensions) match = match || e == ext;
        if (!match) return;
      }
      // A minAgeDays of 0 and a minSizeMib of 0 let any age and any size through.
      if (platform::age_days(platform::mtime_secs(st)) < rule.minAgeDays) return;
      if (st.stx_size < min_bytes) return;
      out.push_back({path, note, false});
    });
  }
  return out;
}

}  // namespace

Ctx make_ctx(const GlobalConfig& config, const Roots& roots, const Cancel& cancel) {
  // Asks for the Linux layout, which gives the cache and configuration folders.
  const auto [cache, configuration] = platform::layout(roots.home, platform::Os::Linux);
  // The list of running programs is captured once, here, for the whole scan.
  return Ctx{cache, configuration, platform::data_home(roots.home), roots.home, roots, config, cancel,
             platform::running_apps()};
}

// Ids are compared exactly; old_logs and any unknown id fall through to the empty result.
std::vector<Triple> collect(std::string_view id, const Ctx& ctx) {
  if (id == "user_caches") return user_caches(ctx);
  if (id == "dev_caches") return dev_caches(ctx);
  if (id == "build_artifacts") return build_artifacts(ctx);
  if (id == "corrupted_dbs") return corrupted_dbs(ctx);
  if (id == "installers") return installers(ctx);
  if (id == "archives") return archives(ctx);
  if (id == "old_downloads") return old_downloads(ctx);
  if (id == "custom") return custom(ctx);
  return {};
}

std::optional<std::vector<Listed>> list_folder(const fs::path& folder) {
  // O_DIRECTORY makes the open fail on anything that is not a folder.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // On success, fdopendir takes over fd and closedir releases it. Only on failure must fd be
  // closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Listed> out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Listed l;
    // The metadata is read relative to the open folder and without following links. An entry
    // removed between readdir and this call is dropped.
    if (::fstatat(::dirfd(dir), e->d_name, &l.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    l.name = name;
    l.path = os::child_path(folder.native(), name);
    out.push_back(std::move(l));
  }
  ::closedir(dir);
  return out;
}

bool present(const fs::path& path) {
  struct stat st;
  // lstat reads the path's own metadata, so a dangling link still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

void bounded_walk(const fs::path& root, unsigned depth_limit, const Cancel& cancel, const FileTest& file_test) {
  tree_walk::Options options;
  options.cancel = &cancel;
  // Only the root may be a link; tree_walk follows no link below it.
  options.follow_root_link = true;
  BoundedWalk visitor(depth_limit, file_test);
  tree_walk::walk(root, options, visitor);
}

std::string age_note(std::uint64_t days) {
  return i18n::format(i18n::t("Non modifié depuis {} jours", "Not modified for {} days"), {std::to_string(days)});
}

std::vector<std::string> normalise_extensions(const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  for (const auto& raw : extensions) {
    // Trims the text, then strips any number of leading dots: "..tgz" becomes "tgz", and "." alone
    // becomes empty and is dropped.
    std::string_view e = os::trim_unicode(raw);
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (e.empty()) continue;
    out.push_back(os::lower(e));
  }
  return out;
}

}  // namespace zembrol::global_cleanup

