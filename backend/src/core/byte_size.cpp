#include "core/byte_size.hpp"

#include <charconv>
#include <limits>

#include "core/i18n.hpp"

namespace zembrol {

std::string human(std::uint64_t bytes) {
  static const char* const fr[] = {"octets", "Kio", "Mio", "Gio", "Tio"};
  static const char* const en[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  const char* const* units = i18n::en() ? en : fr;
  if (bytes < 1024) return std::to_string(bytes) + " " + units[0];
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 1;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  // to_chars rounds the exact binary value to nearest, ties to even, which is the rule wanted
  // here; unlike printf it never reads the process locale, which a window toolkit sets from the
  // system (a French system would otherwise print "1,5 GiB" in English).
  char buf[64];
  auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  std::string number(buf, written.ptr);
  if (number.size() >= 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  if (!i18n::en()) {
    for (char& c : number)
      if (c == '.') c = ',';
  }
  return number + " " + units[unit];
}

std::uint64_t mib_bytes(std::uint64_t mib) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return mib > (most >> 20) ? most : mib << 20;
}

}  // namespace zembrol
