// quick_look and open_site through zembrol-invoke, with a stand-in xdg-open first on PATH that
// records its process id and arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/testing.hpp"

#ifndef ZEMBROL_SITE_URL
// Fallback base address used when the build does not define one. The expected URLs are built from
// it.
#define ZEMBROL_SITE_URL "https://zembrol.app"
#endif

namespace zembrol {

using testing::invoke;
using testing::TempHome;

namespace fs = std::filesystem;

namespace {

struct Call {
  pid_t pid = 0;
  std::string arg;
};

// bin/xdg-open appends "{pid} {argument}" to calls.txt, then becomes a long sleep so that the
// test can see whether it was ended.
struct StandIn {
  // The script records "$$ $1" and then execs sleep, so the recorded pid stays alive as the sleep
  // for up to 60 s. PATH falls back to /usr/bin:/bin when it is unset.
  explicit StandIn(const TempHome& home) : record(home.path() / "calls.txt") {
    fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::path script = bin / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s %s\\n' \"$$\" \"$1\" >> '" << record.string()
                          << "'\nexec sleep 60\n";
    // Replacing the permissions with owner_all makes the script executable.
    fs::permissions(script, fs::perms::owner_all);
    path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::ifstream f(record);
    for (std::string line; std::getline(f, line);) {
      auto space = line.find(' ');
      // A line with no space cannot be split into pid and argument, so it is ignored.
      if (space == std::string::npos) continue;
      out.push_back({static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1)});
    }
    return out;
  }

  // Polls up to 200 × 25 ms, that is 5 s. If fewer than n calls were recorded, it returns them
  // anyway so the caller's ASSERT reports the count.
  std::vector<Call> wait_calls(std::size_t n) const {
    for (int i = 0; i < 200; ++i) {
      auto c = calls();
      if (c.size() >= n) return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return calls();
  }

  fs::path record;
  std::string path;
};

// Alive and not a zombie.
bool running(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  // In /proc/<pid>/stat the state letter follows ") " after the command name. Searching from the
  // right copes with a name that contains ')'. A missing file means the process is gone.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string quick_look(const fs::path& p) {
  return Json{{"cmd", "quick_look"}, {"args", {{"path", p.string()}}}}.dump();
}

}  // namespace

TEST(QuickLook, OnePreviewAtATime) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"language":"en"})");
  StandIn xdg(home);
  // The previewer opens the resolved path.
  auto a = fs::canonical(home.write("a.jpg", "a"));
  auto b = fs::canonical(home.write("b.png", "b"));
  auto c = fs::canonical(home.write("README", "c"));
  auto script = home.write("run.sh", "echo");
  std::vector<pid_t> started;
  {
    // One session keeps a single backend process across requests, so the running preview is
    // remembered from one request to the next.
    testing::InvokeSession s({{"PATH", xdg.path}});
    EXPECT_EQ(s.request(quick_look(a)).dump(), R"({"cmd":"quick_look","ok":null})");
    auto calls = xdg.wait_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg, a.string());
    ASSERT_TRUE(running(calls[0].pid));

    // A removed item answers at once and leaves the running preview alone.
    EXPECT_EQ(s.request(quick_look(home.path() / "gone.jpg")).dump(),
              R"({"cmd":"quick_look","err":"This item no longer exists."})");
    EXPECT_TRUE(running(calls[0].pid));

    EXPECT_EQ(s.request(quick_look(b))["ok"], nullptr);
    calls = xdg.wait_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].arg, b.string());
    // Starting the preview of b ended the preview of a.
    EXPECT_FALSE(running(calls[0].pid));
    EXPECT_TRUE(running(calls[1].pid));

    // A refused kind ends the previous preview and starts nothing.
    auto refused = s.request(quick_look(script));
    EXPECT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_FALSE(running(calls[1].pid));

    EXPECT_EQ(s.request(quick_look(c))["ok"], nullptr);
    calls = xdg.wait_calls(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].arg, c.string());
    EXPECT_TRUE(running(calls[2].pid));
    for (const auto& call : calls) started.push_back(call.pid);
  }
  // The stand-ins are this test's own processes.
  for (pid_t pid : started)
    if (running(pid)) ::kill(pid, SIGKILL);
}

TEST(OpenSite, FixedPagesSubjectsAndLanguage) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"language":"fr"})");
  StandIn xdg(home);
  auto site = [](const Json& args) { return Json{{"cmd", "open_site"}, {"args", args}}.dump(); };
  // Seven requests give six open_site replies, because set_language replies under its own name.
  // Only four calls reach the browser. "Probleme" opens the page but its subject is left off the
  // URL. "Beta.html" is refused in French. avis.html gains "#donner". After the switch to English,
  // beta.html gets the "en/" prefix, and "../etc/passwd" is refused in English.
  auto out = invoke(
      {
          site({{"page", "contact.html"}, {"subject", "probleme"}}),
          site({{"page", "contact.html"}, {"subject", "Probleme"}}),
          site({{"page", "Beta.html"}, {"subject", "beta"}}),
          site({{"page", "avis.html"}, {"subject", "question"}}),
          R"({"cmd":"set_language","args":{"choice":"en"}})",
          site({{"page", "beta.html"}}),
          site({{"page", "../etc/passwd"}}),
      },
      {{"PATH", xdg.path}});
  auto replies = out.replies("open_site");
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0]["ok"], nullptr);
  EXPECT_EQ(replies[1]["ok"], nullptr);
  EXPECT_EQ(replies[2]["err"], "Page inconnue.");
  EXPECT_EQ(replies[3]["ok"], nullptr);
  EXPECT_EQ(replies[4]["ok"], nullptr);
  EXPECT_EQ(replies[5]["err"], "Unknown page.");

  const std::string base = std::string(ZEMBROL_SITE_URL) + "/";
  std::vector<std::string> expected = {
      base + "contact.html?version=0.9.0&systeme=linux&sujet=probleme",
      base + "contact.html?version=0.9.0&systeme=linux",
      base + "avis.html?version=0.9.0&systeme=linux&sujet=question#donner",
      base + "en/beta.html?version=0.9.0&systeme=linux",
  };
  auto calls = xdg.wait_calls(expected.size());
  std::vector<std::string> urls;
  for (const auto& c : calls) {
    urls.push_back(c.arg);
    if (running(c.pid)) ::kill(c.pid, SIGKILL);
  }
  // The openers are not waited for, so they may record in any order.
  std::sort(urls.begin(), urls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
}

TEST(OpenSite, NoBrowserAnswersTheSystemReason) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"language":"en"})");
  fs::create_directories(home.path() / "empty");
  // PATH holds only an empty folder, so no browser opener can be found.
  auto out = invoke({R"({"cmd":"open_site","args":{"page":"beta.html"}})"}, {{"PATH", (home.path() / "empty").string()}});
  auto err = out.reply("open_site")["err"].get<std::string>();
  EXPECT_EQ(err.rfind("No web browser found: ", 0), 0u) << err;
  // The prefix must be followed by a non-empty system reason.
  EXPECT_GT(err.size(), std::string("No web browser found: ").size());
}

}  // namespace zembrol
