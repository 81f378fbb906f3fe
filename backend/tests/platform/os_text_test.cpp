#include <gtest/gtest.h>

#include "platform/os/text.hpp"

namespace zembrol {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Text, Utf8ValidityAndReplacement) {
  const Utf8Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"accents", "Vid\xC3\xA9os", true, "Vid\xC3\xA9os"},
      {"four bytes", "\xF0\x9F\x93\x81", true, "\xF0\x9F\x93\x81"},
      {"lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz"},
      {"latin-1 byte", "caf\xE9", false, "caf\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated: one replacement for the maximal invalid part", "x\xE2\x82", false, "x\xEF\xBF\xBD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::is_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(os::utf8_lossy(c.bytes), c.lossy) << c.name;
  }
}

}  // namespace zembrol
