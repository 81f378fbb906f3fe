// The volumes of the overview from mount-table fixtures, the hidden volumes from lsblk answers,
// and the disk tool with stand-in programs first on PATH.
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "platform/os/mounts.hpp"
#include "support/testing.hpp"
#include "system/disks.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using testing::PathFirst;
using testing::TempHome;

// Sets the interface language for one scope and afterwards puts back "fr" rather than the earlier
// language, so every test that checks texts sets its own.
struct Language {
  explicit Language(const char* code) { i18n::set(code); }
  ~Language() { i18n::set("fr"); }
};

// Bind mounts, btrfs subvolumes, a squashfs image, an escaped name, read-only flags in both
// places, a tmpfs, an empty card reader and a mount whose space cannot be read.
constexpr const char* mountinfo =
    "21 1 0:50 / / rw,relatime - overlay overlay ro,lowerdir=/l,upperdir=/u\n"
    "30 21 8:1 / /data rw,relatime - ext4 /dev/sda1 rw\n"
    "31 21 8:1 /sub /srv/bind rw,relatime - ext4 /dev/sda1 rw\n"
    "32 21 0:40 /@home /home rw,relatime - btrfs /dev/sdb2 rw,subvol=/@home\n"
    "33 21 0:40 /@snap /snapshots rw,relatime - btrfs /dev/sdb2 rw,subvol=/@snap\n"
    "34 21 7:3 / /snap/core/123 ro,nodev - squashfs /dev/loop3 ro\n"
    "35 21 8:33 / /media/ann/My\\040Disk rw,nosuid shared:7 - vfat /dev/sdc1 rw,uid=1000\n"
    "36 21 8:49 / /mnt/old rw,relatime - ext4 /dev/sdd1 ro,errors=remount-ro\n"
    "37 21 8:50 / /mnt/frozen ro,relatime - ext4 /dev/sdd2 rw\n"
    "38 21 0:60 / /run/user/1000 rw,nosuid - tmpfs tmpfs rw\n"
    "39 21 8:65 / /media/card rw - vfat /dev/sde1 rw\n"
    "40 21 8:81 / /mnt/gone rw - nfs4 /dev/sdf1 rw\n"
    "41 30 0:70 / /data/.snapshots rw - tmpfs none rw\n";

// Decimal gigabytes, the unit of every size in the probe and in the expected used values.
constexpr std::uint64_t GB = 1000ull * 1000 * 1000;

// Stands in for the system: block_device maps a device path to its major:minor pair, space maps a
// mount point to its total and available bytes, and each lookup gives nullopt for anything not
// listed, as for /mnt/gone and /data/.snapshots.
platform::VolumeProbe fixture_probe() {
  static const std::map<std::string, std::pair<unsigned, unsigned>> devices = {
      {"/dev/sda1", {8, 1}},   {"/dev/sdb2", {8, 18}}, {"/dev/loop3", {7, 3}},  {"/dev/sdc1", {8, 33}},
      {"/dev/sdd1", {8, 49}},  {"/dev/sdd2", {8, 50}}, {"/dev/sde1", {8, 65}},  {"/dev/sdf1", {8, 81}}};
  // "/media/ann/My Disk" reports more available than total (2500 GB of 2000 GB), and
  // "/media/card", the empty card reader, reports 0 of 0.
  static const std::map<std::string, platform::VolumeSpace> spaces = {
      {"/", {256 * GB, 100 * GB}},        {"/data", {500 * GB, 200 * GB}},     {"/srv/bind", {500 * GB, 200 * GB}},
      {"/home", {1000 * GB, 10 * GB}},    {"/snapshots", {1000 * GB, 10 * GB}}, {"/snap/core/123", {GB, 0}},
      {"/media/ann/My Disk", {2000 * GB, 2500 * GB}}, {"/mnt/old", {300 * GB, 1 * GB}},
      {"/mnt/frozen", {300 * GB, 2 * GB}}, {"/run/user/1000", {GB, GB}},  {"/media/card", {0, 0}}};
  platform::VolumeProbe p;
  p.block_device = [](const std::string& path) -> std::optional<std::pair<unsigned, unsigned>> {
    auto it = devices.find(path);
    if (it == devices.end()) return std::nullopt;
    return it->second;
  };
  p.space = [](const std::string& mount) -> std::optional<platform::VolumeSpace> {
    auto it = spaces.find(mount);
    if (it == spaces.end()) return std::nullopt;
    return it->second;
  };
  // Only 8:33 (/dev/sdc1) and 8:65 (/dev/sde1) count as removable: the USB disk and the card
  // reader.
  p.removable = [](unsigned major, unsigned minor) { return major == 8 && (minor == 33 || minor == 65); };
  return p;
}

std::vector<disks::Volume> fixture_volumes() {
  // The mountinfo text is parsed, measured through the fixture probe, then turned into entries
  // named with the labels below.
  auto mounted = platform::mounted_volumes(os::parse_mountinfo(mountinfo), fixture_probe());
  // An empty label, as for /mnt/old, counts as none, so that volume keeps the "Local disk" name;
  // mounts missing from the map answer nullopt.
  std::map<std::string, std::string> labels = {{"/home", "Home"}, {"/media/ann/My Disk", "USB"}, {"/mnt/old", ""}};
  return disks::mounted_entries(mounted, [&](const std::string& mount) -> std::optional<std::string> {
    auto it = labels.find(mount);
    if (it == labels.end()) return std::nullopt;
    return it->second;
  });
}

TEST(DisksVolumes, MountTableGivesEachFileSystemOnceSortedByKindThenSize) {
  Language en("en");
  auto volumes = fixture_volumes();
  // Expected order: the system volume, then data volumes from largest total to smallest, then the
  // external one. used is total minus available, e.g. 256 − 100 = 156 GB for "/", and 0 when
  // available exceeds total, as on the USB disk.
  struct Row {
    const char* name;
    const char* mount;
    const char* fs;
    const char* kind;
    bool removable, read_only;
    std::uint64_t used;
  } expected[] = {
      {"Local disk (/)", "/", "overlay", "system", false, false, 156 * GB},
      {"Home (/home)", "/home", "btrfs", "data", false, false, 990 * GB},
      {"Local disk (/data)", "/data", "ext4", "data", false, false, 300 * GB},
      {"Local disk (/mnt/old)", "/mnt/old", "ext4", "data", false, true, 299 * GB},
      {"Local disk (/mnt/frozen)", "/mnt/frozen", "ext4", "data", false, true, 298 * GB},
      {"USB (/media/ann/My Disk)", "/media/ann/My Disk", "vfat", "external", true, false, 0},
  };
  // Of 13 mountinfo lines only 6 volumes remain: /srv/bind repeats /dev/sda1 already listed at
  // /data, /snapshots repeats the btrfs file system of /home, and the squashfs, both tmpfs mounts,
  // the card with no space and /mnt/gone, whose space cannot be read, are left out.
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const auto& v = volumes[i];
    const auto& e = expected[i];
    // The \040 escape in the mountinfo path comes back as a space in both name and mount.
    EXPECT_EQ(v.name, e.name) << i;
    EXPECT_EQ(v.mount, std::optional<std::string>(e.mount)) << i;
    EXPECT_EQ(v.fileSystem, e.fs) << i;
    EXPECT_EQ(v.kind, e.kind) << i;
    EXPECT_EQ(v.removable, e.removable) << i;
    // /mnt/old is read-only through its super options (ro,errors=remount-ro), /mnt/frozen through
    // its mount options.
    EXPECT_EQ(v.readOnly, e.read_only) << i;
    EXPECT_EQ(v.used, e.used) << i;
  }
  EXPECT_EQ(volumes[0].note, "Startup disk: system, applications and your files.");
  EXPECT_EQ(volumes[1].note, "Data volume.");
  EXPECT_EQ(volumes[5].note, "External or removable drive.");

  // to_json writes the keys in this fixed order, writes the unknown encryption state as null, and
  // keeps available as measured even above total.
  Json j = disks::to_json(volumes[5]);
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "mount", "fileSystem", "total", "available", "used", "kind",
                                            "removable", "readOnly", "encrypted", "note"}));
  EXPECT_TRUE(j["encrypted"].is_null());
  EXPECT_EQ(j["available"], 2500 * GB);
}

// The same fixture in French: names and notes change, order and count stay.
TEST(DisksVolumes, FrenchNamesAndNotes) {
  Language fr("fr");
  auto volumes = fixture_volumes();
  ASSERT_EQ(volumes.size(), 6u);
  EXPECT_EQ(volumes[0].name, "Disque local (/)");
  EXPECT_EQ(volumes[0].note, "Disque de démarrage : système, applications et vos fichiers.");
  EXPECT_EQ(volumes[2].name, "Disque local (/data)");
  EXPECT_EQ(volumes[2].note, "Volume de données.");
  EXPECT_EQ(volumes[5].note, "Disque externe ou amovible.");
}

TEST(DisksVolumes, RepeatedMountTextAndRemovableSystemVolume) {
  Language en("en");
  std::vector<platform::MountedVolume> mounted = {
      {"/", "ext4", "/dev/sdz1", 100, 40, true, true},
      {"/data", "ext4", "/dev/sdy1", 50, 60, false, false},
      {"/data", "xfs", "/dev/sdx1", 70, 10, false, false},
  };
  // Every label lookup answers nullopt, so names fall back to the generic form.
  auto volumes = disks::mounted_entries(mounted, [](const std::string&) { return std::nullopt; });
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].kind, "system") << "the system test comes before the removable one";
  EXPECT_FALSE(volumes[0].readOnly);
  EXPECT_TRUE(volumes[0].removable);
  // Of the two entries with mount text /data, the ext4 one listed first is kept and reports 0
  // used.
  EXPECT_EQ(volumes[1].fileSystem, "ext4") << "the first of two mounts at one place is kept";
  EXPECT_EQ(volumes[1].used, 0u);
}

// One lsblk answer holding every kind of leaf the rules tell apart, and the ones they leave out.
constexpr const char* lsblk_tree = R"({"blockdevices": [
  {"name":"/dev/sda","type":"disk","size":500107862016,"fstype":null,"rm":false,"hotplug":false,"mountpoints":[null],"children":[
    {"name":"/dev/sda1","type":"part","size":536870912,"fstype":"vfat","fsver":"FAT32","label":null,"partlabel":"EFI System Partition","parttype":"c12a7328-f81f-11d2-ba4b-00a0c93ec93b","fsavail":null,"mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda2","type":"part","size":107374182400,"fstype":"ext4","label":"root","fsavail":5,"mountpoints":["/"],"rm":false,"hotplug":false},
    {"name":"/dev/sda3","type":"part","size":1073741824,"fstype":"ntfs","label":"Recovery","fsavail":104857600,"mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda4","type":"part","size":8589934592,"fstype":"swap","fsver":"1","mountpoints":["[SWAP]"],"rm":false,"hotplug":false},
    {"name":"/dev/sda5","type":"part","size":2000000000,"fstype":"crypto_LUKS","rm":false,"hotplug":false,"mountpoints":[null],"children":[
      {"name":"/dev/mapper/vault","type":"crypt","size":1990000000,"fstype":"ext4","label":"Archive","fsavail":2000000000,"mountpoints":[null],"rm":false,"hotplug":false}]},
    {"name":"/dev/sda6","type":"part","size":1000,"fstype":null,"mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda7","type":"part","size":2000,"fstype":"ntfs","label":null,"partlabel":"WinRE tools","mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda8","type":"part","size":3000,"fstype":"ntfs","label":"RÉCUPÉRATION","mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda9","type":"part","size":4000,"fstype":"ntfs","parttype":"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC","mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda10","type":"part","size":5000,"fstype":"vfat","fsver":"FAT16","parttype":"0xef","mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda11","type":"part","size":0,"fstype":"xfs","mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda12","type":"part","size":6000,"fstype":"ext4","label":null,"mountpoints":[null],"rm":false,"hotplug":false},
    {"name":"/dev/sda13","type":"part","size":7000,"fstype":"ext4","label":"srv","mountpoints":[null,"/srv"],"rm":false,"hotplug":false},
    {"name":"/dev/sda14","type":"part","size":"8000","fstype":"ext4","label":"text size","mountpoints":[null],"rm":false,"hotplug":false}
  ]},
  {"name":"/dev/sdb","type":"disk","size":16000000000,"rm":true,"hotplug":true,"children":[
    {"name":"/dev/sdb1","type":"part","size":16000000000,"fstype":"vfat","label":"STICK","mountpoints":[null],"rm":true,"hotplug":true}]},
  {"name":"/dev/sdc1","type":"part","size":9000,"fstype":"ext4","label":"dock","mountpoints":[null],"rm":"0","hotplug":"1"},
  {"name":"/dev/loop0","type":"loop","size":123456,"fstype":"squashfs","mountpoints":[null],"rm":false,"hotplug":false},
  {"name":"/dev/vg0/data","type":"lvm","size":10000,"fstype":"xfs","label":"data","fsavail":20000,"mountpoints":[null],"rm":false,"hotplug":false}
]})";

// Expected rows follow the tree's order. Left out: a leaf mounted at a real path (sda2 at /, sda13
// at /srv in its second slot, while sda4's [SWAP] does not count), one with no type (sda6), a size
// of 0 (sda11) or a size written as text (sda14), sda5 itself while its crypt child Archive is
// listed, the removable stick, the sdc1 entry with text flags, and the loop device.
TEST(DisksHidden, LsblkRulesAndExclusionsInBothLanguages) {
  struct Expect {
    const char* fr;
    const char* en;
    const char* note_en;
    const char* fs;
    std::uint64_t total;
    std::optional<std::uint64_t> available;
    std::uint64_t used;
  };
  const char* other_note = "Volume not shown in the file manager.";
  const char* recovery_note = "System repair and reset tools. Required.";
  const char* efi_note = "Starts the computer. Required.";
  // The boot name comes from the EFI type of sda1 or the 0xef type on sda10; the recovery name
  // from the Recovery label, the accented label, sda7's partition label or sda9's type; otherwise
  // the label, or a generic name without one. used is total − available, e.g. 1073741824 −
  // 104857600 = 968884224, clamped to 0 for Archive and data, or the whole size when fsavail is
  // missing.
  std::vector<Expect> expected = {
      {"Partition de démarrage (EFI)", "Boot partition (EFI)", efi_note, "vfat", 536870912, std::nullopt, 536870912},
      {"Partition de récupération", "Recovery partition", recovery_note, "ntfs", 1073741824, 104857600, 968884224},
      {"Espace d’échange", "Swap space", "System virtual memory, on a partition. Managed by the system.", "swap",
       8589934592, std::nullopt, 8589934592},
      {"Archive", "Archive", other_note, "ext4", 1990000000, 2000000000, 0},
      {"Partition de récupération", "Recovery partition", recovery_note, "ntfs", 2000, std::nullopt, 2000},
      {"Partition de récupération", "Recovery partition", recovery_note, "ntfs", 3000, std::nullopt, 3000},
      {"Partition de récupération", "Recovery partition", recovery_note, "ntfs", 4000, std::nullopt, 4000},
      {"Partition de démarrage (EFI)", "Boot partition (EFI)", efi_note, "vfat", 5000, std::nullopt, 5000},
      {"Volume sans point de montage", "Volume without a mount point", other_note, "ext4", 6000, std::nullopt, 6000},
      {"data", "data", other_note, "xfs", 10000, 20000, 0},
  };
  for (const char* code : {"fr", "en"}) {
    Language lang(code);
    bool en = std::string(code) == "en";
    // Parsed again in each language because names and notes are fixed when parsing.
    auto hidden = disks::parse_lsblk(lsblk_tree);
    ASSERT_EQ(hidden.size(), expected.size()) << code;
    for (std::size_t i = 0; i < hidden.size(); ++i) {
      const auto& v = hidden[i];
      const auto& e = expected[i];
      EXPECT_EQ(v.name, en ? e.en : e.fr) << code << " " << i;
      if (en) {
        EXPECT_EQ(v.note, e.note_en) << i;
      }
      EXPECT_EQ(v.fileSystem, e.fs) << i;
      EXPECT_EQ(v.total, e.total) << i;
      EXPECT_EQ(v.available, e.available) << i;
      EXPECT_EQ(v.used, e.used) << i;
      // Every hidden volume is kind hidden, unmounted, not removable, read-only and of unknown
      // encryption, whatever lsblk said.
      EXPECT_EQ(v.kind, "hidden");
      EXPECT_FALSE(v.mount.has_value());
      EXPECT_FALSE(v.removable);
      EXPECT_TRUE(v.readOnly);
      EXPECT_FALSE(v.encrypted.has_value());
    }
    if (!en) {
      EXPECT_EQ(hidden[1].note, "Outils de réparation et de réinitialisation du système. Indispensable.");
      EXPECT_EQ(hidden[0].note, "Démarrage de l’ordinateur. Indispensable.");
      EXPECT_EQ(hidden[3].note, "Volume non visible dans le gestionnaire de fichiers.");
      EXPECT_EQ(hidden[2].note, "Mémoire virtuelle du système, sur une partition. Gérée par le système.");
    }
  }
}

// Empty or non-JSON text, a top level that is not an object with a blockdevices array, and entries
// that are not objects all give an empty list; so does the last text, which has bytes before its
// JSON.
TEST(DisksHidden, AnswersThatAreNotATreeGiveNothing) {
  for (const char* text : {"", "not json", "[]", "{}", R"({"blockdevices": {}})", R"({"blockdevices": [1, "x"]})",
                           "\xEF\xBB\xBF{\"blockdevices\": []}"})
    EXPECT_TRUE(disks::parse_lsblk(text).empty()) << text;
}

// A stand-in lsblk that records its arguments and answers from files beside it.
constexpr const char* lsblk_script = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
[ -e "$dir/answer" ] && cat "$dir/answer"
exit $(cat "$dir/status")
)";

TEST(DisksHidden, RunsLsblkFromPathAndDropsFailedOrGarbledRuns) {
  TempHome home;
  fs::path bin = home.path() / "bin";
  testing::write_program(bin / "lsblk", lsblk_script);
  PathFirst path(bin);
  struct Case {
    const char* answer;
    const char* status;
    std::size_t hidden;
  } cases[] = {
      {lsblk_tree, "0", 10},
      {"lsblk: unknown column", "0", 0},
      {lsblk_tree, "1", 0},
  };
  for (const auto& c : cases) {
    testing::write(bin / "answer", c.answer);
    testing::write(bin / "status", c.status);
    EXPECT_EQ(disks::hidden_volumes().size(), c.hidden) << c.answer << " / " << c.status;
  }
  // The args file holds the arguments of the last run, one per line: JSON output, sizes in bytes,
  // full device paths, and the twelve columns the tree above uses.
  EXPECT_EQ(testing::read_text(bin / "args"),
            "-J\n-b\n-p\n-o\nNAME,TYPE,SIZE,FSTYPE,FSVER,LABEL,PARTLABEL,PARTTYPE,FSAVAIL,MOUNTPOINTS,RM,HOTPLUG\n");

  // With an empty directory given to PathFirst with true, hidden_volumes gives an empty list.
  PathFirst nothing(home.path() / "empty", true);
  EXPECT_TRUE(disks::hidden_volumes().empty());
}

// The stand-in disk tool: records how it was started, then waits until it is released.
constexpr const char* tool_script = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
echo "$#" > "$dir/argc.tmp"
/bin/cat /proc/$$/stat > "$dir/stat.tmp"
/bin/readlink /proc/$$/fd/0 > "$dir/stdin.tmp"
/bin/mv "$dir/argc.tmp" "$dir/argc"; /bin/mv "$dir/stat.tmp" "$dir/stat"; /bin/mv "$dir/stdin.tmp" "$dir/stdin"
echo $$ > "$dir/pid.tmp"; /bin/mv "$dir/pid.tmp" "$dir/pid"
n=0
while [ ! -e "$dir/release" ] && [ $n -lt 100 ]; do /bin/sleep 0.05; n=$((n+1)); done
)";

// Calls ready every 10ms until it answers true, giving up with false once limit has passed; a
// condition already true returns at once without sleeping.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// gnome-disks wins when both are present; in gparted-only a gnome-disks file that is not
// executable is passed over, so GParted names the button; with neither, there is no label.
TEST(DisksTool, FirstInstalledToolNamesTheButton) {
  TempHome home;
  fs::path both = home.path() / "both", gparted = home.path() / "gparted-only", none = home.path() / "none";
  testing::write_program(both / "gnome-disks", tool_script);
  testing::write_program(both / "gparted", tool_script);
  testing::write_program(gparted / "gparted", tool_script);
  testing::write(gparted / "gnome-disks", "not executable");
  fs::create_directories(none);
  struct Case {
    fs::path bin;
    const char* code;
    std::optional<std::string> label;
  } cases[] = {
      {both, "en", "Disks"}, {both, "fr", "Disques"}, {gparted, "en", "GParted"}, {none, "en", std::nullopt}};
  for (const auto& c : cases) {
    Language lang(c.code);
    PathFirst path(c.bin, true);
    auto tool = disks::disk_tool();
    EXPECT_EQ(tool ? std::optional<std::string>(tool->label) : std::nullopt, c.label) << c.bin << " " << c.code;
    // overview makes the same choice for diskTool; its volumes come from no fixture here, yet "/"
    // is expected first as the system volume.
    auto o = disks::overview();
    EXPECT_EQ(o.diskTool, c.label);
    EXPECT_FALSE(o.restoreTool.has_value());
    EXPECT_FALSE(o.restorePoints.has_value());
    EXPECT_FALSE(o.volumes.empty()) << "the system volume is always listed";
    EXPECT_EQ(o.volumes.front().kind, "system");
    EXPECT_EQ(o.volumes.front().mount, std::optional<std::string>("/"));
  }
}

TEST(DisksTool, OpensTheToolDetachedAndAnswersAtOnce) {
  Language en("en");
  TempHome home;
  fs::path bin = home.path() / "bin";
  testing::write_program(bin / "gnome-disks", tool_script);
  PathFirst path(bin, true);

  // tool_script writes each file through a .tmp rename and pid last, so once pid exists argc, stat
  // and stdin are complete.
  auto started = std::chrono::steady_clock::now();
  auto opened = disks::open_tool("disks");
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(wait_for([&] { return fs::exists(bin / "pid"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "open_tool waited for the tool";
  // release is written only later, so the tool is still running while open_tool has already
  // answered.
  EXPECT_FALSE(fs::exists(bin / "release"));
  pid_t pid = std::stoi(testing::read_text(bin / "pid"));
  EXPECT_EQ(testing::read_text(bin / "argc"), "0\n");
  // The tool's input is /dev/null, not the caller's.
  EXPECT_EQ(testing::read_text(bin / "stdin"), "/dev/null\n");
  // Field 6 of /proc/PID/stat is the session: a session of its own is led by the tool itself.
  std::istringstream stat(testing::read_text(bin / "stat"));
  std::string field;
  // The command name here has no spaces, so splitting on whitespace reaches the session field
  // intact.
  for (int i = 0; i < 6; ++i) stat >> field;
  EXPECT_EQ(field, std::to_string(pid));

  testing::write(bin / "release", "");
  // Reaped once it ends: no zombie stays behind.
  EXPECT_TRUE(wait_for([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(DisksTool, RefusalsAndStartFailures) {
  TempHome home;
  fs::path bin = home.path() / "bin";
  // Found and executable, but its interpreter does not exist, so starting it fails with the
  // operating system's error text.
  testing::write_program(bin / "gnome-disks", "#!/nonexistent/interpreter\n");
  struct Case {
    const char* code;
    const char* which;
    bool installed;
    const char* error;
  } cases[] = {
      {"en", "Disks", true, "No disk management tool is installed."},
      {"en", "restore", true, "No disk management tool is installed."},
      {"fr", "", true, "Aucun outil de gestion des disques n’est installé."},
      {"en", "disks", false, "No disk management tool is installed."},
      {"en", "disks", true, "No such file or directory (os error 2)"},
  };
  // Only the exact name "disks" is accepted: "Disks", "restore" and "" get the refusal in the
  // current language, as does "disks" with no tool on PATH; only the last case reaches the start,
  // which fails.
  for (const auto& c : cases) {
    Language lang(c.code);
    PathFirst path(c.installed ? bin : home.path() / "none", true);
    auto r = disks::open_tool(c.which);
    ASSERT_FALSE(r.ok()) << c.which;
    EXPECT_EQ(r.error(), c.error) << c.which;
  }
}

}  // namespace
}  // namespace zembrol
