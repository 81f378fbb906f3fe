// Volumes, the disk-kind probe, worker threads, background priority and power state.
#include <chrono>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/mounts.hpp"
#include "platform/os/time_limit.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::Disk;
using platform::DiskKind;

TEST(PlatformDiskSpace, AgreesWithStatvfsAndFailsForMissingPaths) {
  auto space = platform::disk_space("/");
  ASSERT_TRUE(space.has_value());
  struct statvfs v;
  ASSERT_EQ(::statvfs("/", &v), 0);
  EXPECT_EQ(space->total, std::uint64_t(v.f_blocks) * v.f_frsize);
  EXPECT_GE(space->total, space->available);
  EXPECT_GT(space->total, 0u);
  EXPECT_EQ(platform::system_volume(), fs::path("/"));
  testing::TempHome home;
  EXPECT_FALSE(platform::disk_space(home.path() / "missing" / "deeper").has_value());
}

TEST(PlatformTimeLimit, AStuckCallIsAbandonedAndItsKeyAnswersAtOnceUntilItReturns) {
  std::atomic<bool> release{false};
  auto start = Clock::now();
  auto first = os::call_with_limit<int>("stuck-mount", std::chrono::milliseconds(200), [&]() -> std::optional<int> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  });
  EXPECT_FALSE(first.has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  std::atomic<int> calls{0};
  auto again = os::call_with_limit<int>("stuck-mount", std::chrono::seconds(5), [&]() -> std::optional<int> {
    ++calls;
    return 2;
  });
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ(calls, 0) << "no second thread may be started on a stuck mount";
  EXPECT_EQ(os::call_with_limit<int>("other-mount", std::chrono::seconds(5), [] { return std::optional<int>(3); }), 3);

  release = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(os::call_with_limit<int>("stuck-mount", std::chrono::seconds(5), [] { return std::optional<int>(4); }), 4);
}

TEST(PlatformMounts, ParsesMountinfoWithEscapesAndOptionalFields) {
  auto mounts = os::parse_mountinfo(
      "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 21 8:17 / /media/ann/My\\040Disk rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
      "41 21 0:45 /sub /srv/data rw - nfs4 server:/export rw\n"
      "garbage line\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].mount_point, "/media/ann/My Disk");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].fs_type, "vfat");
  EXPECT_EQ(mounts[1].major, 8u);
  EXPECT_EQ(mounts[1].minor, 17u);
  EXPECT_EQ(mounts[2].root, "/sub");
  EXPECT_EQ(mounts[2].source, "server:/export");

  EXPECT_EQ(os::mount_of("/media/ann/My Disk/photos", mounts)->source, "/dev/sdb1");
  EXPECT_EQ(os::mount_of("/media/ann/My Diskette", mounts)->source, "/dev/sda2");
  EXPECT_EQ(os::mount_of("/srv/data", mounts)->fs_type, "nfs4");
  EXPECT_TRUE(os::path_within("/srv//data/./x", "/srv/data"));
  EXPECT_FALSE(os::path_within("/srv/database", "/srv/data"));
  EXPECT_TRUE(os::path_within("/anything", "/"));

  // The live table of this process has the system volume.
  auto live = os::read_mounts();
  ASSERT_FALSE(live.empty());
  EXPECT_NE(os::mount_of("/", live), nullptr);
}

TEST(PlatformMounts, OptionsOfTheMountAndOfTheFileSystem) {
  auto mounts = os::parse_mountinfo(
      "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
      "40 21 8:17 / /mnt/x ro,nosuid - vfat /dev/sdb1 rw\n"
      "41 21 8:18 / /mnt/y rw - ext4 /dev/sdb2 ro\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].options, "rw,relatime");
  EXPECT_EQ(mounts[0].super_options, "rw,errors=remount-ro");
  EXPECT_FALSE(os::has_option(mounts[0].super_options, "ro")) << "remount-ro is not ro";
  EXPECT_TRUE(os::has_option(mounts[1].options, "ro"));
  EXPECT_TRUE(os::has_option(mounts[2].super_options, "ro"));
  EXPECT_FALSE(os::has_option("", "ro"));
}

TEST(PlatformMounts, SwapFilesOfTheSwapTable) {
  EXPECT_EQ(os::parse_swap_files("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                                 "/swapfile                               file\t\t2097148\t\t0\t\t-2\n"
                                 "/dev/dm-1                               partition\t999420\t\t0\t\t-3\n"
                                 "/var/my\\040swap file 10 0 -4\n"),
            (std::vector<std::string>{"/swapfile", "/var/my swap"}));
  EXPECT_TRUE(os::parse_swap_files("Filename Type Size Used Priority\n").empty());
}

TEST(PlatformVolumes, RemovableFromTheFlagOfTheDiskOrAUsbBus) {
  testing::TempHome home;
  fs::path sys = home.path() / "sys";
  auto device = [&](const std::string& number, const std::string& folder, const char* flag) {
    fs::create_directories(sys / folder);
    if (flag) testing::write(sys / fs::path(folder).parent_path() / "removable", flag);
    fs::create_directories(sys / "dev/block");
    fs::create_symlink("../../" + folder, sys / "dev/block" / number);
  };
  device("8:1", "devices/pci0000:00/ata1/host0/block/sda/sda1", "0\n");
  device("8:17", "devices/pci0000:00/0000:00:14.0/usb2/2-1/host6/block/sdb/sdb1", "0\n");
  device("179:1", "devices/platform/mmc0/block/mmcblk0/mmcblk0p1", "1\n");
  device("7:0", "devices/virtual/block/loop0/loop0p1", nullptr);
  struct Case {
    unsigned major, minor;
    bool removable;
  } cases[] = {{8, 1, false}, {8, 17, true}, {179, 1, true}, {7, 0, false}, {9, 9, false}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::removable_device(c.major, c.minor, sys), c.removable) << c.major << ":" << c.minor;
}

TEST(PlatformIoThreads, LongestMountPointDecidesTheDiskKind) {
  std::vector<Disk> disks = {{"/", DiskKind::ssd},
                             {"/data", DiskKind::hdd},
                             {"/data/mounted", DiskKind::ssd},
                             {"/data/mounted", DiskKind::hdd},
                             {"/srv", DiskKind::other}};
  struct Case {
    const char* path;
    bool rotational;
  } cases[] = {
      {"/home/ann", false},         {"/data", true},   {"/data/x/y", true},   {"/database", false},
      {"/data/mounted/deep", true},  // the last of equally long mount points
      {"/srv/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_rotational(c.path, disks), c.rotational) << c.path;
  EXPECT_FALSE(platform::is_rotational("/data", {}));

  EXPECT_EQ(platform::io_threads("/data/x", [&] { return disks; }), 2u);
  EXPECT_EQ(platform::io_threads("/home", [&] { return disks; }), 8u);
  EXPECT_EQ(platform::io_threads("/data", []() -> std::vector<Disk> { throw std::runtime_error("no list"); }), 8u);
  EXPECT_FALSE(platform::rotational::PENDING);
}

TEST(PlatformIoThreads, ALateListGivesEightAndARunningProbeIsNotRepeated) {
  std::vector<Disk> hdd = {{"/", DiskKind::hdd}};
  std::atomic<int> started{0};
  auto slow = [&] {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    return hdd;
  };
  unsigned second = 0;
  Clock::duration second_took{};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t = Clock::now();
    second = platform::io_threads("/x", [&] {
      ++started;
      return hdd;
    });
    second_took = Clock::now() - t;
  });
  auto start = Clock::now();
  EXPECT_EQ(platform::io_threads("/x", slow), 8u);
  auto took = Clock::now() - start;
  other.join();
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(second, 8u);
  EXPECT_LT(second_took, std::chrono::milliseconds(100));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(platform::rotational::PENDING) << "the late probe still runs";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(platform::rotational::PENDING);
  EXPECT_EQ(platform::io_threads("/x", [&] { return hdd; }), 2u);
}

TEST(PlatformDisks, LiveListHasKindsFromSysfs) {
  for (const auto& d : platform::list_disks()) {
    EXPECT_FALSE(d.mount_point.empty());
    EXPECT_TRUE(d.kind == DiskKind::hdd || d.kind == DiskKind::ssd || d.kind == DiskKind::other);
  }
  auto n = platform::io_threads("/");
  EXPECT_TRUE(n == 2 || n == 8);
}

TEST(PlatformDisks, AFileSystemWithoutADeviceNeverCountsAsTheRotatingDiskBelowIt) {
  // tmpfs on /dev/shm sits on top of "/": it must not inherit the kind of the disk under "/".
  auto disks = platform::list_disks();
  int checked = 0;
  for (const auto& m : os::read_mounts()) {
    if (m.fs_type != "tmpfs") continue;
    EXPECT_FALSE(platform::is_rotational(m.mount_point, disks)) << m.mount_point;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no tmpfs mounted here";
}

TEST(PlatformVolumes, ExternalVolumesAreBlockMountsUnderTheRemovableFolders) {
  for (const auto& v : platform::external_volumes()) {
    std::string root = v.root.string();
    EXPECT_TRUE(os::path_within(root, "/media") || os::path_within(root, "/run/media") || os::path_within(root, "/mnt"))
        << root;
    EXPECT_NE(root, "/");
  }
  // Only a mount point has a label; a file system without one gives the empty label.
  testing::TempHome home;
  EXPECT_FALSE(platform::volume_label(home.path()).has_value());
  EXPECT_TRUE(platform::volume_label("/proc").has_value());
  EXPECT_EQ(platform::volume_label("/proc"), "");
}

TEST(PlatformWorkThreads, OneLessThanTheProcessorsBetweenOneAndEight) {
  struct Case {
    unsigned available, threads;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {9, 8}, {32, 8}};
  for (const auto& c : cases) EXPECT_EQ(platform::work_threads_for(c.available), c.threads) << c.available;
  EXPECT_EQ(platform::work_threads(), platform::work_threads_for(std::thread::hardware_concurrency()));
}

TEST(PlatformQuietPool, ThreadsStartInBackgroundPriority) {
  EXPECT_EQ(platform::quiet_pool(0).threads, 1u);
  auto pool = platform::quiet_pool(3);
  EXPECT_EQ(pool.threads, 3u);
  int nice_value = 0;
  long io_class = -1;
  std::thread worker([&] {
    pool.on_start();
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    nice_value = ::getpriority(PRIO_PROCESS, tid);
    long prio = ::syscall(SYS_ioprio_get, 1, static_cast<int>(tid));
    io_class = prio < 0 ? prio : prio >> 13;
  });
  worker.join();
  EXPECT_EQ(nice_value, 19);
  EXPECT_EQ(io_class, 3) << "idle I/O class";
  // Only the worker was lowered.
  EXPECT_NE(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), 19);
}

TEST(PlatformOnBattery, ReadsAdaptersAndTheSystemBattery) {
  testing::TempHome home;
  int n = 0;
  auto supply = [&](std::map<std::string, std::map<std::string, std::string>> devices) {
    fs::path dir = home.path() / ("ps" + std::to_string(n++));
    fs::create_directories(dir);
    for (const auto& [name, files] : devices)
      for (const auto& [file, value] : files) home.write(dir / name / file, value + "\n");
    return dir;
  };
  using D = std::map<std::string, std::string>;
  EXPECT_FALSE(platform::on_battery(supply({})));
  EXPECT_FALSE(platform::on_battery(home.path() / "missing"));
  EXPECT_FALSE(platform::on_battery(supply({{"AC", D{{"type", "Mains"}, {"online", "1"}}},
                                            {"BAT0", D{{"type", "Battery"}, {"status", "Charging"}}}})));
  EXPECT_TRUE(platform::on_battery(supply({{"AC", D{{"type", "Mains"}, {"online", "0"}}},
                                           {"BAT0", D{{"type", "Battery"}, {"status", "Discharging"}}}})));
  EXPECT_TRUE(platform::on_battery(supply({{"BAT0", D{{"type", "Battery"}, {"status", "Discharging"}}}})));
  // A desktop whose wireless mouse runs on its battery is not on battery.
  EXPECT_FALSE(platform::on_battery(
      supply({{"hidpp_battery_0", D{{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}})));
  // Any adapter online wins (a USB-C charger beside an offline barrel socket).
  EXPECT_FALSE(platform::on_battery(supply({{"AC", D{{"type", "Mains"}, {"online", "0"}}},
                                            {"ucsi", D{{"type", "USB"}, {"online", "1"}}},
                                            {"BAT0", D{{"type", "Battery"}, {"status", "Discharging"}}}})));
}

TEST(PlatformIdleSeconds, FromTheXScreensaverExtension) {
  testing::TempHome home;
  // A private X server; without one (or without the library) the answer is simply none.
  int display = 80 + static_cast<int>(::getpid() % 100);
  std::thread server([&] {
    platform::RunSpec spec;
    spec.program = "Xvfb";
    spec.args = {":" + std::to_string(display), "-nolisten", "tcp"};
    spec.timeout = std::chrono::seconds(4);
    (void)platform::run(spec);
  });
  std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved_bus = bus ? bus : "";
  ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  std::optional<std::uint64_t> idle;
  for (int i = 0; i < 40 && !idle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    idle = platform::idle_seconds();
  }
  server.join();
  ::setenv("DISPLAY", "", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
  auto without = platform::idle_seconds();
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (saved.empty()) ::unsetenv("DISPLAY");
  else ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(without.has_value());
  if (!idle) GTEST_SKIP() << "no X server could be started";
  // Xvfb restarts its idle counter on its own, so only the order of magnitude is known.
  EXPECT_LT(*idle, 10u);
}

}  // namespace
}  // namespace zembrol
