// The developer probes: signals and projects folder on a fixture home, the Docker images through a
// stand-in docker program that records its runs (and through the real, engine-less one), and the
// editor databases set aside as corrupted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "scan/developer_tools.hpp"
#include "scan/docker_analyzer.hpp"
#include "core/i18n.hpp"
#include "scan/storage_analyzer.hpp"
#include "support/docker_stand_in.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::DockerStandIn;
using zembrol::testing::TempHome;

namespace {

using zembrol::testing::build_tree;

// Wraps developer_signals for a Roots whose home alone is set, leaving every other base at what
// Roots holds by default.
std::vector<std::string> signals_of(const fs::path& home) {
  Roots roots;
  roots.home = home;
  return developer_signals(roots);
}

// Builds a container id from "c", then 63 copies of the last digit of n, then n in decimal. For
// example, id(1) is "c" followed by sixty-four ones and id(12) is 66 characters long. The decimal
// suffix keeps every n distinct.
std::string id(int n) { return "c" + std::string(63, '0' + n % 10) + std::to_string(n); }

}  // namespace

// Each case builds a fresh home from tree entries read as the labels describe: a trailing slash is
// a folder, "a -> b" is a link, anything else is a file. The expected list is in output order, not
// sorted.
TEST(DeveloperSignals, TableAndBases) {
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"only .android counts for the Xcode row", {".android/"}, {"Xcode"}},
      {"projects folder first", {".gitconfig", "Projects/"}, {"projets", "Git"}},
      {"local base is the cache folder", {".cache/Yarn/"}, {"Node.js"}},
      {"roaming base is the config folder", {".config/Cursor/"}, {"IDE"}},
      {"roaming npm", {".config/npm/"}, {"Node.js"}},
      {"a row with its folder below a base", {".cache/Microsoft/VisualStudio/"}, {".NET"}},
      {"git config folder", {".config/git/"}, {"Git"}},
      {"go needs go/pkg", {"go/src/"}, {}},
      {"a file is enough", {".rustup"}, {"Rust"}},
      {"a dangling link is not", {".cargo -> nowhere", ".m2 -> .config"}, {"Java"}},
      {"every row, in table order",
       {".docker/", "Library/Developer/Xcode/", ".config/JetBrains/", "go/pkg/", ".gradle/", ".dotnet/", ".conda/",
        ".nvm/", ".cargo/", ".gitconfig", "code/"},
       {"projets", "Git", "Rust", "Node.js", "Python", ".NET", "Java", "Go", "Docker", "Xcode", "IDE"}},
  };
  // A new TempHome per case keeps one case's entries from raising another case's signals.
  for (const auto& c : cases) {
    TempHome home;
    build_tree(home.path(), c.tree);
    EXPECT_EQ(signals_of(home.path()), c.expected) << c.what;
  }
}

TEST(DeveloperSignals, CacheFolderFollowsTheSession) {
  TempHome home;
  build_tree(home.path(), {"elsewhere/pnpm/"});
  ::setenv("XDG_CACHE_HOME", (home.path() / "elsewhere").c_str(), 1);
  // XDG_CACHE_HOME now points at "elsewhere", so pnpm found under it yields Node.js even though
  // the home has no .cache.
  EXPECT_EQ(signals_of(home.path()), (std::vector<std::string>{"Node.js"}));
}

TEST(DeveloperSignals, UnknownHomeTriesRelativePaths) {
  TempHome home;
  build_tree(home.path(), {"cwd/.gitconfig", "cwd/dev/"});
  // An empty home makes the probes use paths relative to the working directory, so the test moves
  // into cwd. It restores the old directory before any assertion, because a failing ASSERT_TRUE
  // returns early and would leave the process in the fixture folder.
  const fs::path before = fs::current_path();
  fs::current_path(home.path() / "cwd");
  auto signals = signals_of({});
  auto root = projects_root({});
  fs::current_path(before);
  EXPECT_EQ(signals, (std::vector<std::string>{"projets", "Git"}));
  ASSERT_TRUE(root);
  // The relative root comes back as the bare "dev", not joined to the working directory.
  EXPECT_EQ(*root, fs::path("dev"));
}

// The cases fix the candidates' precedence: Sites/localhost/rust and source/repos beat Projects, a
// plain file named like a candidate is passed over, Sites comes last, and a link to a folder is
// accepted.
TEST(ProjectsRoot, Candidates) {
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"none", {"src/", "workspace/"}, std::nullopt},
      {"Sites/localhost/rust before Projects", {"Projects/", "Sites/localhost/rust/"}, "Sites/localhost/rust"},
      {"source/repos before Projects", {"Projects/", "source/repos/"}, "source/repos"},
      {"a file is passed over", {"Projects", "code/"}, "code"},
      {"Sites last", {"Sites/"}, "Sites"},
      {"a link to a folder qualifies", {"data/", "dev -> data"}, "dev"},
  };
  for (const auto& c : cases) {
    TempHome home;
    build_tree(home.path(), c.tree);
    auto root = projects_root(home.path());
    if (c.expected) {
      ASSERT_TRUE(root) << c.what;
      EXPECT_EQ(*root, home.path() / *c.expected) << c.what;
    } else {
      EXPECT_FALSE(root) << c.what;
    }
  }
}

TEST(DockerImages, FiftyContainersTakeTwoInspections) {
  TempHome home;
  DockerStandIn docker(home.path() / "bin");
  std::string containers, inspect;
  for (int i = 1; i <= 50; ++i) {
    // Every seventh line ends in CRLF and the list closes with a line of spaces. Neither may add
    // or alter an id, since the two chunks must still total fifty.
    containers += id(i) + (i % 7 == 0 ? "\r\n" : "\n");
    // Only containers 3 and 45 use listed images; the other forty-eight point at an image absent
    // from images.txt.
    inspect += id(i) + (i == 3 ? " sha256:first\n" : i == 45 ? " sha256:second\n" : " sha256:free\n");
  }
  containers += "  \n";
  docker.file("inspect.txt", inspect);
  docker.file("containers.txt", containers);
  docker.file("images.txt",
              "sha256:second|web|v2|1.5GB\n"
              "sha256:first|api|latest|80MB\r\n"
              "sha256:unused|zeta|1|2kB\n");

  auto images = docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(20));
  ASSERT_TRUE(images) << images.error();
  // inspections() gives the number of ids handed to each inspect run, in call order.
  EXPECT_EQ(docker.inspections(), (std::vector<std::size_t>{40, 10}));
  const auto calls = docker.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "ps -aq --no-trunc");
  // The ids follow the fixed format arguments in list order.
  EXPECT_TRUE(calls[1].starts_with("inspect --type=container --format {{.Image}} " + id(1) + " " + id(2)));
  EXPECT_EQ(calls.back(), "image ls -a --no-trunc --format {{.ID}}|{{.Repository}}|{{.Tag}}|{{.Size}}");

  Json list = Json::array();
  // Unreferenced images come first, then referenced ones, each group sorted by name. The name
  // joins repository and tag with a colon, and the size is kept as the text docker printed,
  // without the CR.
  for (const auto& i : *images) list.push_back(docker_analyzer::to_json(i));
  EXPECT_EQ(list.dump(), Json::parse(R"([
    {"id":"sha256:unused","name":"zeta:1","size":"2kB","referenced":false},
    {"id":"sha256:first","name":"api:latest","size":"80MB","referenced":true},
    {"id":"sha256:second","name":"web:v2","size":"1.5GB","referenced":true}])").dump());
}

TEST(DockerImages, FailedChunkFallsBackToOneRunPerContainer) {
  TempHome home;
  DockerStandIn docker(home.path() / "bin");
  // "gone" has no line in inspect.txt, so the single run over all three ids fails. The analyzer
  // then inspects each id alone, giving {3, 1, 1, 1}, and a1 and b2 still mark their images as
  // referenced.
  docker.file("containers.txt", "a1\ngone\nb2\n");
  docker.file("inspect.txt", "a1 sha256:aaa\nb2 sha256:bbb\n");
  docker.file("images.txt", "sha256:aaa|a|1|1MB\nsha256:bbb|b|1|1MB\nsha256:ccc|c|1|1MB\n");
  auto images = docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(20));
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(docker.inspections(), (std::vector<std::size_t>{3, 1, 1, 1}));
  ASSERT_EQ(images->size(), 3u);
  EXPECT_EQ((*images)[0].name, "c:1");
  EXPECT_FALSE((*images)[0].referenced);
  EXPECT_TRUE((*images)[1].referenced);
  EXPECT_TRUE((*images)[2].referenced);
}

TEST(DockerImages, ImageLinesAndOrder) {
  TempHome home;
  DockerStandIn docker(home.path() / "bin");
  docker.file("containers.txt", "k1\n");
  docker.file("inspect.txt", "k1 sha256:used\n");
  docker.file("images.txt",
              "sha256:z|zeta|latest|1.2GB\n"
              "too|few|fields\n"
              "sha256:w|web|v|2|MB\n"
              "sha256:used|aaa|1|1kB\n"
              "sha256:n|<none>|<none>|5MB\n"
              "sha256:b|Zeta|1|3MB\n"
              "sha256:a|alpha|1|13kB\n");
  auto images = docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(20));
  ASSERT_TRUE(images) << images.error();
  std::vector<std::string> names, sizes;
  for (const auto& i : *images) {
    names.push_back(i.name);
    sizes.push_back(i.size);
  }
  // Bytes order: "<" and capitals before small letters; the used image after every unused one.
  EXPECT_EQ(names, (std::vector<std::string>{"<none>:<none>", "Zeta:1", "alpha:1", "web:v", "zeta:latest", "aaa:1"}));
  EXPECT_EQ(sizes[3], "2|MB") << "the fourth part keeps any further bar";
}

TEST(DockerImages, FailuresOfTheTwoLists) {
  // English is set so the error text can be compared word for word.
  i18n::set("en");
  TempHome home;
  DockerStandIn docker(home.path() / "bin");
  // The fail-ps marker makes the container listing fail. The single recorded call shows the image
  // list is then never requested.
  docker.file("fail-ps", "");
  auto ps = docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(20));
  ASSERT_FALSE(ps);
  EXPECT_EQ(ps.error(), docker.program.string() + " returned an error code");
  EXPECT_EQ(docker.calls().size(), 1u);

  // With ps working again, fail-ls makes the image listing fail, and the same error comes back.
  fs::remove(docker.dir / "fail-ps");
  docker.file("fail-ls", "");
  auto ls = docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(20));
  ASSERT_FALSE(ls);
  EXPECT_EQ(ls.error(), docker.program.string() + " returned an error code");
}

TEST(DockerImages, HungEngineCostsAFewTimeLimitsAtMost) {
  TempHome home;
  DockerStandIn docker(home.path() / "bin");
  std::string containers;
  for (int i = 1; i <= 50; ++i) containers += id(i) + "\n";
  docker.file("containers.txt", containers);
  docker.file("images.txt", "sha256:x|x|1|1MB\n");
  // The hang-inspect marker keeps inspect from ending, so the 2-second limit decides. After that
  // first chunk of forty times out, no further inspection runs, the last ten ids are never
  // inspected, and the image list is still returned with nothing referenced.
  docker.file("hang-inspect", "");
  auto images = docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(2));
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(docker.inspections(), (std::vector<std::size_t>{40})) << "no run per container after a hung one";
  ASSERT_EQ(images->size(), 1u);
  EXPECT_FALSE((*images)[0].referenced);

  // A hung container listing, by contrast, fails the whole call.
  docker.file("hang-ps", "");
  EXPECT_FALSE(docker_analyzer::docker_images(docker.program.string(), std::chrono::seconds(2)));
}

TEST(DockerImages, NoProgramGivesTheStartError) {
  TempHome home;
  // PATH is saved and put back right after the call; an unset PATH comes back as an empty one.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::create_directories(home.path() / "empty");
  ::setenv("PATH", (home.path() / "empty").c_str(), 1);
  // With PATH holding only an empty folder, the bare name cannot start, and the error begins with
  // the program name and ": ".
  auto r = docker_analyzer::docker_images("docker", std::chrono::seconds(20));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("docker: ", 0), 0u) << r.error();
}

TEST(DockerImages, RealProgramWithoutEngineFails) {
  TempHome home;
  // Whatever docker this machine has (or the bare name when none is installed), it is given an
  // engine address where nothing listens.
  ::setenv("DOCKER_HOST", ("unix://" + (home.path() / "no-engine.sock").string()).c_str(), 1);
  // Uses the analyzer's default program name and time limit.
  auto r = docker_analyzer::docker_images();
  ::unsetenv("DOCKER_HOST");
  EXPECT_FALSE(r);
}

// Only regular files named "state.vscdb.corrupted." followed by digits or by nothing are listed.
// Letter suffixes, the live database, a prefixed name, a folder and a link are all left out.
TEST(LegacyCursorDatabases, NamesTypesAndOrder) {
  TempHome home;
  const fs::path dir = home.path() / ".config/Cursor/User/globalStorage";
  fs::create_directories(dir);
  // Writes a file of the given length and sets both its access and modification times to mtime.
  auto put = [&](const std::string& name, std::size_t bytes, std::int64_t mtime) {
    std::ofstream(dir / name) << std::string(bytes, 'x');
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
  };
  put("state.vscdb.corrupted.1712345678", 100, 1700000000);
  put("state.vscdb.corrupted.", 300, 1600000000);
  put("state.vscdb.corrupted.12a", 500, 1);
  put("state.vscdb.corrupted.abc", 500, 1);
  put("state.vscdb", 900, 1);
  put("old.state.vscdb.corrupted.1", 900, 1);
  // A time before the epoch is reported as 0.
  put("state.vscdb.corrupted.7", 200, -86400);
  fs::create_directories(dir / "state.vscdb.corrupted.999");
  fs::create_symlink(dir / "state.vscdb", dir / "state.vscdb.corrupted.42");

  Json list = Json::array();
  for (const auto& d : developer_tools::legacy_cursor_databases(home.path())) list.push_back(developer_tools::to_json(d));
  // The list runs from the largest file to the smallest (300, 200, 100 bytes), which is neither
  // name order nor time order.
  EXPECT_EQ(list.dump(), Json::parse(R"([
    {"name":"state.vscdb.corrupted.","bytes":300,"modifiedUnix":1600000000},
    {"name":"state.vscdb.corrupted.7","bytes":200,"modifiedUnix":0},
    {"name":"state.vscdb.corrupted.1712345678","bytes":100,"modifiedUnix":1700000000}])").dump());

  TempHome empty;
  // A home without the Cursor folder gives an empty list.
  EXPECT_TRUE(developer_tools::legacy_cursor_databases(empty.path()).empty());
}
