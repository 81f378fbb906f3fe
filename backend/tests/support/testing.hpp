#pragma once
// Shared test helpers: a private HOME with its XDG folders, and runs of zembrol-invoke.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json_io.hpp"

namespace zembrol::testing {

// A temporary folder used as HOME, with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR inside it. The environment of the test process is set while it lives and
// restored afterwards; the folder is removed.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // $XDG_DATA_HOME/com.zembrol.desktop (not created).
  std::filesystem::path data_folder() const;
  // Writes a file (parents created) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> saved_;
  std::vector<std::string> unset_;
};

struct InvokeOutput {
  std::vector<Json> lines;  // every printed line, in order
  std::string stderr_text;
  int exit_code = -1;

  // The reply lines of one command name, in order.
  std::vector<Json> replies(const std::string& cmd) const;
  // The first reply of a command (a null Json when there is none).
  Json reply(const std::string& cmd) const;
  std::vector<Json> events(const std::string& name) const;
};

// Runs zembrol-invoke with the given JSON lines on stdin, in the current environment plus `env`.
InvokeOutput invoke(const std::vector<std::string>& input_lines,
                    const std::map<std::string, std::string>& env = {});

// Moves the test process into a mount namespace of its own, so that mounts made by its tests are
// seen by nobody else; false where that is not allowed. Call it once, before any thread starts.
bool enter_private_mount_namespace();

// Builds a tree from lines: "a/b/" is a folder, "a/f" a file holding "x", "a/l -> target" a
// symbolic link.
void build_tree(const std::filesystem::path& root, const std::vector<std::string>& lines);

// Writes a file, its folders created first.
void write(const std::filesystem::path& path, const std::string& text);
// Writes an executable script (mode 0755), its folders created first: a stand-in program.
void write_program(const std::filesystem::path& path, const std::string& script);

// While it lives, `folder` comes first on PATH (with `only`, it is all of PATH, so no program of
// the machine is found; stand-ins then set their own PATH); the former PATH is restored
// afterwards.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& folder, bool only = false);
  ~PathFirst();
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string saved_;
};

// A file's bytes; "" when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// Sets the modification and access times of a path (a final link itself) to `seconds_ago` before now.
void set_age(const std::filesystem::path& path, std::int64_t seconds_ago);

// Runs `body` in a forked child as the unprivileged user 65534 and returns its value; null when
// the child cannot drop to that user (not root) or its value does not come back.
Json as_nobody(const std::function<Json()>& body);

// Runs git with `-C dir` and the arguments; whether it exited 0.
bool run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Reads a whole file; fails the test when it cannot.
std::string read_text(const std::filesystem::path& path);

}  // namespace zembrol::testing
