// The ZIP writer, read back by three independent readers: libzip, unzip -t and Python's zipfile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "archive/zip_writer.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::random_bytes;
using zembrol::testing::TempHome;

namespace {

// Gives every entry the same fixed DOS modification time, so the readers below can check the date.
// The default mode is a regular file with permissions 0644. Directories pass 040755 instead.
zip::EntryOptions entry(const std::string& name, bool deflate, std::uint32_t mode = 0100644) {
  zip::EntryOptions o;
  o.name = name;
  o.deflate = deflate;
  o.modified = zip::dos_time(1700000000);
  o.mode = mode;
  return o;
}

// O_EXCL makes the open fail if the archive already exists, so each test writes into a new file.
// The Fd wraps whatever open returned, including -1.
os::Fd create(const fs::path& p) { return os::Fd(::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); }

// One entry as read back: its name, its uncompressed bytes, and whether its external attributes
// mark it as a Unix symbolic link.
struct Read {
  std::string name;
  std::string content;
  bool link = false;
};

// Every entry as libzip reads it.
std::vector<Read> read_with_libzip(const fs::path& p) {
  std::vector<Read> out;
  int err = 0;
  // ZIP_CHECKCONS makes libzip check the central directory against the local headers when it opens
  // the file. Headers that were patched inconsistently fail here rather than later.
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    ADD_FAILURE() << "libzip cannot open the archive: " << err;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    Read r;
    r.name = zip_get_name(z, i, 0);
    zip_uint8_t opsys;
    zip_uint32_t attr;
    zip_file_get_external_attributes(z, i, 0, &opsys, &attr);
    // The Unix mode sits in the upper 16 bits of the external attributes. The file-type bits are
    // compared with the symlink type, and only when the entry says it was made on Unix.
    r.link = opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000) == 0120000;
    zip_file_t* f = zip_fopen_index(z, i, 0);
    EXPECT_NE(f, nullptr) << r.name;
    if (f) {
      char buf[65536];
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) r.content.append(buf, static_cast<std::size_t>(n));
      // zip_fread returns 0 at the end of the data and -1 on an error. Any other final value means
      // the read stopped early, for example on a bad checksum.
      EXPECT_EQ(n, 0) << r.name << ": " << zip_strerror(z);
      zip_fclose(f);
    }
    out.push_back(r);
  }
  zip_close(z);
  return out;
}

}  // namespace

// The parameter is the writer's buffer size in bytes.
class ZipWriterTest : public ::testing::TestWithParam<std::size_t> {};

// The same archive through a buffer far smaller than its entries (every header patched and every
// abort made on the file itself) and through the 1 MiB one (all of it in the buffer).
TEST_P(ZipWriterTest, ThreeReadersAgreeOnEveryKindOfEntry) {
  TempHome home;
  const fs::path archive = home.path() / "a.zip";
  // The string is 203003 bytes long, with the marker "fin" as its last three bytes, so the Python
  // check can see the tail arrived.
  const std::string text = std::string(200000, 'z') + "fin";
  // Random bytes, written without deflate so they are stored as they are.
  const std::string noise = random_bytes(70000);
  {
    // The writer lives only in this scope, so it and its descriptor are gone before any reader
    // opens the file.
    zip::Writer w(create(archive), GetParam());
    ASSERT_TRUE(w.add_directory(entry("x/", false, 040755)));
    ASSERT_TRUE(w.start_file(entry("x/streamed.txt", true)));
    // Stepping by 7000 through 203003 bytes gives 29 full chunks and a last chunk of 3 bytes, the
    // "fin" marker. substr clamps the length of that final piece.
    for (std::size_t i = 0; i < text.size(); i += 7000) ASSERT_TRUE(w.write(std::string_view(text).substr(i, 7000)));
    ASSERT_TRUE(w.finish_file());
    // An entry taken out again leaves no trace.
    ASSERT_TRUE(w.start_file(entry("x/aborted.bin", false)));
    ASSERT_TRUE(w.write(noise));
    ASSERT_TRUE(w.abort_file());
    ASSERT_TRUE(w.start_file(entry("x/stored.bin", false)));
    ASSERT_TRUE(w.write(noise));
    ASSERT_TRUE(w.finish_file());
    // A Prepared entry is built apart from the writer and must be finished before append adds it.
    // Its name has non-ASCII characters, which the Python check expects to be flagged as UTF-8.
    zip::Prepared small(entry("x/été/café.txt", true));
    ASSERT_TRUE(small.write("Bonjour, café !\n"));
    ASSERT_TRUE(small.finish());
    ASSERT_TRUE(w.append(small));
    // Finished without any write, this gives an empty stored entry.
    zip::Prepared stored(entry("x/empty", false));
    ASSERT_TRUE(stored.finish());
    ASSERT_TRUE(w.append(stored));
    // The link target is stored as the entry's content, which is how libzip reads it back below.
    ASSERT_TRUE(w.add_link(entry("x/link", false), "streamed.txt"));
    zip::EntryOptions large = entry("x/large-form.txt", true);
    // Asks for the ZIP64 form on an entry far too small to need it, to check that readers still
    // accept it.
    large.zip64 = true;
    ASSERT_TRUE(w.start_file(large));
    ASSERT_TRUE(w.write(text));
    ASSERT_TRUE(w.finish_file());
    // finish must come before flush, and both before the writer goes, or the archive on disk stays
    // incomplete.
    ASSERT_TRUE(w.finish());
    ASSERT_TRUE(w.flush());
  }

  std::vector<Read> got = read_with_libzip(archive);
  // Seven entries, not eight, because the aborted entry must leave nothing. They must also come
  // back in the order they were written.
  ASSERT_EQ(got.size(), 7u);
  const std::vector<std::string> names = {"x/",   "x/streamed.txt", "x/stored.bin",    "x/été/café.txt",
                                          "x/empty", "x/link",      "x/large-form.txt"};
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].name, names[i]);
  EXPECT_EQ(got[1].content, text);
  EXPECT_EQ(got[2].content, noise);
  EXPECT_EQ(got[3].content, "Bonjour, café !\n");
  EXPECT_EQ(got[4].content, "");
  EXPECT_TRUE(got[5].link);
  EXPECT_EQ(got[5].content, "streamed.txt");
  EXPECT_EQ(got[6].content, text);

  int status = -1;
  // unzip -t checks every entry's data and exits with status 0 only when it finds no error.
  std::string out = zembrol::testing::program_output("unzip", {"-t", archive.string()}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

  // The script checks that the link carries symlink mode bits and creator system 3 (Unix), and
  // that the directory is seen as one. It also checks that UTF-8 flag bit 0x800 is set only for
  // the non-ASCII name, and that the DOS date decodes to a year from 2023 on.
  const std::string script = R"PY(
import sys, zipfile, stat
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
infos = z.infolist()
print([i.filename for i in infos])
link = z.getinfo('x/link')
assert stat.S_ISLNK(link.external_attr >> 16), oct(link.external_attr >> 16)
assert link.create_system == 3
assert z.getinfo('x/').is_dir()
cafe = z.getinfo('x/été/café.txt')
assert cafe.flag_bits & 0x800
assert z.getinfo('x/streamed.txt').flag_bits & 0x800 == 0
assert z.read('x/streamed.txt').endswith(b'fin')
assert z.getinfo('x/streamed.txt').date_time[0] >= 2023
print('ok')
)PY";
  const fs::path py = home.path() / "check.py";
  zembrol::testing::write(py, script);
  out = zembrol::testing::program_output("/usr/bin/python3", {py.string(), archive.string()}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

// A 64-byte buffer is smaller than any entry, so headers are patched on the file itself. A 1 MiB
// buffer holds the whole archive.
INSTANTIATE_TEST_SUITE_P(Buffers, ZipWriterTest, ::testing::Values(64, 1048576));

TEST(ZipWriter, DosTimesAreLocalAndClampedToWhatAZipDateHolds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // With TZ set to UTC the local time equals UTC. The date packs year minus 1980 from bit 9, the
  // month from bit 5 and the day below that. The time packs the hour from bit 11, the minute from
  // bit 5, and the seconds halved.
  zip::DosTime t = zip::dos_time(1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(t.date, ((2023 - 1980) << 9) | (11 << 5) | 14);
  EXPECT_EQ(t.time, (22 << 11) | (13 << 5) | (20 / 2));
  // Times before 1980, here 0 and a negative value, and a time in 2108, past the last year a DOS
  // date holds, all fall back to one value. By the packing above, 0x21 is 1980-01-01, and time 0
  // is midnight.
  for (std::int64_t outside : {0LL, -5LL, 4354819200LL /* 2108 */}) {
    zip::DosTime d = zip::dos_time(outside);
    EXPECT_EQ(d.date, 0x21);
    EXPECT_EQ(d.time, 0);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(ZipWriter, AFullDiskIsTheSystemsError) {
  // Sets English so the expected system message text matches.
  i18n::set("en");
  // Every write to /dev/full fails with ENOSPC. With a 64-byte buffer, 1000 bytes cannot stay
  // buffered, so the failing write reaches the device inside write().
  zip::Writer w(os::Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)), 64);
  ASSERT_TRUE(w.start_file(entry("big", false)));
  Status s = w.write(std::string(1000, 'x'));
  ASSERT_FALSE(s);
  // The status carries the system's text followed by the errno number.
  EXPECT_EQ(s.error(), "No space left on device (os error 28)");
}
