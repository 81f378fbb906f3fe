// The space the system manages by itself: swap files, older kernels, the package cache,
// temporary folders, crash reports and logs.
#include <algorithm>
#include <set>
#include <sys/utsname.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/mounts.hpp"
#include "platform/os/text.hpp"
#include "scan/storage_analyzer.hpp"
#include "system/disks.hpp"

namespace zembrol::disks {

namespace fs = std::filesystem;

namespace {

// Only "temp" sets shows_path, and then its first path is reported.
struct Place {
  std::string key;
  std::string label;
  std::string note;
  std::vector<fs::path> paths;
  bool shows_path = false;
};

// A path of the running system placed under `root`.
fs::path under(const fs::path& root, const fs::path& system_path) { return root / system_path.relative_path(); }

// The two fixed names come first, then each file that /proc/swaps names, moved under `root`,
// skipping names already in the list. An unreadable table leaves only the fixed two.
std::vector<fs::path> swap_files(const fs::path& root) {
  std::vector<fs::path> out = {under(root, "/swapfile"), under(root, "/swap.img")};
  if (auto table = os::read_file(under(root, "/proc/swaps")))
    for (const auto& name : os::parse_swap_files(*table)) {
      fs::path p = under(root, name);
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
  return out;
}

// Returns empty text when uname fails. Erasing empty text from the release set then removes
// nothing, so every release found is listed.
std::string running_release() {
  struct utsname u;
  return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

// Every kernel release that has an image in /boot or modules in /lib/modules, except the one
// running, with the files each one keeps.
std::vector<fs::path> older_kernels(const fs::path& root) {
  // A set lists a release once even when it has both an image and a modules folder, and keeps
  // releases in sorted text order.
  std::set<std::string> releases;
  std::error_code ec;
  const std::string prefix = "vmlinuz-";
  // A missing folder sets ec, and the loop then has no entries instead of throwing.
  for (const auto& e : fs::directory_iterator(under(root, "/boot"), ec)) {
    std::string name = e.path().filename().string();
    // The length check drops a bare "vmlinuz-". "vmlinuz-X" gives release "X".
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) releases.insert(name.substr(prefix.size()));
  }
  for (const auto& e : fs::directory_iterator(under(root, "/lib/modules"), ec)) {
    std::error_code e2;
    if (e.is_directory(e2)) releases.insert(e.path().filename().string());
  }
  releases.erase(running_release());
  std::vector<fs::path> out;
  // Each older release adds five paths: four boot files and its modules folder, whether or not
  // each one exists.
  for (const auto& v : releases) {
    for (const char* kind : {"vmlinuz-", "initrd.img-", "System.map-", "config-"})
      out.push_back(under(root, "/boot") / (kind + v));
    out.push_back(under(root, "/lib/modules") / v);
  }
  return out;
}

// The places in their fixed order, texts in the language of this moment.
std::vector<Place> places(const fs::path& root) {
  std::vector<Place> out;
  // This push order is the tie order of the final stable sort.
  out.push_back({"pagefile", i18n::t("Fichier d’échange", "Swap file"),
                 i18n::t("Mémoire virtuelle du système (/swapfile, fichiers d’échange actifs). Géré par le système.",
                         "System virtual memory (/swapfile, active swap files). Managed by the system."),
                 swap_files(root)});
  // Hibernation writes to swap here: there is no hibernation file of its own to list.
  out.push_back({"windows-old", i18n::t("Anciens noyaux Linux", "Older Linux kernels"),
                 i18n::t("Gardés après une mise à jour pour revenir en arrière. Supprimez-les avec « sudo apt autoremove ».",
                         "Kept after an update to roll back. Remove them with “sudo apt autoremove”."),
                 older_kernels(root)});
  out.push_back({"updates", i18n::t("Paquets téléchargés", "Downloaded packages"),
                 i18n::t("Fichiers d’installation d’APT. Videz-les avec « sudo apt clean ».",
                         "APT installation files. Remove them with “sudo apt clean”."),
                 {under(root, "/var/cache/apt/archives")}});
  // The only place that shows a path: its first path, /tmp under `root`.
  out.push_back({"temp", i18n::t("Fichiers temporaires", "Temporary files"),
                 i18n::t("Dossiers temporaires du système et des applications.", "Temporary folders of the system and apps."),
                 {under(root, "/tmp"), under(root, "/var/tmp")}, true});
  out.push_back({"error-reports", i18n::t("Rapports d’erreurs", "Error reports"),
                 i18n::t("Rapports de plantage et vidages mémoire des programmes.", "Crash reports and core dumps of programs."),
                 {under(root, "/var/crash"), under(root, "/var/lib/systemd/coredump")}});
  out.push_back({"logs", i18n::t("Journaux", "Logs"),
                 i18n::t("Historique technique du système, dont le journal de systemd.",
                         "System technical history, including the systemd journal."),
                 {under(root, "/var/log")}});
  return out;
}

}  // namespace

Json to_json(const SystemItem& item) {
  Json j = Json::object();
  j["key"] = item.key;
  j["label"] = item.label;
  j["note"] = item.note;
  j["bytes"] = item.bytes;
  j["partial"] = item.partial;
  j["path"] = or_null(item.path);
  return j;
}

Json to_json(const std::vector<SystemItem>& items) {
  Json list = Json::array();
  for (const auto& i : items) list.push_back(to_json(i));
  return list;
}

std::vector<SystemItem> system_space(const Cancel& cancel, const fs::path& root) {
  auto list = places(root);
  // Two threads for the folder walks, whatever the machine has.
  auto measure = [&](const fs::path& p) { return storage_analyzer::measure_size(p, cancel, 2); };
  std::vector<SystemItem> out;
  for (const auto& place : list) {
    // Cancellation is checked between places, and places already measured are kept.
    if (cancel.is_set()) break;
    SystemItem item{place.key, place.label, place.note};
    bool stopped = false;
    for (const auto& p : place.paths) {
      auto m = measure(p);
      // A missing measurement stops the whole listing, not only this place. The places kept so far
      // are still sorted and returned.
      if (!m) {
        stopped = true;
        break;
      }
      item.bytes += m->bytes;
      // A place is partial as soon as any one of its paths was measured only in part.
      item.partial = item.partial || m->partial;
    }
    if (stopped) break;
    // A place holding nothing is left out entirely.
    if (item.bytes == 0) continue;
    if (place.shows_path) item.path = os::utf8_lossy(place.paths.front().native());
    out.push_back(std::move(item));
  }
  // Example: swap 1000, temp 300 and logs 300 sort as swap, temp, logs, because temp comes before
  // logs in the fixed order.
  std::stable_sort(out.begin(), out.end(), [](const SystemItem& a, const SystemItem& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace zembrol::disks
