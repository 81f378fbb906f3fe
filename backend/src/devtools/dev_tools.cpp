/*
 * Runs cache cleanups for the npm, pnpm and yarn package managers, `cargo clean` for a project
 * inside the home folder, and removal of an unused Docker image. Each reports the bytes freed and
 * the program's output. A fixed table pairs each tool id with its shown command, the argv that
 * cleans and the argv that prints its cache folder. cache_dir runs the folder query, status probes
 * every tool in parallel, and clean measures the folder before and after cleaning. run_action
 * dispatches on a kind string and, on success, appends a journal entry to the history.
 */
#include "devtools/dev_tools.hpp"

#include <array>
#include <system_error>

#include <oneapi/tbb/parallel_for.h>

#include "core/cancel.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/docker_analyzer.hpp"
#include "scan/risk_classifier.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::developer_tools::tools {

namespace fs = std::filesystem;

namespace {

// `command` is only text to show. `clean` and `folder` are argument vectors whose first element is
// the program.
struct Tool {
  const char* id;
  const char* command;
  std::vector<std::string> clean;
  std::vector<std::string> folder;
};

// Built once on first use; the function-local static is initialised safely even when status calls
// it from parallel tasks.
const std::array<Tool, 3>& table() {
  static const std::array<Tool, 3> tools = {{
      {"npm", "npm cache clean --force", {"npm", "cache", "clean", "--force"}, {"npm", "config", "get", "cache"}},
      {"pnpm", "pnpm store prune", {"pnpm", "store", "prune"}, {"pnpm", "store", "path"}},
      {"yarn", "yarn cache clean", {"yarn", "cache", "clean"}, {"yarn", "cache", "dir"}},
  }};
  return tools;
}

// Gives nullptr for an id not in the table, which every caller treats as an unknown tool.
const Tool* find_tool(const std::string& id) {
  for (const auto& t : table())
    if (id == t.id) return &t;
  return nullptr;
}

// `argv` must not be empty; the table and cargo_clean always pass at least the program name.
platform::RunSpec spec_of(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  platform::RunSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.timeout = limit;
  return spec;
}

// The allocated bytes below a path; 0 when it cannot be read.
std::uint64_t size_of(const fs::path& path) {
  // Measures without cancellation. Since a failure counts as 0, a folder unreadable both before
  // and after gives 0 freed.
  auto m = storage_analyzer::measure_size(path, Cancel::never());
  return m ? m->bytes : 0;
}

// Uses only the last line of the output, without its newline, carriage return or surrounding
// blanks. For example, "note\n/x/cache\r\n" gives "/x/cache".
std::string last_line(const std::string& text) {
  std::string_view rest(text);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  auto nl = rest.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(os::trim_unicode(line));
}

}  // namespace

// cacheBytes is null when the tool was not found or its folder did not exist.
Json to_json(const ToolStatus& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["command"] = s.command;
  j["available"] = s.available;
  j["cachePath"] = s.cachePath;
  j["cacheBytes"] = s.cacheBytes ? Json(*s.cacheBytes) : Json(nullptr);
  return j;
}

Json to_json(const ToolResult& r) {
  Json j = Json::object();
  j["freedBytes"] = r.freedBytes;
  j["output"] = r.output;
  return j;
}

// Gives nothing for an unknown id, a run that fails or exits unsuccessfully, or output that is not
// an absolute path; an empty path is not absolute.
std::optional<fs::path> cache_dir(const std::string& id, const Limits& limits) {
  const Tool* tool = find_tool(id);
  if (!tool) return std::nullopt;
  platform::RunSpec spec = spec_of(tool->folder, limits.folder);
  // Only standard output is parsed, so messages on standard error cannot become the path.
  spec.capture_stderr = false;
  auto ran = platform::run(spec);
  if (!ran || !ran->success()) return std::nullopt;
  fs::path folder = last_line(os::utf8_lossy(ran->out));
  // For npm, the measured folder is the _cacache subfolder of the printed path.
  if (id == "npm" && !folder.empty()) folder /= "_cacache";
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::vector<ToolStatus> status(const Limits& limits) {
  std::vector<ToolStatus> out(table().size());
  // Each task writes only its own slot of the presized vector, so the tasks need no lock.
  tbb::parallel_for(std::size_t{0}, table().size(), [&](std::size_t i) {
    const Tool& tool = table()[i];
    ToolStatus s{tool.id, tool.command, false, {}, std::nullopt};
    if (auto folder = cache_dir(tool.id, limits)) {
      s.available = true;
      s.cachePath = os::utf8_lossy(folder->native());
      std::error_code ec;
      // Errors from exists are dropped, so a folder that cannot be checked is simply not measured.
      if (fs::exists(*folder, ec)) s.cacheBytes = size_of(*folder);
    }
    out[i] = std::move(s);
  });
  return out;
}

Result<ToolResult> clean(const std::string& id, const Limits& limits) {
  const Tool* tool = find_tool(id);
  if (!tool) return fail(i18n::t("Outil inconnu.", "Unknown tool."));
  auto folder = cache_dir(id, limits);
  if (!folder) return fail(i18n::format(i18n::t("{} n'est pas installé.", "{} is not installed."), {id}));
  const std::uint64_t before = size_of(*folder);
  auto output = platform::program_lines(spec_of(tool->clean, limits.clean));
  if (!output) return fail(output.error());
  const std::uint64_t after = size_of(*folder);
  // Subtracting with a floor avoids unsigned wraparound: 500 before and 120 after gives 380 freed,
  // and a cache that grew gives 0.
  return ToolResult{before > after ? before - after : 0, *output};
}

Result<ToolResult> cargo_clean(const std::string& project, const fs::path& home, const Limits& limits) {
  std::error_code ec;
  // canonical resolves links and fails when the folder does not exist.
  const fs::path folder = fs::canonical(project, ec);
  if (ec || project.empty()) return fail(i18n::t("Projet introuvable.", "Project not found."));
  // The home compared in its resolved form too, so a home reached through a link still holds it.
  fs::path resolved_home = fs::weakly_canonical(home, ec);
  if (ec) resolved_home = home;
  // The project must lie under the home folder and hold a Cargo.toml file.
  if (home.empty() || !paths::starts_with(folder, resolved_home) || !os::is_regular_file(folder / "Cargo.toml"))
    return fail(i18n::t("Ce dossier n'est pas un projet Cargo du dossier personnel.",
                        "This folder is not a Cargo project in your home folder."));
  // A missing target folder measures 0, so the bytes freed count then comes out as 0.
  const fs::path target = folder / "target";
  const std::uint64_t before = size_of(target);
  platform::RunSpec spec = spec_of({"cargo", "clean"}, limits.clean);
  // cargo runs inside the project, so it cleans that project.
  spec.cwd = folder;
  auto output = platform::program_lines(spec);
  if (!output) return fail(output.error());
  const std::uint64_t after = size_of(target);
  return ToolResult{before > after ? before - after : 0, *output};
}

Result<ToolResult> docker_remove_image(const std::string& id, const std::string& program) {
  constexpr std::string_view prefix = "sha256:";
  // The ID must be "sha256:" followed by exactly 64 hex digits (7 + 64 = 71 characters), so `rmi`
  // only ever receives an image ID.
  const bool well_formed = id.size() == 71 && id.starts_with(prefix) &&
                           id.find_first_not_of("0123456789abcdefABCDEF", prefix.size()) == std::string::npos;
  if (!well_formed) return fail(i18n::t("Identifiant d'image invalide.", "Invalid image ID."));
  // The images are listed again, with a 20-second limit, so the checks use the current state:
  // whether the image still exists and whether a container refers to it.
  auto images = docker_analyzer::docker_images(program, std::chrono::seconds(20));
  if (!images) return fail(images.error());
  const docker_analyzer::Image* image = nullptr;
  for (const auto& i : *images)
    if (i.id == id) image = &i;
  if (!image) return fail(i18n::t("Cette image n'existe plus.", "This image no longer exists."));
  if (image->referenced)
    return fail(i18n::t("Un conteneur utilise cette image : elle est conservée.", "A container uses this image: it is kept."));
  auto out = platform::command_output(program, {"rmi", id});
  if (!out)
    return fail(i18n::t("Docker a refusé la suppression (image utilisée par une autre image ou un conteneur).",
                        "Docker refused to delete it (the image is used by another image or a container)."));
  // Freed bytes are 0 because the image's size is not measured here.
  return ToolResult{0, std::string(os::trim_unicode(*out))};
}

Result<ToolResult> run_action(const std::string& kind, const std::string& target, const History& history,
                              const fs::path& home, const std::string& docker_program, const Limits& limits) {
  // Starts as the "unknown action" failure, so any other kind returns it and writes nothing to the
  // journal.
  Result<ToolResult> result = fail(i18n::t("Action inconnue.", "Unknown action."));
  std::string entry_kind;
  if (kind == "tool") {
    result = clean(target, limits);
    entry_kind = "toolClean";
  } else if (kind == "cargo") {
    result = cargo_clean(target, home, limits);
    entry_kind = "cargoClean";
  } else if (kind == "docker") {
    result = docker_remove_image(target, docker_program);
    entry_kind = "dockerImage";
  }
  // Only a successful action is journaled, with its kind, the target as given and the bytes freed.
  if (result) {
    Json entry = Json::object();
    entry["kind"] = entry_kind;
    entry["detail"] = target;
    entry["freedBytes"] = result->freedBytes;
    (void)history.append(std::move(entry));  // a journal that cannot be written does not undo the action
  }
  return result;
}

}  // namespace zembrol::developer_tools::tools
