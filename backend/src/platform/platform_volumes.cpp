// Volumes and free space, disk kinds and worker threads, background priority, power and idle.
#include <blkid/blkid.h>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/mounts.hpp"
#include "platform/os/session_bus.hpp"
#include "platform/os/time_limit.hpp"
#include "platform/platform.hpp"

namespace zembrol::platform {

namespace fs = std::filesystem;

namespace {

// How long a volume query may take before its mount counts as unreachable.
constexpr std::chrono::milliseconds volume_limit{2000};

std::string trimmed_line(const fs::path& file) {
  auto text = os::read_file(file);
  if (!text) return {};
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string mount_key(const std::string& path) {
  auto mounts = os::read_mounts();
  const os::Mount* m = os::mount_of(path, mounts);
  return m ? m->mount_point : std::string("/");
}

}  // namespace

std::optional<VolumeSpace> disk_space(const fs::path& path) {
  std::string text = os::absolute_text(path);
  // Any query may cross onto a network mount (the path itself or a link on the way), so each
  // runs with the time limit; a stuck mount then gives no result.
  return os::call_with_limit<VolumeSpace>(mount_key(text), volume_limit, [text]() -> std::optional<VolumeSpace> {
    struct statvfs v;
    if (::statvfs(text.c_str(), &v) != 0) return std::nullopt;
    return VolumeSpace{static_cast<std::uint64_t>(v.f_blocks) * v.f_frsize,
                       static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize};
  });
}

fs::path system_volume() { return "/"; }

std::vector<ExternalVolume> external_volumes() {
  auto mounts = os::read_mounts();
  std::vector<ExternalVolume> out;
  std::string system = system_volume().string();
  for (const auto& m : mounts) {
    if (m.source.rfind("/dev/", 0) != 0) continue;
    if (!(os::path_within(m.mount_point, "/media") || os::path_within(m.mount_point, "/run/media") ||
          os::path_within(m.mount_point, "/mnt")))
      continue;
    if (node_text(m.mount_point) == node_text(system)) continue;
    // A mount listed again (mounted over) is counted once, where it first appears.
    bool seen = false;
    for (const auto& v : out) seen = seen || v.root == m.mount_point;
    if (seen) continue;
    std::string root = m.mount_point;
    auto readable = os::call_with_limit<bool>(root, volume_limit, [root]() -> std::optional<bool> {
      struct stat st;
      return ::stat(root.c_str(), &st) == 0;
    });
    if (!readable || !*readable) continue;
    std::string name = fs::path(root).filename().string();
    out.push_back({i18n::format(i18n::t("Disque {}", "Drive {}"), {name}), root});
  }
  return out;
}

namespace {

// Names under /dev/disk/by-label escape unusual bytes as \xHH.
std::string unescape_label(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The label written in the file system's superblock, read from the device by libblkid; empty
// when it has none or the device cannot be read.
std::string probed_label(const std::string& device) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (!probe) return {};
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
  std::string label;
  const char* value = nullptr;
  std::size_t length = 0;
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
    label.assign(value, ::strnlen(value, length));
  blkid_free_probe(probe);
  return label;
}

}  // namespace

std::optional<std::string> volume_label(const fs::path& root) {
  std::string text = os::absolute_text(root);
  auto mounts = os::read_mounts();
  const os::Mount* mount = nullptr;
  for (const auto& m : mounts)
    if (node_text(m.mount_point) == text) mount = &m;
  if (!mount) return std::nullopt;
  if (mount->source.rfind("/dev/", 0) != 0) return std::string();
  std::error_code ec;
  auto device = fs::canonical(mount->source, ec);
  if (ec) return std::string();
  for (const auto& entry : fs::directory_iterator("/dev/disk/by-label", ec)) {
    std::error_code e2;
    if (fs::canonical(entry.path(), e2) == device && !e2) return unescape_label(entry.path().filename().string());
  }
  // Without udev (containers, minimal systems) there is no by-label folder.
  return probed_label(device.string());
}

bool removable_device(unsigned major, unsigned minor, const fs::path& sys) {
  std::error_code ec;
  fs::path dev = fs::canonical(sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) return false;
  if (dev.native().find("/usb") != std::string::npos) return true;
  // A partition carries no flag of its own: its disk (the parent folder in sysfs) does.
  for (const fs::path& folder : {dev, dev.parent_path()})
    if (trimmed_line(folder / "removable") == "1") return true;
  return false;
}

VolumeProbe live_volume_probe() {
  VolumeProbe probe;
  probe.block_device = [](const std::string& path) -> std::optional<std::pair<unsigned, unsigned>> {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return std::pair{::major(st.st_rdev), ::minor(st.st_rdev)};
  };
  probe.space = [](const std::string& mount_point) { return disk_space(mount_point); };
  probe.removable = [](unsigned major, unsigned minor) { return removable_device(major, minor); };
  return probe;
}

std::vector<MountedVolume> mounted_volumes(const std::vector<os::Mount>& mounts, const VolumeProbe& probe) {
  std::vector<MountedVolume> out;
  std::set<std::pair<unsigned, unsigned>> listed;
  for (const auto& m : mounts) {
    std::string point = node_text(m.mount_point);
    bool root = point == "/";
    std::optional<std::pair<unsigned, unsigned>> block;
    if (!m.source.empty() && m.source.front() == '/') block = probe.block_device(m.source);
    if (!root && (!block || m.fs_type == "squashfs")) continue;
    if (!listed.insert({m.major, m.minor}).second && !root) continue;
    auto space = probe.space(point);
    if (!space) continue;
    MountedVolume v;
    v.mount_point = point;
    v.file_system = m.fs_type;
    v.device = m.source;
    v.total = space->total;
    v.available = space->available;
    v.removable = block && probe.removable(block->first, block->second);
    v.read_only = os::has_option(m.options, "ro") || os::has_option(m.super_options, "ro");
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<MountedVolume> mounted_volumes() { return mounted_volumes(os::read_mounts(), live_volume_probe()); }

namespace {

DiskKind kind_of(unsigned major, unsigned minor) {
  std::error_code ec;
  fs::path dev = fs::canonical("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), ec);
  if (ec) return DiskKind::other;
  // A partition has no queue of its own: its disk (the parent folder in sysfs) has.
  for (const fs::path& folder : {dev, dev.parent_path()}) {
    std::string value = trimmed_line(folder / "queue" / "rotational");
    if (value == "1") return DiskKind::hdd;
    if (value == "0") return DiskKind::ssd;
  }
  return DiskKind::other;
}

}  // namespace

std::vector<Disk> list_disks() {
  std::vector<Disk> out;
  for (const auto& m : os::read_mounts()) {
    unsigned major = m.major, minor = m.minor;
    // Some file systems (btrfs) show an anonymous device in the table; the source names the disk.
    struct stat st;
    if (m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      major = ::major(st.st_rdev);
      minor = ::minor(st.st_rdev);
    } else if (major == 0) {
      // A file system without a block device (tmpfs, network, fuse) rotates nothing: listing it
      // keeps a path on it from being matched to the rotating disk mounted above it.
      out.push_back({m.mount_point, DiskKind::other});
      continue;
    }
    out.push_back({m.mount_point, kind_of(major, minor)});
  }
  return out;
}

namespace rotational {
std::atomic<bool> PENDING{false};
}  // namespace rotational

bool is_rotational(const fs::path& path, const std::vector<Disk>& disks) {
  std::string text = os::absolute_text(path);
  const Disk* best = nullptr;
  for (const auto& d : disks) {
    if (!os::path_within(text, d.mount_point)) continue;
    if (!best || d.mount_point.size() >= best->mount_point.size()) best = &d;
  }
  return best && best->kind == DiskKind::hdd;
}

unsigned io_threads(const fs::path& path) { return io_threads(path, list_disks); }

unsigned io_threads(const fs::path& path, std::function<std::vector<Disk>()> disks) {
  if (rotational::PENDING.exchange(true)) return 8;
  struct Box {
    std::mutex lock;
    std::condition_variable ready;
    bool closed = false;
    std::optional<bool> answer;
  };
  auto box = std::make_shared<Box>();
  try {
    std::thread([box, path, disks = std::move(disks)] {
      std::optional<bool> answer;
      try {
        answer = is_rotational(path, disks());
      } catch (...) {
      }
      rotational::PENDING.store(false);
      std::lock_guard g(box->lock);
      box->answer = answer;
      box->closed = true;
      box->ready.notify_all();
    }).detach();
  } catch (...) {
    rotational::PENDING.store(false);
    return 8;
  }
  std::unique_lock g(box->lock);
  if (!box->ready.wait_for(g, std::chrono::seconds(2), [&] { return box->closed; })) return 8;
  return box->answer && *box->answer ? 2 : 8;
}

unsigned work_threads_for(unsigned available) {
  if (available <= 1) return 1;
  return std::min(available - 1, 8u);
}

unsigned work_threads() { return work_threads_for(std::thread::hardware_concurrency()); }

PoolSpec quiet_pool(unsigned n) { return PoolSpec{std::max(n, 1u), lower_priority}; }

void lower_priority() {
  auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 19);
  // ioprio_set(IOPRIO_WHO_PROCESS, tid, class idle): the thread's disk requests go last.
  constexpr int who_process = 1, class_idle = 3, class_shift = 13;
  (void)::syscall(SYS_ioprio_set, who_process, static_cast<int>(tid), class_idle << class_shift);
}

bool on_battery(const fs::path& power_supply_dir) {
  std::error_code ec;
  bool adapter_online = false, discharging = false;
  for (const auto& entry : fs::directory_iterator(power_supply_dir, ec)) {
    const fs::path& dir = entry.path();
    std::string type = trimmed_line(dir / "type");
    if (type == "Battery") {
      // Batteries of a mouse or keyboard say nothing about the computer's own supply.
      if (trimmed_line(dir / "scope") == "Device") continue;
      if (trimmed_line(dir / "status") == "Discharging") discharging = true;
    } else if (type == "Mains" || type.rfind("USB", 0) == 0) {
      if (trimmed_line(dir / "online") == "1") adapter_online = true;
    }
  }
  return !adapter_online && discharging;
}

bool on_battery() { return on_battery("/sys/class/power_supply"); }

namespace {

// The X screensaver extension, loaded when the libraries are there, so that the backend needs no
// X at build time and runs without a display.
std::optional<std::uint64_t> x_idle_ms() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  static void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  static void* xss = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!x11 || !xss) return std::nullopt;
  struct Info {
    unsigned long window;
    int state;
    int kind;
    unsigned long til_or_since;
    unsigned long idle;
    unsigned long event_mask;
  };
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using RootWindow = unsigned long (*)(void*);
  using Free = int (*)(void*);
  using QueryExtension = int (*)(void*, int*, int*);
  using AllocInfo = Info* (*)();
  using QueryInfo = int (*)(void*, unsigned long, Info*);
  auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
  auto root = reinterpret_cast<RootWindow>(::dlsym(x11, "XDefaultRootWindow"));
  auto xfree = reinterpret_cast<Free>(::dlsym(x11, "XFree"));
  auto query_ext = reinterpret_cast<QueryExtension>(::dlsym(xss, "XScreenSaverQueryExtension"));
  auto alloc = reinterpret_cast<AllocInfo>(::dlsym(xss, "XScreenSaverAllocInfo"));
  auto query = reinterpret_cast<QueryInfo>(::dlsym(xss, "XScreenSaverQueryInfo"));
  if (!open || !close || !root || !xfree || !query_ext || !alloc || !query) return std::nullopt;
  void* dpy = open(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<std::uint64_t> idle;
  int event_base, error_base;
  if (query_ext(dpy, &event_base, &error_base)) {
    if (Info* info = alloc()) {
      if (query(dpy, root(dpy), info)) idle = info->idle;
      xfree(info);
    }
  }
  close(dpy);
  return idle;
}

// The first unsigned number in a GVariant text such as "(5,)".
std::optional<std::uint64_t> first_number(const std::string& text) {
  auto start = text.find_first_of("0123456789");
  if (start == std::string::npos) return std::nullopt;
  try {
    return std::stoull(text.substr(start));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint64_t> idle_seconds() {
  if (auto ms = x_idle_ms()) return *ms / 1000;
  os::BusCall mutter{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                     "org.gnome.Mutter.IdleMonitor", "GetIdletime", {}, 1000};
  if (auto r = os::session_call(mutter))
    if (auto ms = first_number(*r)) return *ms / 1000;
  os::BusCall screensaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          "org.freedesktop.ScreenSaver", "GetSessionIdleTime", {}, 1000};
  if (auto r = os::session_call(screensaver))
    if (auto s = first_number(*r)) return *s;
  return std::nullopt;
}

}  // namespace zembrol::platform
