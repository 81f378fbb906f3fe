/*
 * Gathers the metadata of one item that is sent to the model. describe holds the index's shared
 * lock and reads the names setting, then calls build_payload. That function stats the item without
 * following links and classifies its risk. It takes folder sizes from the scan index and file
 * sizes from the stat, lists up to 25 child names of folders that are neither personal nor cloud,
 * and masks the path of personal or cloud items when names are hidden. to_json writes absent
 * values as null.
 */
#include "ai/ai_payload.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"

namespace zembrol::ai {

namespace {

constexpr std::size_t max_children = 25;

const char* system_name(platform::Os os) {
  switch (os) {
    case platform::Os::macOS: return "macOS";
    case platform::Os::Windows: return "Windows";
    case platform::Os::Linux: return "Linux";
  }
  // This is reached only for a value outside the three listed enumerators.
  return "Linux";
}

// Whole seconds since the epoch; nothing for a time before it.
std::optional<std::int64_t> seconds_of(const struct statx_timestamp& t) {
  // A negative time gives nothing, so created or modified becomes null.
  if (t.tv_sec < 0) return std::nullopt;
  return t.tv_sec;
}

// Every name of the folder, sorted by bytes; empty when it cannot be listed.
std::vector<std::string> child_names(const std::string& folder) {
  std::vector<std::string> names;
  // O_NOFOLLOW leaves a symbolic link to a folder unlisted, and O_DIRECTORY makes the open fail
  // for anything that is not a folder.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  // Once fdopendir succeeds it owns the descriptor and closedir closes it; only on failure is the
  // descriptor closed here.
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(os::utf8_lossy(name));
  }
  ::closedir(dir);
  // The names are sorted before truncating, so the same 25 names are kept from one run to the
  // next.
  std::stable_sort(names.begin(), names.end());
  if (names.size() > max_children) names.resize(max_children);
  return names;
}

}  // namespace

Json to_json(const AiPayload& p) {
  Json j = Json::object();
  j["system"] = p.system;
  j["path"] = p.path;
  j["kind"] = p.kind;
  j["extension"] = p.extension;
  j["allocatedBytes"] = or_null(p.allocatedBytes);
  j["logicalBytes"] = or_null(p.logicalBytes);
  j["files"] = or_null(p.files);
  j["created"] = or_null(p.created);
  j["modified"] = or_null(p.modified);
  j["cloudOnly"] = p.cloudOnly;
  j["riskLevel"] = p.riskLevel;
  j["riskReason"] = p.riskReason;
  j["children"] = p.children;
  return j;
}

// With home /home/u, /home/u gives "~", /home/u/Documents/a.txt gives "~/Documents/a.txt" and
// /etc/x stays "/etc/x". An empty home skips the shortening.
std::string short_path(std::string_view path, std::string_view home) {
  if (!home.empty())
    if (auto rest = paths::relative_to(path, home)) return os::utf8_lossy(rest->empty() ? "~" : "~/" + *rest);
  return os::utf8_lossy(path);
}

// For example, "~/Documents/Work/Notes/r.pdf" (five parts) with extension "pdf" becomes
// "~/Documents/…/file.pdf" in English. "~/Documents/r.pdf" (three parts) becomes
// "~/Documents/file.pdf", with no ellipsis. Paths of fewer than three parts are returned
// unchanged.
std::string masked_path(std::string_view shortened, std::string_view extension, bool folder) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto slash = shortened.find('/', start);
    parts.push_back(shortened.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 3) return std::string(shortened);
  std::string word;
  if (folder) word = i18n::t("dossier", "folder");
  else if (!extension.empty()) word = i18n::t("fichier.", "file.") + std::string(extension);
  else word = i18n::t("fichier", "file");
  std::string out = std::string(parts[0]) + "/" + std::string(parts[1]);
  if (parts.size() > 3) out += "/\u2026";
  return out + "/" + word;
}

Result<AiPayload> build_payload(const std::string& path, const ScanIndex* index, const Roots& roots, bool hide_names) {
  struct statx m;
  // AT_SYMLINK_NOFOLLOW describes a link itself, not its target, and any stat failure is reported
  // as an item that no longer exists.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &m) != 0)
    return fail(i18n::t("Cet élément n'existe plus.", "This item no longer exists."));
  const bool link = S_ISLNK(m.stx_mode);
  const bool folder = S_ISDIR(m.stx_mode);
  Risk risk = classify(path, folder, roots);

  AiPayload p;
  p.system = system_name(roots.os);
  p.kind = folder ? "dossier" : link ? "lien symbolique" : "fichier";
  if (folder) {
    // Folder sizes come only from an index that covers the path and has stats for it; otherwise
    // they stay null.
    if (index && index->covers(path))
      if (auto stats = index->dir_stats(path)) {
        p.allocatedBytes = stats->allocated;
        p.logicalBytes = stats->logical;
        p.files = stats->files;
      }
    if (risk.level != RiskLevel::personnel && !risk.cloud) p.children = child_names(path);
  } else {
    // Files and links get their sizes from their own stat, so a link reports the link's sizes.
    p.allocatedBytes = platform::allocated_size(m);
    p.logicalBytes = m.stx_size;
  }
  const std::string extension = filesystem_scanner::extension_of(path);
  const std::string shortened = short_path(path, roots.home.native());
  // Masking applies only when names are hidden and the item is personal or in the cloud.
  p.path = hide_names && (risk.level == RiskLevel::personnel || risk.cloud)
               ? masked_path(shortened, extension, folder)
               : shortened;
  if (!folder && !link) p.extension = extension;
  // The creation time is used only when the file system reported it in the stat's mask.
  if (m.stx_mask & STATX_BTIME)
    if (auto s = seconds_of(m.stx_btime)) p.created = history_manager::utc_date(*s);
  if (auto s = seconds_of(m.stx_mtime)) p.modified = history_manager::utc_date(*s);
  p.riskLevel = wire_name(risk.level);
  p.riskReason = risk.reason;
  return p;
}

Result<AiPayload> describe(const SettingsStore& settings, const IndexCell& cell, const Roots& roots,
                           const std::string& path) {
  // The shared lock is held through build_payload, so the index cannot be replaced while it is
  // being read.
  std::shared_lock lock(cell.lock);
  const bool hide = !settings.load().aiShowNames;
  return build_payload(path, cell.index.get(), roots, hide);
}

}  // namespace zembrol::ai
