// Volumes, hidden volumes and the disk tool.
#include "system/disks.hpp"

#include <algorithm>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"

namespace zembrol::disks {

namespace {

// Any kind other than "system" or "data" gets the external-drive note.
std::string mounted_note(std::string_view kind) {
  if (kind == "system")
    return i18n::t("Disque de démarrage : système, applications et vos fichiers.",
                   "Startup disk: system, applications and your files.");
  if (kind == "data") return i18n::t("Volume de données.", "Data volume.");
  return i18n::t("Disque externe ou amovible.", "External or removable drive.");
}

// This rank is the primary sort key in mounted_entries, so external drives come last.
int rank(std::string_view kind) {
  if (kind == "system") return 0;
  if (kind == "data") return 1;
  return 2;
}

// The result is clamped at 0 when more space is reported as available than the total. For example,
// total 100 and available 120 give 0 instead of a wrapped-around value.
std::uint64_t used_of(std::uint64_t total, std::uint64_t available) {
  return total > available ? total - available : 0;
}

}  // namespace

Json to_json(const Volume& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["mount"] = or_null(v.mount);
  j["fileSystem"] = v.fileSystem;
  j["total"] = v.total;
  j["available"] = or_null(v.available);
  j["used"] = v.used;
  j["kind"] = v.kind;
  j["removable"] = v.removable;
  j["readOnly"] = v.readOnly;
  j["encrypted"] = or_null(v.encrypted);
  j["note"] = v.note;
  return j;
}

Json to_json(const DiskOverview& o) {
  Json j = Json::object();
  Json volumes = Json::array();
  for (const auto& v : o.volumes) volumes.push_back(to_json(v));
  Json hidden = Json::array();
  for (const auto& v : o.hidden) hidden.push_back(to_json(v));
  j["volumes"] = std::move(volumes);
  j["hidden"] = std::move(hidden);
  j["diskTool"] = or_null(o.diskTool);
  j["restoreTool"] = or_null(o.restoreTool);
  j["restorePoints"] = or_null(o.restorePoints);
  return j;
}

std::vector<Volume> mounted_entries(const std::vector<platform::MountedVolume>& mounted,
                                    const std::function<std::optional<std::string>(const std::string&)>& label) {
  // The system volume is found by comparing this node text with the node text of each mount point.
  std::string system = platform::node_text(platform::system_volume().native());
  std::vector<Volume> out;
  for (const auto& m : mounted) {
    std::string mount = os::utf8_lossy(m.mount_point);
    if (m.total == 0) continue;
    // The first volume with a given mount text is kept, and later ones with the same text are
    // skipped.
    if (std::any_of(out.begin(), out.end(), [&](const Volume& v) { return v.mount == mount; })) continue;
    Volume v;
    bool is_system = platform::node_text(m.mount_point) == system;
    // "system" is checked before removable, so a removable system volume still ranks first.
    v.kind = is_system ? "system" : m.removable ? "external" : "data";
    // A missing label and an empty label give the same result. An unlabeled "/data" shows "Local
    // disk (/data)", and a label "Backup" shows "Backup (/data)".
    std::string shown = os::utf8_lossy(label(m.mount_point).value_or(""));
    v.name = shown.empty() ? i18n::format(i18n::t("Disque local ({})", "Local disk ({})"), {mount})
                           : i18n::format("{} ({})", {shown, mount});
    v.mount = mount;
    v.fileSystem = os::utf8_lossy(m.file_system);
    v.total = m.total;
    v.available = m.available;
    v.used = used_of(m.total, m.available);
    v.removable = m.removable;
    // The system volume is always reported as writable, whatever the mount flags say.
    v.readOnly = is_system ? false : m.read_only;
    v.note = mounted_note(v.kind);
    out.push_back(std::move(v));
  }
  // Example: data 1 TB, external 2 TB, system 500 GB and data 2 TB sort as system, data 2 TB, data
  // 1 TB, external. Equal kind and size keep their input order.
  std::stable_sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    return a.total > b.total;
  });
  return out;
}

namespace {

// A missing key or a non-text value gives empty text, which hidden_entry treats as an absent
// field.
std::string text_of(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// lsblk writes its flags as booleans; older releases wrote "0" and "1".
bool flag_of(const Json& node, const char* key) {
  // A missing key or any other JSON type reads as false, so a volume is dropped only for a flag
  // that lsblk actually set.
  auto it = node.find(key);
  if (it == node.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return it->get<std::string>() == "1";
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  return false;
}

// Only non-negative integers are accepted. A size written as text gives none, and hidden_entry
// then drops the node.
std::optional<std::uint64_t> size_of(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool mounted_somewhere(const Json& node) {
  auto mounted = [](const Json& v) {
    // Only text starting with "/" counts as a mount point, so null entries and empty texts in
    // either key mean the volume is not mounted.
    return v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().front() == '/';
  };
  for (const char* key : {"mountpoints", "mountpoint"}) {
    auto it = node.find(key);
    if (it == node.end()) continue;
    if (it->is_array()) {
      for (const auto& m : *it)
        if (mounted(m)) return true;
    } else if (mounted(*it)) {
      return true;
    }
  }
  return false;
}

// The match ignores case only because the text is lowered and each word is already written in
// lower case: "WinRE tools" matches "winre".
bool holds_any(const std::string& text, std::initializer_list<const char*> words) {
  std::string lower = os::lower(text);
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

std::optional<Volume> hidden_entry(const Json& node) {
  std::string type = text_of(node, "type");
  if (type != "part" && type != "lvm" && type != "crypt") return std::nullopt;
  std::string fs_type = text_of(node, "fstype");
  auto size = size_of(node, "size");
  if (fs_type.empty() || !size || *size == 0) return std::nullopt;
  if (flag_of(node, "rm") || flag_of(node, "hotplug") || mounted_somewhere(node)) return std::nullopt;

  std::string label = os::utf8_lossy(text_of(node, "label"));
  std::string part_label = os::utf8_lossy(text_of(node, "partlabel"));
  std::string part_type = os::lower(text_of(node, "parttype"));
  std::string version = os::lower(text_of(node, "fsver"));
  Volume v;
  // The branches are tried in order, so a FAT32 partition with a recovery label is named recovery,
  // not EFI. The partition type was lowered, so either case from lsblk matches.
  auto recovery = {"recovery", "récupération", "winre"};
  if (holds_any(label, recovery) || holds_any(part_label, recovery) ||
      part_type == "de94bba4-06d1-4d40-a16a-bfd50179d6ac") {
    v.name = i18n::t("Partition de récupération", "Recovery partition");
    v.note = i18n::t("Outils de réparation et de réinitialisation du système. Indispensable.",
                     "System repair and reset tools. Required.");
  } else if (part_type == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" || part_type == "0xef" || version == "fat32") {
    v.name = i18n::t("Partition de démarrage (EFI)", "Boot partition (EFI)");
    v.note = i18n::t("Démarrage de l’ordinateur. Indispensable.", "Starts the computer. Required.");
  } else if (fs_type == "swap") {
    v.name = i18n::t("Espace d’échange", "Swap space");
    v.note = i18n::t("Mémoire virtuelle du système, sur une partition. Gérée par le système.",
                     "System virtual memory, on a partition. Managed by the system.");
  } else {
    v.name = !label.empty() ? label : i18n::t("Volume sans point de montage", "Volume without a mount point");
    v.note = i18n::t("Volume non visible dans le gestionnaire de fichiers.", "Volume not shown in the file manager.");
  }
  v.fileSystem = os::utf8_lossy(fs_type);
  v.total = *size;
  v.available = size_of(node, "fsavail");
  // Without an fsavail number, the whole size counts as used: size 500 with no fsavail gives used
  // 500.
  v.used = v.available ? used_of(*size, *v.available) : *size;
  v.kind = "hidden";
  // Hidden volumes keep a null mount and are always marked read-only.
  v.readOnly = true;
  return v;
}

}  // namespace

std::vector<Volume> parse_lsblk(std::string_view output) {
  // A parse failure, a non-object or a missing "blockdevices" array gives an empty list, never an
  // error.
  auto parsed = parse_json(output, false);
  if (!parsed || !parsed->is_object()) return {};
  auto devices = parsed->find("blockdevices");
  if (devices == parsed->end() || !devices->is_array()) return {};
  std::vector<Volume> out;
  // Depth first with a work list: a node's children are visited, in order, before its next
  // sibling.
  std::vector<const Json*> pending;
  // Pushing in reverse makes the first device pop first. The tree sda{sda1, sda2}, sdb is visited
  // as sda, sda1, sda2, sdb.
  for (auto it = devices->rbegin(); it != devices->rend(); ++it) pending.push_back(&*it);
  while (!pending.empty()) {
    // These pointers point into `parsed`, which lives until the function returns.
    const Json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object()) continue;
    auto children = node.find("children");
    // A node with children is never a candidate itself. A disk holding partitions is skipped while
    // its partitions are checked, and an empty children array counts as a leaf.
    if (children != node.end() && children->is_array() && !children->empty()) {
      for (auto it = children->rbegin(); it != children->rend(); ++it) pending.push_back(&*it);
      continue;
    }
    if (auto v = hidden_entry(node)) out.push_back(std::move(*v));
  }
  return out;
}

std::vector<Volume> hidden_volumes() {
  platform::RunSpec spec;
  spec.program = "lsblk";
  // -J gives JSON, -b gives sizes in bytes (size_of accepts only integers), and -p gives full
  // device paths. The columns are the keys that parse_lsblk reads.
  spec.args = {"-J", "-b", "-p", "-o", "NAME,TYPE,SIZE,FSTYPE,FSVER,LABEL,PARTLABEL,PARTTYPE,FSAVAIL,MOUNTPOINTS,RM,HOTPLUG"};
  spec.timeout = std::chrono::seconds(5);
  spec.capture_stderr = false;
  auto r = platform::run(spec);
  // A run that cannot start or does not succeed gives an empty list.
  if (!r || !r->success()) return {};
  return parse_lsblk(r->out);
}

std::optional<Tool> disk_tool() {
  struct Candidate {
    const char* program;
    std::string label;
  };
  // gnome-disks is tried first. The command holds only the path that was found, so open_tool
  // starts the tool without arguments.
  for (const auto& c : {Candidate{"gnome-disks", i18n::t("Disques", "Disks")}, Candidate{"gparted", "GParted"}})
    if (auto found = platform::find_program(c.program)) return Tool{c.label, {found->string()}};
  return std::nullopt;
}

std::optional<Tool> restore_tool() { return std::nullopt; }

DiskOverview overview() {
  DiskOverview o;
  o.volumes = mounted_entries(platform::mounted_volumes(), [](const std::string& mount) {
    return platform::volume_label(mount);
  });
  o.hidden = hidden_volumes();
  // Only the tool's label reaches the overview. restoreTool and restorePoints stay null.
  if (auto tool = disk_tool()) o.diskTool = tool->label;
  // Restore points do not exist here: neither their tool nor their panel is offered.
  return o;
}

Status open_tool(std::string_view which) {
  std::optional<Tool> tool;
  if (which == "disks") tool = disk_tool();
  else if (which == "restore") tool = restore_tool();
  // Any other `which`, and "restore", which has no tool, get this same no-tool message.
  if (!tool || tool->command.empty())
    return fail(i18n::t("Aucun outil de gestion des disques n’est installé.", "No disk management tool is installed."));
  std::vector<std::string> args(tool->command.begin() + 1, tool->command.end());
  return platform::start_detached(tool->command.front(), args);
}

}  // namespace zembrol::disks
