// The disks commands end to end through zembrol-invoke: loop-mounted ext4 images (a labelled read-only one
// bind-mounted twice, an unlabelled one) in a private mount namespace, and stand-in lsblk and gnome-disks first on
// PATH; restore points and snapshots answer as this system does.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Mounts made here are seen only by this process and the programs it starts.
const bool private_mounts = testing::enter_private_mount_namespace();

// Answers true only when platform::run gave a result and that result reports success, so a program
// that cannot be started counts the same as one that fails.
bool run_ok(const std::string& program, const std::vector<std::string>& args) {
  platform::RunSpec spec;
  spec.program = program;
  spec.args = args;
  auto r = platform::run(spec);
  return r && r->success();
}

// A small ext4 image mounted through a loop device; unmounted (and the loop device freed) at the end.
struct LoopMount {
  // The image file is dir/label.img and the mount point is the directory dir/label.
  fs::path image, point;
  // Stays false whenever any step fails, so the test can skip and the destructor unmounts only
  // what this object mounted.
  bool mounted = false;
  // Steps in order: the mount directory, an 8M file made by truncate, an ext4 file system from
  // mkfs.ext4 (-F lets it work on a plain file, -q keeps it quiet), then a loop mount.
  LoopMount(const fs::path& dir, const std::string& label, bool read_only) : image(dir / (label + ".img")), point(dir / label) {
    fs::create_directories(point);
    std::vector<std::string> mkfs = {"-q", "-F"};
    // The names "plain" and empty get no -L label, so that file system has none and the overview
    // falls back to its generic "Local disk" name; any other name, such as ZEMBROLRO, becomes the
    // label.
    if (!label.empty() && label != "plain") mkfs.insert(mkfs.end(), {"-L", label});
    mkfs.push_back(image.string());
    // An early return here leaves mounted false.
    if (!run_ok("truncate", {"-s", "8M", image.string()}) || !run_ok("mkfs.ext4", mkfs)) return;
    mounted = run_ok("mount", {"-o", read_only ? "loop,ro" : "loop", image.string(), point.string()});
  }
  ~LoopMount() {
    // MNT_DETACH unmounts lazily, so a mount still in use does not make the call fail.
    if (mounted) ::umount2(point.c_str(), MNT_DETACH);
  }
};

// Returns the first volume whose mount field equals mount, or null Json when none does, so absent
// mounts can be checked with is_null.
Json volume_at(const Json& volumes, const std::string& mount) {
  for (const auto& v : volumes)
    if (v["mount"] == mount) return v;
  return nullptr;
}

// One disk with two unmounted partitions: a FAT32 vfat one, and an ntfs one labelled Recovery with
// 100000 of its 400000 bytes free, which the overview reports as 300000 used.
constexpr const char* lsblk_answer = R"({"blockdevices":[{"name":"/dev/sdz","type":"disk","size":1000000,"rm":false,"hotplug":false,"children":[
 {"name":"/dev/sdz1","type":"part","size":600000,"fstype":"vfat","fsver":"FAT32","label":null,"partlabel":null,"parttype":null,"fsavail":null,"mountpoints":[null],"rm":false,"hotplug":false},
 {"name":"/dev/sdz2","type":"part","size":400000,"fstype":"ntfs","label":"Recovery","fsavail":100000,"mountpoints":[null],"rm":false,"hotplug":false}]}]})";

TEST(DisksInvoke, LoopMountedImagesStandInToolsAndHiddenVolumes) {
  if (!private_mounts) GTEST_SKIP() << "no private mount namespace here";
  TempHome home;
  fs::path images = home.path() / "images";
  LoopMount labelled(images, "ZEMBROLRO", true);
  if (!labelled.mounted) GTEST_SKIP() << "loop mounts are not allowed here";
  // Once the first loop mount worked a second must work too, so its failure is an error rather
  // than a skip.
  LoopMount plain(images, "plain", false);
  ASSERT_TRUE(plain.mounted);
  fs::path again = images / "again", twice = images / "twice";
  fs::create_directories(again);
  fs::create_directories(twice);
  // Two bind mounts of the read-only file system; the overview must list it only at its loop mount
  // point.
  ASSERT_EQ(::mount(labelled.point.c_str(), again.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(labelled.point.c_str(), twice.c_str(), nullptr, MS_BIND, nullptr), 0);

  fs::path bin = home.path() / "bin";
  // The quoted heredoc keeps the shell from expanding anything in the JSON it prints.
  testing::write_program(bin / "lsblk", std::string("#!/bin/sh\ncat <<'EOF'\n") + lsblk_answer + "\nEOF\n");
  testing::write_program(bin / "gnome-disks", "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/started\"\nsleep 1\n");
  std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

  // All commands go through one zembrol-invoke run, each answered in its own reply; LANGUAGE=en
  // makes the texts English. The first restore id is well formed and "nope" is not, which picks
  // different errors below.
  auto out = testing::invoke({R"({"cmd":"disk_overview"})", R"({"cmd":"open_disk_tool","args":{"which":"disks"}})",
                              R"({"cmd":"open_disk_tool","args":{"which":"restore"}})",
                              R"({"cmd":"restore_points"})",
                              R"({"cmd":"delete_restore_points","args":{"ids":["{3808876B-C176-4e48-B7AE-04046E6CC752}"]}})",
                              R"({"cmd":"delete_restore_points","args":{"ids":["nope"]}})",
                              R"({"cmd":"snapshot_info"})",
                              R"({"cmd":"delete_snapshots","args":{"ids":["2024-03-05-142233"]}})"},
                             {{"PATH", path}, {"LANGUAGE", "en"}});
  // Commands that answer with err still leave the run's exit code at 0.
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  Json o = out.reply("disk_overview")["ok"];
  ASSERT_TRUE(o.is_object()) << out.reply("disk_overview");

  const Json& volumes = o["volumes"];
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes[0]["mount"], "/");
  EXPECT_EQ(volumes[0]["kind"], "system");
  Json ro = volume_at(volumes, labelled.point.string());
  ASSERT_TRUE(ro.is_object()) << volumes.dump(1);
  // The name pairs the label read from the device with the mount point.
  EXPECT_EQ(ro["name"], "ZEMBROLRO (" + labelled.point.string() + ")") << "the label is read from the device";
  EXPECT_EQ(ro["fileSystem"], "ext4");
  EXPECT_EQ(ro["kind"], "data");
  EXPECT_EQ(ro["readOnly"], true);
  EXPECT_EQ(ro["removable"], false);
  EXPECT_GT(ro["total"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(volume_at(volumes, again.string()).is_null()) << "a bind mount shows its file system once";
  EXPECT_TRUE(volume_at(volumes, twice.string()).is_null());
  Json rw = volume_at(volumes, plain.point.string());
  ASSERT_TRUE(rw.is_object());
  EXPECT_EQ(rw["name"], "Local disk (" + plain.point.string() + ")");
  EXPECT_EQ(rw["readOnly"], false);

  ASSERT_EQ(o["hidden"].size(), 2u);
  EXPECT_EQ(o["hidden"][0]["name"], "Boot partition (EFI)");
  EXPECT_EQ(o["hidden"][1]["name"], "Recovery partition");
  EXPECT_EQ(o["hidden"][1]["used"], 300000);
  EXPECT_EQ(o["diskTool"], "Disks");
  EXPECT_TRUE(o["restoreTool"].is_null());
  EXPECT_TRUE(o["restorePoints"].is_null());

  // Opening "disks" answers ok with null; "restore" gets the same refusal as a missing tool.
  EXPECT_TRUE(out.replies("open_disk_tool")[0]["ok"].is_null());
  EXPECT_EQ(out.replies("open_disk_tool")[1]["err"], "No disk management tool is installed.");
  // The tool is started without being waited for, so its "started" file may appear only after
  // invoke returns; poll every 20ms for up to 10 seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(bin / "started") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::slurp(bin / "started"), "0\n") << "the tool starts without arguments";

  EXPECT_EQ(out.reply("restore_points")["err"], "Restore points are not supported on this system.");
  EXPECT_EQ(out.replies("delete_restore_points")[0]["err"], "Restore points are not supported on this system.");
  // An id that passes the check gets "not supported", while "nope" alone leaves nothing valid to
  // delete.
  EXPECT_EQ(out.replies("delete_restore_points")[1]["err"], "No valid restore point to delete.");
  Json snaps = out.reply("snapshot_info")["ok"];
  // No snapshots here: containerFree and purgeable stay null and only available is a number.
  EXPECT_EQ(snaps["snapshots"], Json::array());
  EXPECT_TRUE(snaps["containerFree"].is_null());
  EXPECT_TRUE(snaps["purgeable"].is_null());
  EXPECT_TRUE(snaps["available"].is_number_unsigned());
  EXPECT_EQ(out.reply("delete_snapshots")["err"], "These snapshots no longer exist.");
  EXPECT_FALSE(fs::exists(home.data_folder() / "history.jsonl"))
      << "nothing was deleted, so nothing is journaled";

  ::umount2(again.c_str(), MNT_DETACH);
  ::umount2(twice.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace zembrol
