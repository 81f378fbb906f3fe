/*
 * Builds the Git project report: find_repositories walks the search roots with RepositoryFinder to
 * collect repository folders, run inspects them on a small pool of workers, and inspect asks the
 * git program for a repository's configuration, status and unpushed commits, then measures the
 * ignored build folders the status lists. The configuration is read before the status so that
 * every local filter driver, including those of checked-out gitlinks, can be blanked with "-c"
 * pairs; when one of those cannot be read, the status stays out of submodule contents and the
 * project's state counts as unknown. run reads the shared index under its read lock, sends nothing
 * once cancel fires, and ends with the projects ordered by last commit time, oldest first.
 */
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
#include <thread>


#include "core/i18n.hpp"
#include "platform/git_run.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "scan/tree_walk.hpp"

namespace zembrol::git_projects {

namespace fs = std::filesystem;

namespace {

// Folder names whose ignored copies count as rebuildable: a status path qualifies only when its
// last component is one of these and no component is ".git".
constexpr std::array<std::string_view, 22> rebuildable_names = {
    "node_modules", "target", "build", "dist", ".next", ".nuxt", ".svelte-kit", ".angular",
    ".turbo", ".parcel-cache", "venv", ".venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",
    ".tox", ".gradle", "DerivedData", "Pods", ".dart_tool", "coverage"};

// Names the repository search never descends into, besides hidden folders, so a repository lying
// inside one of them is not found.
constexpr std::array<std::string_view, 5> skipped_names = {"venv", "target", "vendor", "Library", "node_modules"};

// Path order by components: "/" sorts before every other byte.
bool component_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // '/' maps to 0 and every other byte to its value plus 1, so "a/b" sorts before "a-b"; in
    // plain byte order "a-b" would fall between "a" and "a/b", and a folder would no longer sit
    // directly ahead of its children, which the deduplication in inspect relies on.
    auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; };
    return key(x) < key(y);
  });
}

// Splits on '/' and drops empty pieces: "/a//b/" gives {"a", "b"}; the loop runs while i <= size
// so the last piece is taken when no slash follows it.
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
  // Anything but digits after the sign is refused, so " 12", "12\n" or "0x1" give nothing;
  // from_chars then refuses a value that overflows T.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value{};
  // The minus is put back for from_chars, which accepts no '+': "+5" is parsed as "5", "-5" as
  // "-5".
  std::string digits = (negative ? "-" : "") + std::string(text);
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Only 1 takes the singular: counted(0, "commit", "commits") gives "0 commits", counted(1, ...)
// gives "1 commit".
std::string counted(std::uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Only folder lines count (git lists an ignored folder with a trailing slash), and the folder must
// still exist now: "web/node_modules/" qualifies, "node_modules/x.js" or ".git/build/" do not.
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
  // Null when no commit time could be read, whether the repository has no commit or git failed.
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
  auto spec = platform::git_spec(g.program, repo, args, config);
  spec.timeout = g.limit;
  auto r = platform::run(spec);
  // Failing to start, a nonzero exit and the time limit all give the same nothing, so callers
  // cannot tell them apart.
  if (!r || !r->success()) return std::nullopt;
  return os::utf8_lossy(r->out);
}

namespace {

// What a repository's configuration says: whether a remote is configured, and the filter drivers
// that its own (local or worktree) files define. Global filters (git-lfs) are the user's own.
struct RepoConfig {
  // Set by any key of the "remote" section that has a subsection, at any scope.
  bool remote = false;
  // Driver names from local or worktree scope only, so the set decides which drivers get blanked
  // for the status.
  std::set<std::string> filters;
};

// Splits on NUL without keeping a trailing empty piece: "a\0b\0" gives {"a", "b"}, while "a\0\0b"
// keeps the empty middle piece {"a", "", "b"}.
std::vector<std::string_view> nul_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    pieces.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return pieces;
}

std::optional<RepoConfig> read_config(const Git& g, const fs::path& repo) {
  auto listed = git(g, repo, {"config", "--list", "--show-scope", "-z"});
  if (!listed) return std::nullopt;
  RepoConfig c;
  // Records "SCOPE\0KEY\nVALUE\0" (or "SCOPE\0KEY\0" without a value); a KEY's section and
  // variable are lower case, the subsection between them (a remote's or a driver's name, which
  // may hold dots) as written.
  auto pieces = nul_pieces(*listed);
  // Pieces come in pairs (scope, key plus value); the value after '\n' is dropped since only which
  // keys exist matters. Example: "local\0filter.lfs.clean\ngit-lfs clean\0" gives scope "local",
  // section "filter", name "lfs".
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::string_view scope = pieces[i];
    std::string_view key = pieces[i + 1].substr(0, pieces[i + 1].find('\n'));
    std::size_t first = key.find('.'), last = key.rfind('.');
    // A key with one dot has no subsection and is skipped, so "remote.pushdefault" alone does not
    // count as a remote.
    if (first == std::string_view::npos || last == first) continue;
    std::string_view section = key.substr(0, first), name = key.substr(first + 1, last - first - 1);
    if (section == "remote") c.remote = true;
    else if (section == "filter" && (scope == "local" || scope == "worktree")) c.filters.insert(std::string(name));
  }
  return c;
}

// The checked-out repositories that `repo`'s index tracks as gitlinks (submodules, or nested
// repositories added as they are): git status runs a status of its own in each of them.
std::optional<std::vector<fs::path>> populated_gitlinks(const Git& g, const fs::path& repo) {
  // With --stage each index entry carries its mode, and mode 160000 marks a gitlink.
  auto listed = git(g, repo, {"ls-files", "-z", "--stage"});
  if (!listed) return std::nullopt;
  std::vector<fs::path> out;
  for (std::string_view record : nul_pieces(*listed)) {
    // "MODE OBJECT STAGE\tPATH"
    std::size_t tab = record.find('\t');
    if (!record.starts_with("160000 ") || tab == std::string_view::npos) continue;
    fs::path sub = os::child_path(repo.native(), record.substr(tab + 1));
    struct stat st;
    // Only a gitlink whose ".git" exists (file or folder, not followed when a link) is checked
    // out; the same path listed again at another conflict stage follows its first listing and is
    // kept once.
    if (::lstat((sub / ".git").c_str(), &st) == 0 && (out.empty() || out.back() != sub)) out.push_back(std::move(sub));
  }
  return out;
}

std::vector<std::string> blanked(const std::set<std::string>& filters) {
  std::vector<std::string> out;
  for (const auto& name : filters)
    out.insert(out.end(), {"-c", "filter." + name + ".clean=", "-c", "filter." + name + ".process="});
  return out;
}

// The "-c" pairs that blank every filter driver defined by the local configuration of `repo`
// or of a repository below it that git status looks into, so that the status never runs one.
// Nothing when one of them cannot be read: the status then stays out of them.
std::optional<std::vector<std::string>> filter_blanks(const Git& g, const fs::path& repo, const RepoConfig& own) {
  // Caps the configuration reads at 512 nested repositories; the 513th makes the whole set
  // unreadable instead of growing the work without bound.
  constexpr std::size_t most_nested = 512;
  std::set<std::string> names = own.filters;
  bool readable = true;
  std::vector<fs::path> pending;
  if (auto subs = populated_gitlinks(g, repo)) pending = std::move(*subs);
  else readable = false;
  std::size_t seen = 0;
  // Depth-first over a stack: each repository taken adds its local filter names and pushes its own
  // checked-out gitlinks.
  while (readable && !pending.empty()) {
    const fs::path sub = std::move(pending.back());
    pending.pop_back();
    auto config = ++seen <= most_nested ? read_config(g, sub) : std::nullopt;
    auto nested = config ? populated_gitlinks(g, sub) : std::nullopt;
    // One unreadable configuration or index anywhere drops every blank, which makes inspect keep
    // the status out of all submodules.
    if (!nested) {
      readable = false;
      break;
    }
    names.insert(config->filters.begin(), config->filters.end());
    pending.insert(pending.end(), nested->begin(), nested->end());
  }
  if (!readable) return std::nullopt;
  return blanked(names);
}

}  // namespace

std::optional<GitProject> inspect(const Git& g, const fs::path& repo, const ScanIndex* index, const Roots& roots,
                                  const Cancel& cancel) {
  auto entry = storage_analyzer::measured_entry(repo, index, roots, cancel);
  // A folder whose own metadata cannot be measured yields no project at all.
  if (!entry) return std::nullopt;
  GitProject p;
  p.entry = std::move(*entry);

  // The configuration comes first: without it nothing says which filters to blank, so the status
  // does not run at all.
  const auto config = read_config(g, repo);
  // An unreadable configuration leaves hasRemote false, so the no-remote warning is added too.
  if (config) p.hasRemote = config->remote;
  std::optional<std::string> status;
  bool submodules_read = false;
  if (config) {
    auto blanks = filter_blanks(g, repo, *config);
    submodules_read = blanks.has_value();
    // porcelain v2 with -z gives NUL-separated records, --show-stash adds a "# stash N" header,
    // and --ignored=matching lists the ignored paths scanned below for rebuildable folders.
    std::vector<std::string> args = {"status", "--porcelain=v2", "--branch", "--show-stash", "-z",
                                     "--untracked-files=normal", "--ignored=matching"};
    if (!blanks) {
      // Whatever a submodule's configuration names then stays unknown, and so does its work.
      args.push_back("--ignore-submodules=dirty");
      // The repository's own filters are still blanked, so the status runs none of them even in
      // this fallback.
      blanks = blanked(config->filters);
    }
    status = git(g, repo, args, *blanks);
  }

  std::vector<std::string> candidates;
  std::string_view head;  // the commit at HEAD, as the status names it
  bool unborn = false;
  if (status) {
    auto pieces = nul_pieces(*status);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string_view piece = pieces[i];
      // Skips pieces too short to hold a record type and its space, such as an empty piece.
      if (piece.size() < 2) continue;
      switch (piece[0]) {
        case '#':
          if (piece.starts_with("# branch.oid ")) {
            // 13 is the length of "# branch.oid "; "(initial)" there means the branch has no
            // commit yet.
            head = piece.substr(13);
            unborn = head == "(initial)";
          } else if (piece.starts_with("# branch.head ")) {
            p.branch = std::string(piece.substr(14));
          } else if (piece.starts_with("# stash ")) {
            // A count that does not parse is taken as 0 stashes.
            p.stashes = parse_number<std::uint32_t>(piece.substr(8), false).value_or(0);
          }
          break;
        case '?':
          ++p.untracked;
          break;
        case '!': {
          std::string_view path = piece.substr(2);  // "! PATH"
          if (rebuildable_candidate(repo, path))
            candidates.push_back(os::child_path(repo.native(), path.substr(0, path.find_last_not_of('/') + 1)));
          break;
        }
        case '2':
          // The source path of a rename or copy follows as a piece of its own, however short.
          ++i;
          [[fallthrough]];
        case '1':
        case 'u':
          ++p.dirty;
          break;
        default:
          break;
      }
    }
    // An unborn branch reports no name; "(detached)" becomes "HEAD" as the header states.
    if (unborn) p.branch.clear();
    else if (p.branch == "(detached)") p.branch = "HEAD";
  }

  // The commits on no remote, each with its time: HEAD's time is read there when HEAD is one of
  // them, else on its own.
  std::optional<std::string> revs;
  // An unborn branch has no commits, so no rev-list or log runs and lastCommitUnix stays empty.
  if (!(status && unborn)) {
    // One line per commit reachable from a local branch but from no remote-tracking ref, as "HASH
    // SECONDS".
    revs = git(g, repo, {"rev-list", "--no-commit-header", "--format=%H %ct", "--branches", "--not", "--remotes"});
    std::optional<std::string_view> head_time;
    std::uint32_t count = 0;
    for (std::string_view rest = revs ? std::string_view(*revs) : std::string_view(); !rest.empty();) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.empty()) continue;
      ++count;
      // A line "HASH SECONDS" whose hash equals HEAD's gives HEAD's time without another git run.
      if (!head.empty() && line.size() > head.size() && line.starts_with(head) && line[head.size()] == ' ')
        head_time = line.substr(head.size() + 1);
    }
    if (head_time) {
      p.lastCommitUnix = parse_number<std::int64_t>(os::trim_unicode(*head_time), true);
    } else if (auto log = git(g, repo, {"log", "-1", "--format=%ct"})) {
      p.lastCommitUnix = parse_number<std::int64_t>(os::trim_unicode(*log), true);
    }
    // The count is kept only when rev-list ran and a commit exists; a failed rev-list leaves 0
    // here and marks the state as unknown below.
    if (p.lastCommitUnix && revs) p.unpushed = count;
  }
  // Without a commit there is nothing to push.
  const bool counted_unpushed = !p.lastCommitUnix || revs.has_value();

  // Each folder now sits directly ahead of its children, so the loop below keeps an outer
  // rebuildable folder and drops candidates lying under the last one kept, measuring nothing
  // twice.
  std::stable_sort(candidates.begin(), candidates.end(), component_less);
  std::vector<std::string> kept;
  for (auto& c : candidates)
    if (kept.empty() || !paths::starts_with(c, kept.back())) kept.push_back(std::move(c));
  for (const auto& c : kept) {
    auto e = storage_analyzer::measured_entry(c, index, roots, cancel);
    if (!e) continue;
    // An item whose measure was cancelled adds 0 bytes.
    p.rebuildableBytes += e->allocated.value_or(0);
    p.rebuildable.push_back(std::move(*e));
  }

  // Known only when the configuration, the status, every submodule's configuration and the
  // unpushed count were all read.
  const bool known = config && status && submodules_read && counted_unpushed;
  // Synced needs a known state, at least one commit, a remote and no local-only work of any kind.
  p.synced = known && p.lastCommitUnix && p.hasRemote && p.dirty == 0 && p.untracked == 0 && p.unpushed == 0 &&
             p.stashes == 0;

  // The counted messages build their own plural forms, so they choose the language here instead of
  // through i18n::t.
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

// Tree walk visitor that records folders holding ".git" into `found`, keeping the walk to the
// depth and names documented for find_repositories.
class RepositoryFinder : public tree_walk::Visitor {
 public:
  RepositoryFinder(const Roots& roots, std::vector<std::string>& found) : roots_(roots), found_(found) {}

  tree_walk::Step begin(tree_walk::Folder& folder) override {
    for (const auto& excluded : roots_.exclusions)
      if (paths::starts_with(folder.path(), excluded)) return tree_walk::Step::skip;
    struct stat st;
    // A ".git" file or folder marks a repository; it is recorded and not entered, so a repository
    // nested inside another is not listed separately.
    if (::fstatat(folder.fd(), ".git", &st, 0) == 0) {
      found_.push_back(folder.path());
      return tree_walk::Step::skip;
    }
    // Folders deeper than 5 are not entered.
    return folder.depth() <= 5 ? tree_walk::Step::enter : tree_walk::Step::skip;
  }

  bool wanted(tree_walk::Folder&, std::string_view, tree_walk::Kind listed) override {
    // Only entries that are folders, or whose kind the listing cannot tell, are looked at further.
    return listed == tree_walk::Kind::folder || listed == tree_walk::Kind::unknown;
  }

  tree_walk::Step entry(tree_walk::Folder&, const tree_walk::Entry& e) override {
    // Mount points and hidden folders are never entered, nor is any skipped name.
    if (e.kind != tree_walk::Kind::folder || e.mount || e.name.starts_with('.')) return tree_walk::Step::skip;
    if (std::find(skipped_names.begin(), skipped_names.end(), e.name) != skipped_names.end()) return tree_walk::Step::skip;
    return tree_walk::Step::enter;
  }

 private:
  // References only: the finder must not outlive the roots and the result vector it was built
  // with.
  const Roots& roots_;
  std::vector<std::string>& found_;
};

}  // namespace

std::vector<fs::path> find_repositories(const std::vector<fs::path>& extra, const Roots& roots, const Cancel& cancel) {
  // Search order: the development roots, then ~/Documents/GitHub, then the extras.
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
    // Relative roots are ignored.
    if (!root.is_absolute()) continue;
    std::string text = root.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Normalising and trimming trailing slashes (keeping "/") makes "/a/" and "/a/." the same
    // text, so such a root is walked once.
    if (!os::is_folder(text) || !walked.insert(text).second) continue;
    tree_walk::walk(text, options, finder);
  }
  std::sort(found.begin(), found.end(), component_less);
  // Overlapping roots, one inside another, find the same repository twice; sorting and unique keep
  // one.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return {found.begin(), found.end()};
}

void run(const std::vector<fs::path>& extra, IndexCell& cell, const Roots& roots, const Cancel& cancel,
         const std::function<void(Json)>& send, std::chrono::milliseconds limit) {
  auto emit = [&](Json message) {
    if (!cancel.is_set()) send(std::move(message));
  };
  auto program = platform::git_binary();
  // Without a git program the report ends at once with no projects and gitAvailable false.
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
  // A cancelled search sends no message at all, not even "done".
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

  // A few repositories at a time, each on a worker of its own: most of an inspection is spent
  // waiting for git, and more workers would only crowd the disk.
  std::vector<std::optional<GitProject>> records(repos.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> finished{0};
  auto work = [&] {
    // The shared counter hands out each index to exactly one worker.
    for (std::size_t i; (i = next++) < repos.size();) {
      if (cancel.is_set()) return;
      {
        // inspect requires the index's read lock, held only for the one repository.
        std::shared_lock lock(cell.lock);
        records[i] = inspect(g, repos[i], cell.index.get(), roots, cancel);
      }
      const std::uint64_t done = ++finished;
      emit(progress(done, repos.size(), os::utf8_lossy(repos[i].native())));
    }
  };
  // The calling thread is one of the workers: hardware concurrency clamped to 2..8, but never more
  // than there are repositories; 3 repositories on 16 threads give 3 workers, 2 of them new
  // threads.
  const std::size_t workers = std::min<std::size_t>(repos.size(), std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  std::vector<std::jthread> pool;
  for (std::size_t k = 1; k < workers; ++k) pool.emplace_back(work);
  work();
  // Clearing the jthreads joins them, so every record is written before being read below.
  pool.clear();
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
  // Oldest first; the stable sort keeps path order among equal keys.
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  Json projects = Json::array();
  // The pointers stay valid because records is never resized after the workers finish.
  for (const auto& k : order) projects.push_back(to_json(*k.project));
  Json done = Json::object();
  done["kind"] = "done";
  done["projects"] = std::move(projects);
  done["gitAvailable"] = true;
  emit(std::move(done));
}

}  // namespace zembrol::git_projects
