// The updater against a real HTTPS server on loopback (a certificate made for the run) and
// signatures made by minisign with key pairs made for the run.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/testing.hpp"
#include "app/updater.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Runs `command` through the shell and returns its exit code. If WIFEXITED is false, for example
// when a signal ended the command, it returns -1. Callers treat anything but 0 as failure.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep a path with spaces as one shell word.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Creates the missing parent folders, then writes `content` in binary mode so the bytes arrive
// unchanged; an existing file is replaced.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// One HTTPS server for the whole suite: python's file server behind TLS, serving `root`.
class Server {
 public:
  explicit Server(const fs::path& dir) : dir_(dir), root_(dir / "www") {
    fs::create_directories(root_);
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " + quoted(dir / "key.pem") + " -out " +
        quoted(dir / "cert.pem") + " 2>/dev/null";
    if (run(make_cert) != 0) throw std::runtime_error("openssl failed");
    write(dir / "serve.py",
          "import http.server, ssl, sys, os\n"
          "os.chdir(sys.argv[1])\n"
          "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
          "ctx.load_cert_chain(sys.argv[2], sys.argv[3])\n"
          "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
          "    def log_message(self, *a): pass\n"
          "srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)\n"
          "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
          "print(srv.server_address[1], flush=True)\n"
          "srv.serve_forever()\n");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", (dir / "serve.py").c_str(), root_.c_str(), (dir / "cert.pem").c_str(),
              (dir / "key.pem").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Binding to port 0 lets the system pick a free port, and the script prints it only after the
    // socket is bound. fscanf blocks until that line arrives, so the server is listening when the
    // constructor returns.
    FILE* f = ::fdopen(out[0], "r");
    if (!f || std::fscanf(f, "%d", &port_) != 1) throw std::runtime_error("server did not start");
    std::fclose(f);
  }
  // The server never exits by itself, so it is killed and then reaped so that no zombie is left.
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  const fs::path& root() const { return root_; }
  // Trusts only this run's certificate through ca_file. The 20-second timeout bounds each request.
  updater::Transfer transfer() const {
    updater::Transfer t;
    t.ca_file = (dir_ / "cert.pem").string();
    t.timeout_seconds = 20;
    return t;
  }

 private:
  // dir_ holds the certificate and key. root_ is the folder the server serves, so a file written
  // there is reachable at url(name).
  fs::path dir_, root_;
  // -1 means no child was started. The destructor only signals a positive pid.
  pid_t pid_ = -1;
  int port_ = 0;
};

// Paths of one minisign key pair. pub_text gives the public key text that download_and_install and
// parse_public_key take.
struct KeyPair {
  fs::path pub, sec;
  std::string pub_text() const { return testing::read_text(pub); }
};

// The server and both key pairs are built once for the whole suite and shared through static
// pointers. In TearDownTestSuite the server is deleted before dir_, because dir_ holds the
// certificate and script it uses.
class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempHome();
    server_ = new Server(dir_->path() / "server");
    key_ = new KeyPair(make_key("good"));
    other_key_ = new KeyPair(make_key("other"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
    delete other_key_;
    delete dir_;
  }

  // -W makes a key without a password, so signing never prompts. -f overwrites files left from an
  // earlier run.
  static KeyPair make_key(const std::string& name) {
    KeyPair k{dir_->path() / (name + ".pub"), dir_->path() / (name + ".key")};
    if (run("minisign -G -W -f -p " + quoted(k.pub) + " -s " + quoted(k.sec) + " >/dev/null") != 0)
      throw std::runtime_error("minisign -G failed");
    return k;
  }

  // Signs `file` and returns the .minisig text; legacy gives the "Ed" form, else the prehashed "ED".
  static std::string sign(const fs::path& file, const KeyPair& key, bool legacy = false) {
    // -l selects the legacy form. Closing stdin stops any prompt from blocking the run. -t sets
    // the trusted comment that ATamperedTrustedCommentIsRefused later edits.
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(key.sec) + " -m " +
                      quoted(file) + " -t 'zembrol test' </dev/null >/dev/null";
    if (run(cmd) != 0) throw std::runtime_error("minisign -S failed");
    // minisign writes the signature beside the file as file.minisig.
    return testing::read_text(file.string() + ".minisig");
  }

  // A release whose download is `served` and whose signature is that of `signed_bytes`.
  updater::Release publish(const std::string& name, const std::string& signed_bytes, const std::string& served,
                           const KeyPair& key, bool legacy = false) {
    // The bytes that are signed and the bytes that are served are written separately, so a test
    // can serve content whose signature does not match it. Version 9.9.9 is only a label here.
    fs::path file = dir_->path() / "sign" / name;
    write(file, signed_bytes);
    updater::Release r;
    r.version = "9.9.9";
    r.url = server_->url(name);
    r.signature = sign(file, key, legacy);
    write(server_->root() / name, served);
    return r;
  }

  // Gives each test its own folder, named after the test, holding an old program with mode owner
  // rwx, group r-x. A later check can then see whether the replacement kept that mode. Loops
  // inside one test reuse and rewrite the same path.
  fs::path installed() {
    fs::path p = dir_->path() / "install" / ::testing::UnitTest::GetInstance()->current_test_info()->name() / "zembrol";
    write(p, "old program");
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
    return p;
  }

  static TempHome* dir_;
  static Server* server_;
  static KeyPair* key_;
  static KeyPair* other_key_;
};

TempHome* Updater::dir_ = nullptr;
Server* Updater::server_ = nullptr;
KeyPair* Updater::key_ = nullptr;
KeyPair* Updater::other_key_ = nullptr;

// Both signature forms must install. The progress callback keeps the last byte count, which must
// reach the full 300000.
TEST_F(Updater, AValidSignatureInstallsTheNewProgram) {
  const std::string program(300000, 'z');
  for (bool legacy : {false, true}) {
    auto release = publish(legacy ? "legacy.bin" : "prehashed.bin", program, program, *key_, legacy);
    auto target = installed();
    std::uint64_t last = 0;
    auto done = updater::download_and_install(release, key_->pub_text(), target, server_->transfer(),
                                              [&](std::uint64_t n, std::optional<std::uint64_t>) { last = n; });
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(testing::read_text(target), program);
    EXPECT_EQ(last, program.size());
    // Same permissions as the program it replaced, and nothing left beside it.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Only the target is left in its folder, so no temporary download remains beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST_F(Updater, AFlippedByteOrAWrongKeyIsRefusedAndTheInstalledFileStays) {
  const std::string program = "new program bytes";
  std::string flipped = program;
  // Flips the low bit of byte 3: the space becomes '!', which yields a download that differs from
  // what was signed.
  flipped[3] ^= 0x01;
  struct Case {
    const char* name;
    updater::Release release;
    std::string key;
  };
  const Case cases[] = {
      {"flipped download", publish("flipped.bin", program, flipped, *key_), key_->pub_text()},
      {"wrong key", publish("other.bin", program, program, *other_key_), key_->pub_text()},
      {"flipped legacy", publish("flipped-legacy.bin", program, flipped, *key_, true), key_->pub_text()},
  };
  for (const auto& c : cases) {
    auto target = installed();
    auto done = updater::download_and_install(c.release, c.key, target, server_->transfer(), {});
    ASSERT_FALSE(done.ok()) << c.name;
    // Each of the three cases fails with this same message and leaves "old program" in place.
    EXPECT_EQ(done.error(), "Signature de la mise à jour invalide : rien n’a été installé.") << c.name;
    EXPECT_EQ(testing::read_text(target), "old program") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1) << c.name;
  }
}

TEST_F(Updater, ATamperedTrustedCommentIsRefused) {
  const std::string program = "program";
  auto release = publish("comment.bin", program, program, *key_);
  auto at = release.signature.find("zembrol test");
  ASSERT_NE(at, std::string::npos);
  // Replaces the 7 characters found with upper case. The trusted comment is covered by minisign's
  // global signature, so verify must fail even though the file bytes are unchanged.
  release.signature.replace(at, 7, "ZEMBROL");
  auto key = updater::parse_public_key(key_->pub_text());
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(updater::verify(program, release.signature, *key).ok());
}

// Three key forms are tried: the whole .pub file, its base64, and the key line alone. Each must
// verify the signature both as it is and in base64.
TEST_F(Updater, KeysAndSignaturesAreAcceptedAsFilesOrAsBase64) {
  const std::string program = "program";
  auto release = publish("forms.bin", program, program, *key_);
  // Standard base64 with '=' padding. Each group of up to three bytes becomes four characters; for
  // example "ab" gives v = 0x616200, which encodes as "YWI=".
  auto b64 = [](const std::string& s) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(s[i]) << 16;
      if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
      if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
      out += abc[(v >> 18) & 63];
      out += abc[(v >> 12) & 63];
      out += i + 1 < s.size() ? abc[(v >> 6) & 63] : '=';
      out += i + 2 < s.size() ? abc[v & 63] : '=';
    }
    return out;
  };
  const std::string pub = key_->pub_text();
  // Drops the first line (the untrusted comment) and keeps the key line.
  const std::string key_line = pub.substr(pub.find('\n') + 1);
  for (const std::string& key_text : {pub, b64(pub), key_line}) {
    auto key = updater::parse_public_key(key_text);
    ASSERT_TRUE(key.ok()) << key_text;
    EXPECT_TRUE(updater::verify(program, release.signature, *key).ok());
    EXPECT_TRUE(updater::verify(program, b64(release.signature), *key).ok());
  }
  EXPECT_FALSE(updater::parse_public_key("not a key").ok());
  // A well-formed comment line followed by a four-character key that is far too short must still
  // be refused.
  EXPECT_FALSE(updater::parse_public_key(b64("untrusted comment: x\nAAAA\n")).ok());
}

// check returns an empty optional when the feed is not newer than the current version, and a
// release when it is. Here 0.10.0 is newer than 0.9.0 by numeric comparison.
TEST_F(Updater, TheFeedOffersOnlyANewerVersion) {
  auto feed = [&](const std::string& name, const std::string& version) {
    write(server_->root() / name,
          R"({"version":")" + version + R"(","notes":"Corrections","pub_date":"2025-06-01T10:00:00Z",)" +
              R"("url":"https://127.0.0.1/zembrol","signature":"sig"})");
    return server_->url(name);
  };
  auto newer = updater::check(feed("newer.json", "0.10.0"), "0.9.0", server_->transfer());
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "0.10.0");
  EXPECT_EQ((*newer)->notes, "Corrections");
  EXPECT_EQ((*newer)->pub_date, "2025-06-01T10:00:00Z");

  // An equal version, an older one and a prerelease of the current version are all not newer.
  for (const char* same_or_older : {"0.9.0", "0.8.9", "0.9.0-beta.1"}) {
    auto none = updater::check(feed("old.json", same_or_older), "0.9.0", server_->transfer());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }

  // A feed whose download URL is plain http is refused, and the error mentions HTTPS.
  write(server_->root() / "plain-http.json", R"({"version":"1.0.0","url":"http://x/y","signature":"s"})");
  auto refused = updater::check(server_->url("plain-http.json"), "0.9.0", server_->transfer());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("HTTPS"), std::string::npos) << refused.error();
}

TEST_F(Updater, RedirectsAndUnknownCertificatesAreNotFollowed) {
  fs::create_directories(server_->root() / "folder");
  // Python's file server answers a folder path without a trailing slash with a 301. https_get must
  // report that status instead of following it.
  auto redirected = updater::https_get(server_->url("folder"), server_->transfer());  // answers 301
  ASSERT_FALSE(redirected.ok());
  EXPECT_NE(redirected.error().find("HTTP 301"), std::string::npos) << redirected.error();

  write(server_->root() / "file.txt", "x");
  updater::Transfer system_trust;  // the test certificate is in no system store
  EXPECT_FALSE(updater::https_get(server_->url("file.txt"), system_trust).ok());
  EXPECT_TRUE(updater::https_get(server_->url("file.txt"), server_->transfer()).ok());
  EXPECT_FALSE(updater::https_get("http://127.0.0.1:1/file.txt", server_->transfer()).ok());
}

// compare_versions returns -1, 0 or 1. Each pair is also checked reversed, so the order must be
// antisymmetric. Numeric identifiers compare as numbers (beta.2 before beta.10) and come before
// alphanumeric ones. A prerelease comes before its release, and a leading v or a +build suffix is
// ignored.
TEST(UpdaterVersions, SemanticVersionOrder) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"0.9.0", "0.9.0", 0},        {"0.10.0", "0.9.0", 1},         {"1.0.0", "0.99.99", 1},
      {"0.9.0-beta.1", "0.9.0", -1}, {"0.9.0-beta.2", "0.9.0-beta.10", -1}, {"0.9.0-alpha", "0.9.0-beta", -1},
      {"v1.2.3", "1.2.3", 0},        {"1.2.3+build.5", "1.2.3", 0},   {"0.9.0-1", "0.9.0-alpha", -1},
  };
  for (const auto& [a, b, order] : cases) {
    EXPECT_EQ(updater::compare_versions(a, b), order) << a << " vs " << b;
    EXPECT_EQ(updater::compare_versions(b, a), -order) << b << " vs " << a;
  }
  // Malformed versions give nullopt instead of an order.
  for (const char* bad : {"", "1.2", "1.2.3.4", "a.b.c", "1.2.3-", "1..3"})
    EXPECT_EQ(updater::compare_versions(bad, "1.2.3"), std::nullopt) << bad;
}

// The three placeholders are filled in the feed URL. An install counts as managed only when a
// managed-install file sits beside the executable.
TEST(UpdaterFeed, AddressPlaceholdersAndManagedInstalls) {
  EXPECT_EQ(updater::feed_url("https://h/u.json?v={{current_version}}&os={{target}}&arch={{arch}}", "0.9.0", "linux",
                              "x86_64"),
            "https://h/u.json?v=0.9.0&os=linux&arch=x86_64");
  TempHome home;
  auto exe = home.write("opt/zembrol/zembrol", "x");
  EXPECT_FALSE(updater::managed_install(exe));
  home.write("opt/zembrol/managed-install", "");
  EXPECT_TRUE(updater::managed_install(exe));
}

}  // namespace
}  // namespace zembrol
