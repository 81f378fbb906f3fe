/*
 * Checks the human-readable size text in French and English, and that the texts stay the same when
 * the process C locale uses a decimal comma. It also checks that converting a MiB count to bytes
 * stops at UINT64_MAX instead of wrapping. The first two tests share size_cases and
 * expect_size_texts.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "core/byte_size.hpp"
#include "core/i18n.hpp"
#include "core/json_io.hpp"
#include "support/testing.hpp"

namespace zembrol {

struct SizeCase {
  std::uint64_t bytes;
  const char* fr;
  const char* en;
};

// The table fixes the rounding at unit edges. 1536 is exactly 1.5 KiB. 1280 is 1.25 KiB and reads
// 1.2, while 1792 is 1.75 KiB and reads 1.8. 1048575 is one byte short of 1 MiB and still reads
// 1024 KiB. (1<<30)+1 reads 1 GiB. 2^52 stays in TiB as 4096. French uses a decimal comma and the
// units octets, Kio and so on.
const SizeCase size_cases[] = {
    {0, "0 octets", "0 bytes"},
    {1, "1 octets", "1 bytes"},
    {1023, "1023 octets", "1023 bytes"},
    {1024, "1 Kio", "1 KiB"},
    {1536, "1,5 Kio", "1.5 KiB"},
    {1280, "1,2 Kio", "1.2 KiB"},
    {1792, "1,8 Kio", "1.8 KiB"},
    {1048575, "1024 Kio", "1024 KiB"},
    {10ull << 30, "10 Gio", "10 GiB"},
    {52428800, "50 Mio", "50 MiB"},
    {(1ull << 30) + 1, "1 Gio", "1 GiB"},
    {1ull << 52, "4096 Tio", "4096 TiB"},
    {1ull << 40, "1 Tio", "1 TiB"},
};

void expect_size_texts() {
  for (const auto& c : size_cases) {
    i18n::set("fr");
    EXPECT_EQ(human(c.bytes), c.fr) << c.bytes;
    i18n::set("en");
    EXPECT_EQ(human(c.bytes), c.en) << c.bytes;
  }
  // French is set again after the loop, so the tests that follow always start from the same
  // language.
  i18n::set("fr");
}

TEST(ByteSize, SizeTextInBothLanguages) { expect_size_texts(); }

// The window toolkit sets the C locale from the system at start; a system whose numbers take a
// decimal comma must not change the backend's texts.
TEST(ByteSize, TheProcessLocaleChangesNothing) {
  testing::TempHome home;
  const auto dir = home.path() / "locale";
  std::filesystem::create_directories(dir);
  // The locale source defines only LC_NUMERIC, with a comma as the decimal point. This is enough
  // to change how printf-style formatting writes 1.5.
  home.write("comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
  const std::string make = "localedef -c -i '" + (home.path() / "comma.src").string() + "' -f UTF-8 '" +
                           (dir / "xx_XX.UTF-8").string() + "' >/dev/null 2>&1";
  (void)std::system(make.c_str());
  ::setenv("LOCPATH", dir.c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8");
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // The locale counts as active only if setlocale accepted it and snprintf really printed "1,5".
  // Otherwise the test would pass without ever testing a comma locale.
  const bool comma = set && std::string(probe) == "1,5";
  if (comma) {
    expect_size_texts();
    // The error text for a floating point JSON value must also keep its dot under the comma
    // locale.
    EXPECT_EQ(invalid_type(Json(2.0), "u64"), "invalid type: floating point `2.0`, expected u64");
  }
  // The C locale and LOCPATH are restored before the skip, because GTEST_SKIP returns from the
  // test at once.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef missing)";
}

TEST(ByteSize, MibCountsSaturate) {
  EXPECT_EQ(mib_bytes(0), 0u);
  EXPECT_EQ(mib_bytes(1024), 1ull << 30);
  // (2^44 − 1) MiB is 2^64 − 2^20 bytes, which is the largest count that still fits in 64 bits.
  EXPECT_EQ(mib_bytes((1ull << 44) - 1), ((1ull << 44) - 1) << 20);
  // From 2^44 MiB on, the product no longer fits: a plain multiplication wraps to a small number.
  EXPECT_EQ(mib_bytes(1ull << 44), UINT64_MAX);
  EXPECT_EQ(mib_bytes(UINT64_MAX), UINT64_MAX);
}

}  // namespace zembrol
