// Putting items back from a real Trash, matched through the journal.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "cleanup/restore.hpp"
#include "support/testing.hpp"
#include "cleanup/trash_manager.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;

namespace {

// Entered at static initialisation, before any thread exists; the result tells
// NeverCopiesAcrossVolumes whether it may mount a tmpfs.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

using zembrol::testing::write;

using zembrol::testing::slurp;

// Opens the parent without following links, stats the item itself rather than a link target, and
// hands both to trash_manager::put; a failed ASSERT here ends only this helper, not the calling
// test.
void trash(const fs::path& path) {
  int err = 0;
  os::Parent parent = os::open_parent_nofollow(path, err);
  ASSERT_TRUE(parent.fd);
  struct stat st {};
  ASSERT_EQ(::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(trash_manager::put(parent.fd.get(), parent.name, path, st).ok());
}

std::string local_date(std::time_t t) {
  std::tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// A journal entry in the shape History stores: kind, dateUnix, and items each counted as 10
// allocated bytes.
Json trash_run(const std::vector<std::pair<std::string, std::string>>& items, std::uint64_t date,
               const char* kind = "trash") {
  Json list = Json::array();
  for (const auto& [path, outcome] : items) {
    Json i = Json::object();
    i["allocated"] = 10;
    i["outcome"] = outcome;
    i["path"] = path;
    list.push_back(i);
  }
  Json e = Json::object();
  e["kind"] = kind;
  e["dateUnix"] = date;
  e["items"] = list;
  return e;
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set("en"); }
  // Restores look only in the home trash, the one the temporary home provides.
  std::vector<trash_manager::Location> where() const { return {trash_manager::home_location()}; }

  TempHome home_;
  // Declared after home_, so it is built once the temporary home and its data folder exist.
  History history_{home_.data_folder()};
};

TEST_F(RestoreTest, RoundTripThroughTheJournal) {
  const fs::path f = home_.path() / "work" / "notes.txt";
  write(f, "hello");
  trash(f);
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(history_.append(trash_run({{f.string(), "done"}}, now)).ok());
  // The journal's own date is what matters; the stored one was overwritten by append.
  auto listed = restore::trashed(history_.list(), restore::Trash::read(where()));
  ASSERT_EQ(listed.size(), 1u);
  // trashedTo is null and the status is inTrash because the record and stored copy are still in
  // the home trash.
  EXPECT_EQ(restore::to_json(listed[0]).dump(),
            R"({"path":")" + f.string() + R"(","trashedTo":null,"dateUnix":)" + std::to_string(listed[0].dateUnix) +
                R"(,"allocated":10,"status":"inTrash"})");

  // The folder it came from went meanwhile: it is made again.
  fs::remove_all(home_.path() / "work");
  // restore_item finds the item through the history by its original path.
  ASSERT_TRUE(restore::restore_item(history_, f.string(), where()).ok());
  EXPECT_EQ(slurp(f), "hello");
  // Both the record and the stored copy are consumed by the restore.
  EXPECT_TRUE(fs::is_empty(trash_manager::home_location().dir / "info"));
  EXPECT_TRUE(fs::is_empty(trash_manager::home_location().dir / "files"));

  auto entries = history_.list();
  ASSERT_EQ(entries.size(), 2u);
  // The restore is appended as a new entry, listed first; id and date vary between runs, so they
  // are dropped before comparing.
  Json last = entries[0];
  last.erase("id");
  last.erase("dateUnix");
  EXPECT_EQ(dump_sorted(last), R"({"done":1,"estimatedBytes":10,"items":[{"allocated":10,"outcome":"done","path":")" +
                                   f.string() + R"("}],"kind":"restore"})");
  auto after = restore::trashed(history_.list(), restore::Trash::read(where()));
  ASSERT_EQ(after.size(), 1u);
  // The item stays in the list, now with the restored status.
  EXPECT_EQ(after[0].status, restore::Status::restored);
}

TEST_F(RestoreTest, RefusalsInBothLanguages) {
  const fs::path taken = home_.path() / "taken.txt";
  const fs::path emptied = home_.path() / "emptied.txt";
  write(taken, "old");
  trash(taken);
  // The original path is occupied again, so the restore of "taken" must refuse; "emptied" is in
  // the journal but was never put in the Trash.
  write(taken, "new one");
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(history_.append(trash_run({{taken.string(), "done"}, {emptied.string(), "done"}}, now)).ok());

  struct Case {
    std::string path;
    std::string fr, en;
  };
  const Case cases[] = {
      {taken.string(),
       "Un élément porte déjà ce nom à l'emplacement d'origine : renommez-le ou déplacez-le d'abord.",
       "An item with this name already exists at the original location: rename or move it first."},
      {emptied.string(), "Cet élément n'est plus dans la Corbeille (elle a sans doute été vidée).",
       "This item is no longer in the Trash (it was probably emptied)."},
      {home_.path().string() + "/TAKEN.txt", "Élément inconnu de l'historique.", "This item is not in the history."},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"fr", "en"}) {
      i18n::set(lang);
      auto r = restore::restore_item(history_, c.path, where());
      ASSERT_FALSE(r.ok()) << c.path;
      // The error text follows the language set just before the call.
      EXPECT_EQ(r.error(), i18n::en() ? c.en : c.fr);
    }
  }
  // None of the refusals touched the file now at the original location.
  EXPECT_EQ(slurp(taken), "new one");

  // An unreadable Trash: the status is unknown and a restore says so.
  i18n::set("en");
  fs::remove(taken);
  const fs::path info = trash_manager::home_location().dir / "info";
  fs::rename(info, info.string() + ".away");
  // A file where the info folder should be makes the Trash unreadable; the status becomes unknown
  // rather than "emptied".
  write(info, "not a folder");
  auto listed = restore::trashed(history_.list(), restore::Trash::read(where()));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].status, restore::Status::unknown);
  auto r = restore::restore_item(history_, taken.string(), where());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The system Trash cannot be read.");
  i18n::set("fr");
  EXPECT_EQ(restore::restore_item(history_, taken.string(), where()).error(), "La Corbeille du système est illisible.");
}

TEST_F(RestoreTest, WhichItemsAndEntriesAreChosen) {
  const std::string a = (home_.path() / "a").string();
  const std::string b = (home_.path() / "b").string();
  const std::string c = (home_.path() / "c").string();
  // A fixed journal time; the trash dates below are placed relative to it.
  const std::uint64_t t = 1700000000;
  // Newest first: the newest entry of a path wins; skipped, failed and "delete" items never show.
  std::vector<Json> journal = {
      trash_run({{a, "done"}, {b, "skipped"}}, t),
      trash_run({{c, "done"}}, t, "delete"),
      trash_run({{a, "done"}, {b, "failed"}}, t - 5000),
  };
  // Two entries of the same path, 30 s and 200 s from the journal's time: the nearer one is taken.
  const fs::path dir = trash_manager::home_location().dir;
  write(dir / "info" / "a.trashinfo", "[Trash Info]\nPath=" + a + "\nDeletionDate=" + local_date(t - 200) + "\n");
  write(dir / "files" / "a", "far");
  write(dir / "info" / "a.2.trashinfo", "[Trash Info]\nPath=" + a + "\nDeletionDate=" + local_date(t + 30) + "\n");
  write(dir / "files" / "a.2", "near");
  // An entry far outside the window is not this item.
  write(dir / "info" / "b.trashinfo", "[Trash Info]\nPath=" + b + "\nDeletionDate=" + local_date(t - 601) + "\n");

  restore::Trash trash = restore::Trash::read(where());
  auto listed = restore::trashed(journal, trash);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, a);
  EXPECT_EQ(listed[0].dateUnix, t);
  auto found = trash.find(listed[0]);
  ASSERT_TRUE(std::holds_alternative<const trash_manager::Entry*>(found));
  EXPECT_EQ(std::get<const trash_manager::Entry*>(found)->key, "a.2");

  // Fields in the order to_json shows them: path, trashedTo, dateUnix, allocated and status.
  restore::Trashed far{b, std::nullopt, t, 0, restore::Status::unknown};
  // An empty variant means no Trash entry matches this item.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(trash.find(far)));

  ASSERT_TRUE(restore::restore(listed[0], where()).ok());
  EXPECT_EQ(slurp(a), "near");
  // Only the chosen copy went back; the far entry is still in the Trash.
  EXPECT_EQ(slurp(dir / "files" / "a"), "far");
}

TEST_F(RestoreTest, NeverCopiesAcrossVolumes) {
  const fs::path vol = home_.path() / "vol";
  fs::create_directories(vol);
  // A tmpfs mounted inside the private mount namespace; without that namespace or the right to
  // mount, the test is skipped.
  if (!private_mounts || ::mount("tmpfs", vol.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  // A home-trash record naming a place on another file system.
  const fs::path dir = trash_manager::home_location().dir;
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const fs::path target = vol / "x.txt";
  // The home trash is on another file system than the target, so a restore would have to copy
  // instead of rename.
  write(dir / "info" / "x.txt.trashinfo",
        "[Trash Info]\nPath=" + target.string() + "\nDeletionDate=" + local_date(now) + "\n");
  write(dir / "files" / "x.txt", "x");
  restore::Trashed item{target.string(), std::nullopt, now, 1, restore::Status::unknown};
  auto r = restore::restore(item, where());
  ::umount2(vol.c_str(), MNT_DETACH);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "The original location is on another volume than the Trash: put this item back from the file manager.");
  // After the refusal, the stored copy and its record remain as they were.
  EXPECT_EQ(slurp(dir / "files" / "x.txt"), "x");
  EXPECT_TRUE(fs::exists(dir / "info" / "x.txt.trashinfo"));
}

}  // namespace
