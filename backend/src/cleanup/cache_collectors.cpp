#include "cleanup/cache_collectors.hpp"

#include "core/i18n.hpp"
#include "platform/os/text.hpp"

namespace zembrol::global_cleanup {

namespace fs = std::filesystem;

namespace {

struct CacheRow {
  const char* app;  // the application of the open-application note, or none
  const char* folder;
};

// Under the cache folder, in this order.
constexpr CacheRow cache_rows[] = {
    {"chrome", "google-chrome/Default/Cache"},
    {"chromium", "chromium/Default/Cache"},
    {"msedge", "microsoft-edge/Default/Cache"},
    {nullptr, "thumbnails"},
    {nullptr, "mesa_shader_cache"},
    {nullptr, "nvidia/GLCache"},
};
constexpr const char* firefox_profiles = "mozilla/firefox";

enum class Base { home, data, cache };
struct DevRow {
  Base base;
  const char* path;
};
// ~/.m2/repository (it also holds the user's own `mvn install` output) and ~/go/pkg/mod (a
// read-only tree that `go clean -modcache` owns) are left out on purpose.
constexpr DevRow dev_rows[] = {
    {Base::home, ".gradle/caches"}, {Base::home, ".npm/_cacache"}, {Base::data, "pnpm/store"},
    {Base::cache, "yarn"},          {Base::cache, "pip"},          {Base::cache, "go-build"},
    {Base::cache, "ms-playwright"}, {Base::cache, "node-gyp"},     {Base::home, ".cargo/registry/cache"},
};
constexpr const char* editors[] = {"Cursor", "Code"};
constexpr const char* editor_caches[] = {"CachedData", "Cache", "Code Cache", "GPUCache"};

fs::path dev_path(const DevRow& row, const Ctx& ctx) {
  switch (row.base) {
    case Base::home: return ctx.home / row.path;
    case Base::data: return ctx.data_dir / row.path;
    case Base::cache: break;
  }
  return ctx.cache_dir / row.path;
}

void propose(std::vector<Triple>& out, fs::path path, const std::optional<std::string>& note) {
  out.push_back({std::move(path), note, !note.has_value()});
}

// The first name below the cache folder of every place the steps before the last one (and the
// developer caches) look at: the last step leaves those entries to them. This application's own
// cache is left too: its web view works in it while the scan runs.
std::set<std::string> named_elsewhere(const Ctx& ctx) {
  std::set<std::string> names = {"com.zembrol.desktop"};
  auto add = [&](const fs::path& place) {
    if (auto rel = paths::relative_to(place.native(), ctx.cache_dir.native()); rel && !rel->empty())
      names.insert(rel->substr(0, rel->find('/')));
  };
  for (const auto& row : cache_rows) add(ctx.cache_dir / row.folder);
  add(ctx.cache_dir / firefox_profiles);
  for (const auto& row : dev_rows) add(dev_path(row, ctx));
  for (const char* editor : editors) add(ctx.config_dir / editor);
  return names;
}

}  // namespace

std::optional<std::string> running_note(std::string_view app, const Ctx& ctx) {
  const std::string name = os::lower(app);
  auto running = [&](std::string_view n) { return ctx.running.count(std::string(n)) > 0; };
  bool open = running(name);
  // Debian's Firefox runs as firefox-esr, the upstream tarball's as firefox-bin.
  if (name == "firefox") open = open || running("firefox-esr") || running("firefox-bin");
  if (!open) return std::nullopt;
  return i18n::t("Application ouverte : fermez-la avant de nettoyer son cache.",
                 "The app is open: close it before cleaning its cache.");
}

std::vector<Triple> user_caches(const Ctx& ctx) {
  std::vector<Triple> out;
  for (const auto& temp : ctx.roots.temp_dirs)
    if (auto listed = list_folder(temp))
      for (const auto& e : *listed)
        if (stale_temp_entry(e.path, ctx.roots)) propose(out, e.path, std::nullopt);

  for (const auto& row : cache_rows) {
    const fs::path path = ctx.cache_dir / row.folder;
    if (present(path)) propose(out, path, row.app ? running_note(row.app, ctx) : std::nullopt);
  }

  if (auto profiles = list_folder(ctx.cache_dir / firefox_profiles)) {
    const auto note = running_note("firefox", ctx);
    for (const auto& profile : *profiles)
      if (const fs::path cache = profile.path / "cache2"; present(cache)) propose(out, cache, note);
  }

  // The text of the category names ~/.cache as a whole: every other entry is a cache of its own.
  if (auto listed = list_folder(ctx.cache_dir)) {
    const auto skip = named_elsewhere(ctx);
    for (const auto& e : *listed)
      if (!skip.count(e.name)) propose(out, e.path, running_note(e.name, ctx));
  }
  return out;
}

std::vector<Triple> dev_caches(const Ctx& ctx) {
  std::vector<Triple> out;
  for (const auto& row : dev_rows)
    if (fs::path path = dev_path(row, ctx); present(path)) propose(out, std::move(path), std::nullopt);
  for (const char* editor : editors) {
    const auto note = running_note(editor, ctx);
    for (const char* sub : editor_caches)
      if (fs::path path = ctx.config_dir / editor / sub; present(path)) propose(out, std::move(path), note);
  }
  return out;
}

}  // namespace zembrol::global_cleanup
