// Every refusal and warning of the deletion policy, on real fixtures, in both languages.
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "cleanup/cleanup_policy.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;

namespace {

const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

using zembrol::testing::write;

std::string fingerprint_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "0:0:0:0";
  return platform::fingerprint(p, st);
}

// What one case hands to the check.
struct Call {
  std::string path;
  std::string fingerprint;
  bool permanent = false;
  std::optional<std::string> open_app;
};

struct Bilingual {
  std::string fr, en;
};

struct Case {
  const char* name;
  std::function<Call(const fs::path& home)> setup;
  std::optional<Bilingual> refusal;   // else accepted with these warnings
  std::vector<Bilingual> warnings;
  bool needs_mount = false;
};

Call on(const fs::path& p, bool permanent = false) { return {p.string(), fingerprint_of(p), permanent, std::nullopt}; }

const Bilingual prudence_reason{"Données d'application ou fichier non classé : à vérifier",
                                "App data or unclassified file: check it"};
const Bilingual folder_warning{"Dossier : les fichiers ouverts à l'intérieur ne peuvent pas tous être vérifiés.",
                               "Folder: open files inside it cannot all be checked."};
const Bilingual cloud_reason{
    "Dossier synchronisé avec un service cloud : la suppression s'applique aussi au cloud et à vos autres appareils",
    "Folder synced with a cloud service: deleting also removes it from the cloud and your other devices"};

Roots fixture_roots(const fs::path& home) {
  Roots r;
  r.home = home;
  r.caches = {home / ".cache"};
  r.personal = {home / "Documents"};
  r.cloud_roots = {home / "Dropbox"};
  r.sensitive = {home / ".ssh", home / "vault" / "keys"};
  return r;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"relative path",
       [](const fs::path&) { return Call{"docs/a.txt", "x"}; },
       Bilingual{"Chemin invalide.", "Invalid path."}},
      {"dot-dot leading back to an existing item",
       [](const fs::path& h) {
         // The file exists, so this refusal comes from the ".." in the path and not from a missing
         // target.
         write(h / "d" / "a.txt", "a");
         return on(h / "d" / ".." / "d" / "a.txt");
       },
       Bilingual{"Chemin invalide.", "Invalid path."}},
      {"NUL inside the path",
       [](const fs::path& h) {
         write(h / "a", "a");
         // The NUL is built with std::string(1, '\0') because a '\0' inside a literal would end
         // the C string before it. The fingerprint is that of the real file h/a, so the embedded
         // NUL is the only fault in this call.
         return Call{(h / "a").string() + std::string(1, '\0') + "/b", fingerprint_of(h / "a")};
       },
       Bilingual{"Chemin invalide.", "Invalid path."}},
      {"name that is not UTF-8",
       [](const fs::path& h) {
         // Byte 0xFF never occurs in UTF-8, so the name is invalid UTF-8 even though the file
         // itself exists on disk.
         const fs::path p = h / "bad\xff.txt";
         write(p, "b");
         return on(p);
       },
       Bilingual{"Chemin invalide.", "Invalid path."}},
      {"missing item",
       [](const fs::path& h) { return Call{(h / "nothing").string(), "0:1:2:3"}; },
       Bilingual{"Cet élément n'existe plus.", "This item no longer exists."}},
      {"changed since listed",
       [](const fs::path& h) {
         // The fingerprint is taken while the file holds one byte. The file then grows to two, so
         // the fingerprint handed to the check no longer matches the disk.
         write(h / "grows.log", "a");
         Call c = on(h / "grows.log");
         write(h / "grows.log", "ab");
         return c;
       },
       Bilingual{"Modifié depuis l'analyse : actualisez la liste avant de le supprimer.",
                 "Changed since the scan: refresh the list before deleting it."}},
      {"the root folder",
       [](const fs::path&) { return on("/"); },
       Bilingual{"Impossible de supprimer une racine.", "A root folder cannot be deleted."}},
      {"file reached through a folder link",
       [](const fs::path& h) {
         // The last component is a real file. Only the middle component "alias" is a link.
         write(h / "real" / "f.txt", "f");
         fs::create_directory_symlink(h / "real", h / "alias");
         return on(h / "alias" / "f.txt");
       },
       Bilingual{"Le chemin passe par un lien symbolique : ouvrez sa destination réelle.",
                 "The path goes through a symbolic link: open its real destination."}},
      {"a folder that is another volume's mount point",
       [](const fs::path& h) {
         // A tmpfs mounted on h/mnt makes that folder the root of another volume. TearDown
         // detaches it, and the case is skipped when private_mounts is false.
         fs::create_directories(h / "mnt");
         ::mount("tmpfs", (h / "mnt").c_str(), "tmpfs", 0, "size=1m");
         return on(h / "mnt");
       },
       Bilingual{"Point de montage d'un autre volume.", "Mount point of another volume."}, {}, true},
      {"a folder holding a mount point",
       [](const fs::path& h) {
         // The mount sits one level below the folder being checked. The expected refusal names the
         // inner path, so it is compared in the test body rather than in this table entry.
         fs::create_directories(h / "box" / "disk");
         ::mount("tmpfs", (h / "box" / "disk").c_str(), "tmpfs", 0, "size=1m");
         return on(h / "box");
       },
       std::nullopt, {}, true},
      {"protected item",
       [](const fs::path& h) {
         // .ssh is one of the sensitive roots in fixture_roots, so the folder itself is refused
         // with the protected text.
         write(h / ".ssh" / "id_ed25519", "k");
         return on(h / ".ssh");
       },
       Bilingual{"Protégé : Données sensibles (trousseaux, clés, messagerie, historiques, conversations, volumes "
                 "Docker).",
                 "Protected: Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)."}},
      {"folder holding sensitive data",
       [](const fs::path& h) {
         // vault itself is not sensitive, but it holds vault/keys, which is. The refusal embeds
         // that temporary path, so it is checked in the test body.
         write(h / "vault" / "keys" / "k", "k");
         return on(h / "vault");
       },
       std::nullopt},
      {"held open by a program",
       [](const fs::path& h) {
         // The program name is handed in directly rather than detected; the refusal only has to
         // quote it back.
         write(h / "open.txt", "o");
         Call c = on(h / "open.txt");
         c.open_app = "gedit";
         return c;
       },
       Bilingual{"Ouvert par gedit : fermez cette application avant de le supprimer.",
                 "Open in gedit: close that app before deleting it."}},
      {"cache file: no warning",
       [](const fs::path& h) {
         // Deleting for good (permanent true) still draws no warning under .cache, unlike the
         // personal-data case below.
         write(h / ".cache" / "thumb.png", "t");
         return on(h / ".cache" / "thumb.png", true);
       },
       std::nullopt, {}},
      {"a dot component is no reason to refuse",
       [](const fs::path& h) {
         // A single "." component is accepted where ".." is refused. The fingerprint is taken on
         // the plain path of the same file.
         write(h / ".cache" / "x.bin", "t");
         return Call{(h / ".cache" / "." / "x.bin").string(), fingerprint_of(h / ".cache" / "x.bin")};
       },
       std::nullopt, {}},
      {"unclassified file: the prudence reason",
       [](const fs::path& h) {
         // misc.dat lies under none of the roots in fixture_roots, so it is unclassified and gets
         // only the prudence reason.
         write(h / "misc.dat", "m");
         return on(h / "misc.dat");
       },
       std::nullopt, {prudence_reason}},
      {"link to a folder: a single entry, no folder warning",
       [](const fs::path& h) {
         // The link is fingerprinted by lstat, not followed, so it is checked as one entry. It
         // gets no folder warning even though its target is a folder.
         fs::create_directories(h / ".cache" / "target");
         fs::create_directory_symlink(h / ".cache" / "target", h / ".cache" / "shortcut");
         return on(h / ".cache" / "shortcut");
       },
       std::nullopt, {}},
      {"cache folder: the folder warning",
       [](const fs::path& h) {
         // An ordinary cache folder with content gets exactly one warning, the folder warning.
         write(h / ".cache" / "app" / "blob", "b");
         return on(h / ".cache" / "app");
       },
       std::nullopt, {folder_warning}},
      {"folder with a .git file (a linked working tree): the Git warning first",
       [](const fs::path& h) {
         // Here .git is a plain file, not a folder. work lies outside every root, so three
         // warnings come in this order: prudence, then Git, then folder.
         write(h / "work" / ".git", "gitdir: /elsewhere");
         return on(h / "work");
       },
       std::nullopt,
       {prudence_reason,
        {"Contient un dépôt Git : son historique serait perdu.", "Contains a Git repository: its history would be lost."},
        folder_warning}},
      {"personal data moved to the Trash: no extra warning",
       [](const fs::path& h) {
         // Personal data sent to the trash (permanent false) draws no warning.
         write(h / "Documents" / "cv.pdf", "c");
         return on(h / "Documents" / "cv.pdf");
       },
       std::nullopt, {}},
      {"personal data deleted for good",
       [](const fs::path& h) {
         // The same Documents file deleted for good (permanent true) draws the
         // irreversible-deletion warning.
         write(h / "Documents" / "cv.pdf", "c");
         return on(h / "Documents" / "cv.pdf", true);
       },
       std::nullopt,
       {{"Suppression définitive d'une donnée personnelle : irréversible.",
         "Permanent deletion of personal data: cannot be undone."}}},
      {"cloud-synced file deleted: the cloud reason first",
       [](const fs::path& h) {
         // A permanent delete under Dropbox gives the cloud reason first, then the same
         // personal-data warning as Documents.
         write(h / "Dropbox" / "shared.txt", "s");
         return on(h / "Dropbox" / "shared.txt", true);
       },
       std::nullopt,
       {cloud_reason,
        {"Suppression définitive d'une donnée personnelle : irréversible.",
         "Permanent deletion of personal data: cannot be undone."}}},
  };
  return list;
}

// Each parameter is an index into cases(). Every test gets a fresh TempHome.
class PolicyTable : public ::testing::TestWithParam<std::size_t> {
 protected:
  void TearDown() override {
    // Both mount points are detached whatever the case was. umount2 fails on a path where nothing
    // is mounted, and that failure is ignored.
    for (const char* m : {"mnt", "box/disk"}) ::umount2((home_.path() / m).c_str(), MNT_DETACH);
    // Leaves the language on French after every case, since the test body switches it for each
    // language.
    i18n::set("fr");
  }
  TempHome home_;
};

TEST_P(PolicyTable, RefusesOrWarnsInBothLanguages) {
  // Setup runs only once, so the French and English checks both run against the same fixture.
  const Case& c = cases()[GetParam()];
  // Without a private namespace, a mount made here would land in the machine's own mount table, so
  // mount cases are skipped instead.
  if (c.needs_mount && !private_mounts) GTEST_SKIP() << "mounting is not allowed here";
  const Call call = c.setup(home_.path());
  const Roots roots = fixture_roots(home_.path());
  for (const char* lang : {"fr", "en"}) {
    i18n::set(lang);
    // The branch below reads the language back from i18n rather than from lang, so a set that did
    // not take effect shows up as a text mismatch.
    const bool en = i18n::en();
    auto r = cleanup_policy::check(call.path, call.fingerprint, call.permanent, roots, call.open_app);
    std::string name = std::string(c.name) + " / " + lang;
    // These two refusals embed the temporary home path, which the static table cannot hold. They
    // are matched by case name, so renaming the case sends it to the generic branch and fails.
    if (std::string_view(c.name) == "a folder holding a mount point") {
      ASSERT_FALSE(r.ok()) << name;
      const std::string inner = (home_.path() / "box" / "disk").string();
      EXPECT_EQ(r.error(), en ? "Contains a mount point (" + inner + "): unmount it before deleting this folder."
                              : "Contient un point de montage (" + inner +
                                    ") : démontez-le avant de supprimer ce dossier.");
      continue;
    }
    if (std::string_view(c.name) == "folder holding sensitive data") {
      ASSERT_FALSE(r.ok()) << name;
      const std::string inner = (home_.path() / "vault" / "keys").string();
      EXPECT_EQ(r.error(), en ? "Contains protected data (" + inner + ")."
                              : "Contient des données protégées (" + inner + ").");
      continue;
    }
    if (c.refusal) {
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error(), en ? c.refusal->en : c.refusal->fr) << name;
      continue;
    }
    // On an unexpected refusal, the refusal text is printed next to the case name.
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    std::vector<std::string> want;
    for (const auto& w : c.warnings) want.push_back(en ? w.en : w.fr);
    // Warnings are compared as an ordered list, so changing the policy's warning order fails these
    // cases.
    EXPECT_EQ(r->warnings, want) << name;
  }
}

// One test instance is made per table entry, in table order.
INSTANTIATE_TEST_SUITE_P(Cases, PolicyTable, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string n;
                           // Every byte that is not a letter or digit becomes '_', because gtest
                           // names allow only those characters; "dot-dot leading back" becomes
                           // "dot_dot_leading_back". The cast keeps bytes above 0x7F, such as the
                           // é bytes, from reaching isalnum as negative values.
                           for (char ch : std::string(cases()[info.param].name))
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST(Policy, AcceptedItemCarriesItsMetadataAndRisk) {
  TempHome home;
  write(home.path() / ".cache" / "dir" / "f", "abc");
  i18n::set("en");
  // A cache folder checked for the trash is accepted, and the result carries its kind, cache risk
  // level and resolved path.
  auto r = cleanup_policy::check((home.path() / ".cache" / "dir").string(),
                                 fingerprint_of(home.path() / ".cache" / "dir"), false, fixture_roots(home.path()),
                                 std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_dir);
  EXPECT_EQ(r->risk.level, RiskLevel::cache);
  EXPECT_EQ(r->path, home.path() / ".cache" / "dir");
}

TEST(Policy, ConfirmationWordFollowsTheLanguage) {
  i18n::set("fr");
  EXPECT_EQ(cleanup_policy::delete_confirmation(), "SUPPRIMER");
  i18n::set("en");
  EXPECT_EQ(cleanup_policy::delete_confirmation(), "DELETE");
}

TEST(Policy, ActionReaderNamesTheTwoStrings) {
  cleanup_policy::Action a{};
  // An empty optional means the string was read. "delete" is stored as Action::remove.
  EXPECT_FALSE(cleanup_policy::read_action(Json("delete"), a));
  EXPECT_EQ(a, cleanup_policy::Action::remove);
  // An unknown word returns the message rather than changing a.
  EXPECT_EQ(*cleanup_policy::read_action(Json("shred"), a), "unknown variant `shred`, expected `trash` or `delete`");
}

TEST(Policy, OpenFilesNamesTheProgramHoldingAFile) {
  TempHome home;
  const fs::path f = home.path() / "held.txt";
  write(f, "h");
  // The child opens the file without O_CLOEXEC and then execs sleep, so the sleep process keeps
  // holding the descriptor. _exit(127) runs only if execlp fails.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(f.c_str(), O_RDONLY);
    (void)fd;
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::map<std::string, std::string> found;
  // Polls up to 100 times, 20 ms apart (about 2 s), because the child needs time to open the file
  // and exec.
  for (int i = 0; i < 100 && found.empty(); ++i) {
    ::usleep(20000);
    found = cleanup_policy::open_files({f.string()});
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(found.size(), 1u);
  // The holder is reported under its name after exec, "sleep", not the name of the test binary.
  EXPECT_EQ(found.begin()->second, "sleep");
}

}  // namespace
