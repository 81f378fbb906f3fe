#include "devtools/git_projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <oneapi/tbb/parallel_for.h>

#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::git_projects {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 22> rebuildable_names = {
    "node_modules", "target", "build", "dist", ".next", ".nuxt", ".svelte-kit", ".angular",
    ".turbo", ".parcel-cache", "venv", ".venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",
    ".tox", ".gradle", "DerivedData", "Pods", ".dart_tool", "coverage"};

constexpr std::array<std::string_view, 5> skipped_names = {"venv", "target", "vendor", "Library", "node_modules"};

// Path order by components: "/" sorts before every other byte.
bool component_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; };
    return key(x) < key(y);
  });
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Optional sign, then decimal digits only.
template <class T>
std::optional<T> parse_number(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value{};
  std::string digits = (negative ? "-" : "") + std::string(text);
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::uint32_t n = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

std::string counted(std::uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool rebuildable_candidate(const fs::path& repo, std::string_view p) {
  if (p.empty() || p.back() != '/') return false;
  auto parts = components(p);
  if (parts.empty()) return false;
  if (std::find(rebuildable_names.begin(), rebuildable_names.end(), parts.back()) == rebuildable_names.end()) return false;
  if (std::find(parts.begin(), parts.end(), ".git") != parts.end()) return false;
  return os::is_folder(repo / std::string(p));
}

}  // namespace

Json to_json(const GitProject& p) {
  Json j = Json::object();
  storage_analyzer::put_entry(j, p.entry);
  j["lastCommitUnix"] = p.lastCommitUnix ? Json(*p.lastCommitUnix) : Json(nullptr);
  j["branch"] = p.branch;
  j["hasRemote"] = p.hasRemote;
  j["dirty"] = p.dirty;
  j["untracked"] = p.untracked;
  j["unpushed"] = p.unpushed;
  j["stashes"] = p.stashes;
  j["synced"] = p.synced;
  j["warnings"] = p.warnings;
  Json rebuildable = Json::array();
  for (const auto& e : p.rebuildable) rebuildable.push_back(storage_analyzer::to_json(e));
  j["rebuildable"] = std::move(rebuildable);
  j["rebuildableBytes"] = p.rebuildableBytes;
  return j;
}

std::optional<std::string> git(const Git& g, const fs::path& repo, const std::vector<std::string>& args,
                               const std::vector<std::string>& config) {
  platform::RunSpec spec;
  spec.program = g.program;
  // No hook, fsmonitor or signature program of the repository runs; safe.directory is left alone,
  // so git keeps refusing a repository of another account.
  spec.args = {"-C", repo.string(), "-c", "core.fsmonitor=false", "-c", "core.quotepath=false",
               "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false"};
  spec.args.insert(spec.args.end(), config.begin(), config.end());
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}};
  spec.capture_stderr = false;
  spec.timeout = g.limit;
  auto r = platform::run(spec);
  if (!r || !r->success()) return std::nullopt;
  return os::utf8_lossy(r->out);
}

std::vector<std::string> local_filter_blanks(const Git& g, const fs::path& repo) {
  std::vector<std::string> out;
  auto listed = git(g, repo, {"config", "--show-scope", "--get-regexp", "^filter\\."});
  if (!listed) return out;
  std::set<std::string> names;
  std::string_view rest(*listed);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // "local\tfilter.NAME.KEY value": NAME may itself hold dots.
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view scope = line.substr(0, tab);
    if (scope != "local" && scope != "worktree") continue;
    std::string_view key = line.substr(tab + 1);
    key = key.substr(0, key.find(' '));
    if (!key.starts_with("filter.")) continue;
    key.remove_prefix(7);
    std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    names.insert(std::string(key.substr(0, dot)));
  }
  for (const auto& name : names) {
    out.insert(out.end(), {"-c", "filter." + name + ".clean=", "-c", "filter." + name + ".process="});
  }
  return out;
}

std::optional<GitProject> inspect(const Git& g, const fs::path& repo, const ScanIndex* index, const Roots& roots,
                                  const Cancel& cancel) {
  auto entry = storage_analyzer::measured_entry(repo, index, roots, cancel);
  if (!entry) return std::nullopt;
  GitProject p;
  p.entry = std::move(*entry);

  const auto config = local_filter_blanks(g, repo);
  auto run = [&](const std::vector<std::string>& args) { return git(g, repo, args, config); };
  if (auto log = run({"log", "-1", "--format=%ct"}))
    p.lastCommitUnix = parse_number<std::int64_t>(os::trim_unicode(*log), true);
  if (auto branch = run({"rev-parse", "--abbrev-ref", "HEAD"})) p.branch = std::string(os::trim_unicode(*branch));
  const auto remote = run({"remote"});
  if (remote) p.hasRemote = !os::trim_unicode(*remote).empty();
  const auto stash = run({"stash", "list"});
  if (stash) p.stashes = line_count(*stash);
  bool counted_unpushed = true;
  if (p.lastCommitUnix) {
    auto revs = run({"rev-list", "--count", "--branches", "--not", "--remotes"});
    counted_unpushed = revs.has_value();
    if (revs) p.unpushed = parse_number<std::uint32_t>(os::trim_unicode(*revs), false).value_or(0);
  }
  const auto status = run({"status", "--porcelain=v1", "-z", "--untracked-files=normal", "--ignored=matching"});

  std::vector<std::string> candidates;
  if (status) {
    std::vector<std::string_view> pieces;
    std::string_view rest(*status);
    while (true) {
      std::size_t nul = rest.find('\0');
      pieces.push_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string_view piece = pieces[i];
      if (piece.size() <= 3) continue;
      const char x = piece[0], y = piece[1];
      std::string_view path = piece.substr(3);
      if (x == '?' && y == '?') {
        ++p.untracked;
      } else if (x == '!' && y == '!') {
        if (rebuildable_candidate(repo, path))
          candidates.push_back(os::child_path(repo.native(), path.substr(0, path.find_last_not_of('/') + 1)));
      } else {
        ++p.dirty;
        // The source path of a rename or copy follows as a piece of its own, however short.
        if (x == 'R' || x == 'C' || y == 'R' || y == 'C') ++i;
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), component_less);
  std::vector<std::string> kept;
  for (auto& c : candidates)
    if (kept.empty() || !paths::starts_with(c, kept.back())) kept.push_back(std::move(c));
  for (const auto& c : kept) {
    auto e = storage_analyzer::measured_entry(c, index, roots, cancel);
    if (!e) continue;
    p.rebuildableBytes += e->allocated.value_or(0);
    p.rebuildable.push_back(std::move(*e));
  }

  const bool known = remote && stash && status && counted_unpushed;
  p.synced = known && p.lastCommitUnix && p.hasRemote && p.dirty == 0 && p.untracked == 0 && p.unpushed == 0 &&
             p.stashes == 0;

  const bool fr = !i18n::en();
  if (!p.hasRemote)
    p.warnings.push_back(i18n::t("Aucun dépôt distant : l'historique n'existe que sur cet ordinateur.",
                                 "No remote: the history only exists on this computer."));
  if (p.dirty > 0)
    p.warnings.push_back(fr ? counted(p.dirty, "fichier modifié", "fichiers modifiés") + " : modifications non commitées."
                            : counted(p.dirty, "modified file", "modified files") + ": uncommitted changes.");
  if (p.untracked > 0)
    p.warnings.push_back(fr ? counted(p.untracked, "fichier non suivi", "fichiers non suivis") +
                                  " par Git, donc jamais sauvegardé" + (p.untracked == 1 ? "" : "s") + "."
                            : counted(p.untracked, "file not tracked", "files not tracked") + " by Git, so never backed up.");
  if (p.unpushed > 0)
    p.warnings.push_back(fr ? counted(p.unpushed, "commit absent", "commits absents") + " sur aucun dépôt distant."
                            : counted(p.unpushed, "commit", "commits") + " on no remote.");
  if (p.stashes > 0)
    p.warnings.push_back(fr ? counted(p.stashes, "remise locale", "remises locales") +
                                  " (git stash), seulement sur cet ordinateur."
                            : counted(p.stashes, "local stash", "local stashes") + " (git stash), only on this computer.");
  if (!p.lastCommitUnix)
    p.warnings.push_back(i18n::t("Aucun commit : rien n'est enregistré dans Git.", "No commits: nothing is recorded in Git."));
  if (!known)
    p.warnings.push_back(i18n::t("Git n'a pas pu lire l'état de ce dépôt : son travail local est inconnu.",
                                 "Git could not read this repository's state: its local work is unknown."));
  return p;
}

namespace {

class RepositoryFinder : public tree_walk::Visitor {
 public:
  RepositoryFinder(const Roots& roots, std::vector<std::string>& found) : roots_(roots), found_(found) {}

  tree_walk::Step begin(tree_walk::Folder& folder) override {
    for (const auto& excluded : roots_.exclusions)
      if (paths::starts_with(folder.path(), excluded)) return tree_walk::Step::skip;
    struct stat st;
    if (::fstatat(folder.fd(), ".git", &st, 0) == 0) {
      found_.push_back(folder.path());
      return tree_walk::Step::skip;
    }
    return folder.depth() <= 5 ? tree_walk::Step::enter : tree_walk::Step::skip;
  }

  bool wanted(tree_walk::Folder&, std::string_view, tree_walk::Kind listed) override {
    return listed == tree_walk::Kind::folder || listed == tree_walk::Kind::unknown;
  }

  tree_walk::Step entry(tree_walk::Folder&, const tree_walk::Entry& e) override {
    if (e.kind != tree_walk::Kind::folder || e.mount || e.name.starts_with('.')) return tree_walk::Step::skip;
    if (std::find(skipped_names.begin(), skipped_names.end(), e.name) != skipped_names.end()) return tree_walk::Step::skip;
    return tree_walk::Step::enter;
  }

 private:
  const Roots& roots_;
  std::vector<std::string>& found_;
};

}  // namespace

std::vector<fs::path> find_repositories(const std::vector<fs::path>& extra, const Roots& roots, const Cancel& cancel) {
  std::vector<fs::path> search = roots.dev_roots;
  search.push_back(roots.home / "Documents/GitHub");
  search.insert(search.end(), extra.begin(), extra.end());

  std::vector<std::string> found;
  std::set<std::string> walked;
  RepositoryFinder finder(roots, found);
  tree_walk::Options options;
  options.cancel = &cancel;
  options.follow_root_link = true;
  for (const auto& root : search) {
    if (cancel.is_set()) break;
    if (!root.is_absolute()) continue;
    std::string text = root.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!os::is_folder(text) || !walked.insert(text).second) continue;
    tree_walk::walk(text, options, finder);
  }
  std::sort(found.begin(), found.end(), component_less);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return {found.begin(), found.end()};
}

void run(const std::vector<fs::path>& extra, IndexCell& cell, const Roots& roots, const Cancel& cancel,
         const std::function<void(Json)>& send, std::chrono::milliseconds limit) {
  auto emit = [&](Json message) {
    if (!cancel.is_set()) send(std::move(message));
  };
  auto program = platform::git_binary();
  if (!program) {
    Json done = Json::object();
    done["kind"] = "done";
    done["projects"] = Json::array();
    done["gitAvailable"] = false;
    emit(std::move(done));
    return;
  }
  const Git g{*program, limit};
  const auto repos = find_repositories(extra, roots, cancel);
  if (cancel.is_set()) return;

  auto progress = [](std::uint64_t done, std::uint64_t total, std::string current) {
    Json m = Json::object();
    m["kind"] = "progress";
    m["done"] = done;
    m["total"] = total;
    m["current"] = std::move(current);
    return m;
  };
  emit(progress(0, repos.size(), ""));

  std::vector<std::optional<GitProject>> records(repos.size());
  std::atomic<std::uint64_t> finished{0};
  tbb::parallel_for(std::size_t{0}, repos.size(), [&](std::size_t i) {
    if (cancel.is_set()) return;
    {
      std::shared_lock lock(cell.lock);
      records[i] = inspect(g, repos[i], cell.index.get(), roots, cancel);
    }
    const std::uint64_t done = ++finished;
    emit(progress(done, repos.size(), os::utf8_lossy(repos[i].native())));
  });
  if (cancel.is_set()) return;

  struct Keyed {
    std::int64_t key;
    GitProject* project;
  };
  std::vector<Keyed> order;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    if (!r) continue;
    // A project without commits sorts by when its repository last changed.
    std::int64_t key = 0;
    struct stat st;
    if (r->lastCommitUnix)
      key = *r->lastCommitUnix;
    else if (::stat((repos[i] / ".git").c_str(), &st) == 0 && st.st_mtim.tv_sec > 0)
      key = st.st_mtim.tv_sec;
    order.push_back({key, &*r});
  }
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  Json projects = Json::array();
  for (const auto& k : order) projects.push_back(to_json(*k.project));
  Json done = Json::object();
  done["kind"] = "done";
  done["projects"] = std::move(projects);
  done["gitAvailable"] = true;
  emit(std::move(done));
}

}  // namespace zembrol::git_projects
