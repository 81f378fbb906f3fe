// The places a verified copy can go, found in the mount table.
#include <algorithm>
#include <sys/stat.h>

#include "archive/archive.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/os/time_limit.hpp"
#include "platform/platform.hpp"

namespace zembrol::archive {

namespace fs = std::filesystem;

namespace {

// Each probe of a mount waits at most 2000 ms, so a mount that does not answer cannot stall the
// listing.
constexpr std::chrono::milliseconds probe_limit{2000};

// The name of the Google Drive root folder in English, French, Spanish, German and Italian.
constexpr const char* drive_folders[] = {"My Drive", "Mon Drive", "Mi unidad", "Meine Ablage", "Il mio Drive"};

const char* kind_name(DestinationKind k) {
  switch (k) {
    case DestinationKind::googleDrive: return "googleDrive";
    case DestinationKind::pCloud: return "pCloud";
    case DestinationKind::cloud: return "cloud";
    case DestinationKind::volume: return "volume";
  }
  return "volume";
}

// Kernel and memory file systems hold no user data to copy to.
bool system_mount(const os::Mount& m) {
  static const char* types[] = {"proc",    "sysfs",     "cgroup",   "cgroup2",   "devpts",     "devtmpfs",
                                "mqueue",  "debugfs",   "tracefs",  "securityfs", "pstore",   "bpf",
                                "configfs", "fusectl",  "hugetlbfs", "autofs",   "binfmt_misc", "efivarfs",
                                "nsfs",    "rpc_pipefs", "ramfs"};
  for (const char* t : types)
    if (m.fs_type == t) return true;
  // A mount is also excluded by location: anything at or below /proc, /sys or /dev.
  return os::path_within(m.mount_point, "/proc") || os::path_within(m.mount_point, "/sys") ||
         os::path_within(m.mount_point, "/dev");
}

bool network_mount(const os::Mount& m) {
  // Mounts of these types are listed even when they are not among the external roots.
  static const char* types[] = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "fuse.sshfs"};
  return std::any_of(std::begin(types), std::end(types), [&](const char* t) { return m.fs_type == t; });
}

// Whether `folder` is a folder, links followed; a mount that does not answer in time is not.
bool is_folder(const std::string& folder, const std::string& mount_point) {
  // The stat runs through call_with_limit on the mount point. A probe with no answer and a
  // negative answer both give false.
  auto answer = os::call_with_limit<bool>(mount_point, probe_limit, [folder]() -> std::optional<bool> {
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  });
  return answer && *answer;
}

// Case-insensitive substring match, so "fuse.pCloud" matches.
bool mentions_pcloud(const std::string& text) { return os::lower(text).find("pcloud") != std::string::npos; }

}  // namespace

Json to_json(const Destination& d) {
  Json j = Json::object();
  j["kind"] = kind_name(d.kind);
  j["name"] = d.name;
  j["path"] = d.path;
  j["availableBytes"] = or_null(d.availableBytes);
  j["note"] = or_null(d.note);
  return j;
}

Destination destination(DestinationKind kind, std::string name, const fs::path& path) {
  Destination d;
  d.kind = kind;
  d.name = std::move(name);
  d.path = os::utf8_lossy(path.native());
  // availableBytes stays empty when disk_space gives nothing. Every kind except volume gets the
  // sync note.
  if (auto space = platform::disk_space(path)) d.availableBytes = space->available;
  if (kind != DestinationKind::volume)
    d.note = i18n::t(
        "Copie d'abord sur cet ordinateur, puis envoi en ligne par l'application du service : gardez-la ouverte "
        "jusqu'à la fin de la synchronisation.",
        "Copied to this computer first, then uploaded by the service's app: keep it open until syncing finishes.");
  return d;
}

std::vector<Destination> destinations(const std::vector<os::Mount>& mounts, const std::vector<fs::path>& external_roots) {
  std::vector<Destination> out;
  std::vector<std::string> seen;       // each mount point once, where it first appears
  std::vector<std::string> cloud_mounts;
  for (const auto& m : mounts) {
    // Mount points already seen are skipped, so only a point's first entry in the table is used.
    if (system_mount(m) || std::find(seen.begin(), seen.end(), m.mount_point) != seen.end()) continue;
    seen.push_back(m.mount_point);
    bool found = false;
    // The first name in drive_folders that exists as a folder wins. Otherwise the pCloud kind is
    // chosen from the mount's type, source or volume label.
    for (const char* name : drive_folders) {
      std::string folder = os::child_path(m.mount_point, name);
      if (!is_folder(folder, m.mount_point)) continue;
      out.push_back(destination(DestinationKind::googleDrive, "Google Drive (" + m.mount_point + ")", folder));
      found = true;
      break;
    }
    if (!found) {
      std::optional<std::string> label = platform::volume_label(m.mount_point);
      if (mentions_pcloud(m.fs_type) || mentions_pcloud(m.source) || (label && mentions_pcloud(*label))) {
        out.push_back(destination(DestinationKind::pCloud, "pCloud Drive (" + m.mount_point + ")", m.mount_point));
        found = true;
      }
    }
    if (found) cloud_mounts.push_back(m.mount_point);
  }

  std::vector<std::string> listed;
  // This second pass keeps external roots and network mounts only. It excludes "/", mounts already
  // listed as cloud, repeats, and mounts with unknown or zero free space.
  for (const auto& m : mounts) {
    const bool external = std::find(external_roots.begin(), external_roots.end(), fs::path(m.mount_point)) !=
                          external_roots.end();
    if (!external && !network_mount(m)) continue;
    if (platform::node_text(m.mount_point) == "/") continue;
    if (std::find(cloud_mounts.begin(), cloud_mounts.end(), m.mount_point) != cloud_mounts.end()) continue;
    if (std::find(listed.begin(), listed.end(), m.mount_point) != listed.end()) continue;
    auto space = platform::disk_space(m.mount_point);
    if (!space || space->available == 0) continue;
    listed.push_back(m.mount_point);
    std::optional<std::string> label = platform::volume_label(m.mount_point);
    // A non-empty volume label is used when there is one; otherwise the last component of the
    // mount point, so /media/u/USB shows as "USB".
    std::string shown = label && !label->empty() ? *label : fs::path(m.mount_point).filename().string();
    out.push_back(destination(DestinationKind::volume, i18n::format(i18n::t("Disque {}", "Drive {}"), {shown}),
                              m.mount_point));
  }
  return out;
}

std::vector<Destination> destinations() {
  std::vector<fs::path> roots;
  // Feeds the live mount table and the platform's external volume roots into the two-pass listing
  // above.
  for (const auto& v : platform::external_volumes()) roots.push_back(v.root);
  return destinations(os::read_mounts(), roots);
}

}  // namespace zembrol::archive
