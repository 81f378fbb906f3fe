/*
 * UTF-8 helpers built on decode, which checks one character by the strict rules: no overlong
 * forms, no surrogates and nothing above U+10FFFF. On error, decode reports how many bytes to
 * skip. each_char walks a string through decode and passes U+FFFD for each maximal invalid
 * subpart; utf8_lossy, lower, lower_full and has_unicode_space are built on it, and encode writes
 * code points back. error_text picks a French text or the system's English one by i18n::en(), and
 * shown_path shortens long paths at character boundaries.
 */
#include "platform/os/text.hpp"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "core/i18n.hpp"

namespace zembrol::os {

namespace {

// Decodes one character at `i`; returns its length, 0 when the bytes there are not valid UTF-8
// (then `bad` is the length of the maximal invalid subpart, at least 1).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are rejected because they could only start overlong two-byte forms; F5 and above are
  // rejected too.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    // A second byte of at least A0 after E0 excludes overlong three-byte forms. A second byte of
    // at most 9F after ED excludes the surrogates D800 to DFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    // A second byte of at least 90 after F0 excludes overlong forms, and one of at most 8F after
    // F4 caps the value at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char n = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (n < l || n > h) return 0;
    cp = (cp << 6) | (n & 0x3F);
    // bad counts the lead byte plus each continuation byte accepted so far. For E2 82 41, the 41
    // fails at k = 2 with bad = 2, so the "A" is decoded next.
    bad = k + 1;
  }
  return len;
}

// Expects a valid scalar value, which decode, U+FFFD and the case mapping supply.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <class F>
void each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode(s, i, cp, bad);
    if (n == 0) {
      f(U'\uFFFD');
      i += bad;
    } else {
      f(cp);
      i += n;
    }
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Created once on first use. It is null when C.UTF-8 is unavailable, and lower then maps only
// ASCII.
locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

struct ErrorText {
  int err;
  const char* fr;
};

// The English texts are the system's own (strerrordesc_np does not follow the locale).
constexpr ErrorText french_errors[] = {
    {EPERM, "Opération non permise"},
    {ENOENT, "Aucun fichier ou dossier de ce nom"},
    {ENOTDIR, "N'est pas un dossier"},
    {EISDIR, "Est un dossier"},
    {EACCES, "Permission refusée"},
    {EBUSY, "Périphérique ou ressource occupé"},
    {EEXIST, "Le fichier existe déjà"},
    {EXDEV, "Déplacement impossible d'un système de fichiers à un autre"},
    {ENOSPC, "Plus de place sur le périphérique"},
    {EROFS, "Système de fichiers en lecture seule"},
    {ENAMETOOLONG, "Nom de fichier trop long"},
    {ENOTEMPTY, "Le dossier n'est pas vide"},
    {ELOOP, "Trop de niveaux de liens symboliques"},
};

}  // namespace

std::string error_text(int err) {
  // The French table applies only outside English; an errno it lacks falls through to the system
  // text with the French suffix.
  if (!i18n::en())
    for (const auto& e : french_errors)
      if (e.err == err) return std::string(e.fr) + " (erreur système " + std::to_string(err) + ")";
  const char* desc = ::strerrordesc_np(err);
  // strerrordesc_np gives null for an unknown value.
  std::string text = desc ? desc : "Unknown error " + std::to_string(err);
  return text + (i18n::en() ? " (os error " : " (erreur système ") + std::to_string(err) + ")";
}

std::string shown_path(std::string_view path) {
  constexpr std::size_t head = 60, tail = 60;
  std::string text = utf8_lossy(path);
  // Cut at character boundaries: a continuation byte never starts or ends a kept part.
  auto is_start = [&](std::size_t i) { return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80; };
  // Up to 140 bytes are kept whole. For a 200-byte text, the cuts start at 60 and 140; the head
  // cut moves back and the tail cut moves forward to character starts, so the kept parts may be a
  // few bytes shorter.
  if (text.size() <= head + tail + 20) return text;
  std::size_t cut_head = head, cut_tail = text.size() - tail;
  while (!is_start(cut_head)) --cut_head;
  while (!is_start(cut_tail)) ++cut_tail;
  return text.substr(0, cut_head) + "…" + text.substr(cut_tail);
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  each_char(bytes, [&](char32_t c) { encode(c, out); });
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  each_char(text, [&](char32_t c) {
    // ASCII is mapped directly, without the locale.
    if (c < 0x80) c = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    else if (loc) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    encode(c, out);
  });
  return out;
}

std::string lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](char32_t c) {
    // U+0130 is replaced by "i" and U+0307 before lower runs, so the simple mapping never sees it.
    if (c == 0x130) {
      out += "i\u0307";
      return;
    }
    encode(c, out);
  });
  return lower(out);
}

bool has_unicode_space(std::string_view text) {
  bool found = false;
  // Invalid bytes become U+FFFD, which is not white space.
  each_char(text, [&](char32_t c) { found = found || is_space(c); });
  return found;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    char32_t cp;
    std::size_t bad;
    std::size_t len = decode(text, i, cp, bad);
    // An invalid subpart counts as one character and is skipped by its bad length; n = 0 gives an
    // empty view.
    i += len == 0 ? bad : len;
  }
  return text.substr(0, i);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  // Forward: decode characters from the start.
  while (begin < end) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode(text, begin, cp, bad);
    // Trimming stops at an invalid sequence, so invalid bytes are never trimmed.
    if (n == 0 || !is_space(cp)) break;
    begin += n;
  }
  // Backward: find the start of the last character by skipping continuation bytes.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode(text, start, cp, bad);
    // When the decoded character does not end exactly at end, such as after stray continuation
    // bytes, trimming stops.
    if (n == 0 || start + n != end || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zembrol::os
