#include "support/testing.hpp"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace zembrol::testing {

namespace fs = std::filesystem;

namespace {

void set_env(std::map<std::string, std::string>& saved, std::vector<std::string>& unset, const std::string& name,
             const std::string& value) {
  if (const char* old = std::getenv(name.c_str())) saved.emplace(name, old);
  else unset.push_back(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

TempHome::TempHome() {
  std::string templ = (fs::temp_directory_path() / "zembrol-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  for (const char* d : {".local/share", ".config", ".cache", "run"}) fs::create_directories(root_ / d);
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  set_env(saved_, unset_, "HOME", root_.string());
  set_env(saved_, unset_, "XDG_DATA_HOME", (root_ / ".local/share").string());
  set_env(saved_, unset_, "XDG_CONFIG_HOME", (root_ / ".config").string());
  set_env(saved_, unset_, "XDG_CACHE_HOME", (root_ / ".cache").string());
  set_env(saved_, unset_, "XDG_RUNTIME_DIR", (root_ / "run").string());
}

TempHome::~TempHome() {
  for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  for (const auto& k : unset_) ::unsetenv(k.c_str());
  std::error_code ec;
  // Give back write access to folders a test made read-only, so they can be removed.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path TempHome::data_folder() const { return root_ / ".local/share/com.zembrol.desktop"; }

fs::path TempHome::write(const fs::path& relative, const std::string& content) const {
  fs::path p = relative.is_absolute() ? relative : root_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::vector<Json> InvokeOutput::replies(const std::string& cmd) const {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains("cmd") && l["cmd"] == cmd) out.push_back(l);
  return out;
}

Json InvokeOutput::reply(const std::string& cmd) const {
  auto r = replies(cmd);
  return r.empty() ? Json() : r.front();
}

std::vector<Json> InvokeOutput::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains("event") && l["event"] == name) out.push_back(l);
  return out;
}

InvokeOutput invoke(const std::vector<std::string>& input_lines, const std::map<std::string, std::string>& env) {
  fs::path dir = fs::temp_directory_path();
  std::string in_templ = (dir / "zembrol-in-XXXXXX").string();
  std::string out_templ = (dir / "zembrol-out-XXXXXX").string();
  std::string err_templ = (dir / "zembrol-err-XXXXXX").string();
  int in_fd = ::mkstemp(in_templ.data());
  int out_fd = ::mkstemp(out_templ.data());
  int err_fd = ::mkstemp(err_templ.data());
  std::string input;
  for (const auto& l : input_lines) input += l + "\n";
  if (::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "write";
  ::lseek(in_fd, 0, SEEK_SET);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(ZEMBROL_INVOKE, "zembrol-invoke", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);

  InvokeOutput out;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(read_text(out_templ));
  for (std::string line; std::getline(lines, line);) {
    auto parsed = parse_json(line, false);
    if (parsed) out.lines.push_back(*parsed);
    else ADD_FAILURE() << "zembrol-invoke printed a line that is not JSON: " << line;
  }
  out.stderr_text = read_text(err_templ);
  fs::remove(in_templ);
  fs::remove(out_templ);
  fs::remove(err_templ);
  return out;
}

bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void build_tree(const fs::path& root, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (auto arrow = line.find(" -> "); arrow != std::string::npos) {
      fs::path link = root / line.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(line.substr(arrow + 4), link);
    } else if (line.ends_with('/')) {
      fs::create_directories(root / line);
    } else {
      fs::create_directories((root / line).parent_path());
      std::ofstream(root / line) << "x";
    }
  }
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void write_program(const fs::path& path, const std::string& script) {
  write(path, script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

PathFirst::PathFirst(const fs::path& folder, bool only) {
  const char* old = std::getenv("PATH");
  saved_ = old ? old : "";
  std::string value = only ? folder.string() : folder.string() + ":" + saved_;
  ::setenv("PATH", value.c_str(), 1);
}

PathFirst::~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void set_age(const fs::path& path, std::int64_t seconds_ago) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ADD_FAILURE() << "utimensat " << path;
}

Json as_nobody(const std::function<Json()>& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return nullptr;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string text = "null";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::getuid() != 0) {
      Json out = Json::object();
      out["value"] = body();
      text = out.dump();
    }
    (void)!::write(pipefd[1], text.data(), text.size());
    ::close(pipefd[1]);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return nullptr;
  return (*parsed)["value"];
}

bool run_git(const fs::path& dir, const std::vector<std::string>& args) {
  platform::RunSpec spec;
  spec.program = "git";
  spec.args = {"-C", dir.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.timeout = std::chrono::seconds(30);
  auto r = platform::run(spec);
  return r && r->success();
}

std::string read_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace zembrol::testing
