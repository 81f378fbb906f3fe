/*
 * Fetches and installs signed program updates. check downloads a JSON feed over HTTPS with a 1 MiB
 * cap, reads it with read_release and keeps the release only when compare_versions ranks it above
 * the current version. download_and_install then parses the minisign public key, downloads the
 * program, checks its minisign signature and its trusted comment with libsodium, and only then
 * lets install replace the executable. A temporary file beside the target is renamed over it.
 * Every failure comes back as a translated message, so nothing is written unless the signature
 * holds.
 */
#include "app/updater.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>
#include <sodium.h>

#include "core/i18n.hpp"
#include "platform/http_transfer.hpp"
#include "platform/os/files.hpp"

namespace zembrol::updater {

namespace fs = std::filesystem;

namespace {

std::string unreachable(const std::string& why) {
  return i18n::format(i18n::t("Serveur de mises à jour injoignable : {}", "Update server unreachable: {}"), {why});
}

std::string bad_feed(const std::string& why) {
  return i18n::format(i18n::t("Réponse du serveur de mises à jour illisible : {}", "Unreadable update server reply: {}"),
                      {why});
}

std::string bad_signature() {
  return i18n::t("Signature de la mise à jour invalide : rien n’a été installé.",
                 "Invalid update signature: nothing was installed.");
}

std::string bad_key() {
  return i18n::t("Clé publique des mises à jour invalide.", "Invalid update public key.");
}

bool starts_with_https(std::string_view url) {
  return url.size() > 8 && (url.substr(0, 8) == "https://" || url.substr(0, 8) == "HTTPS://");
}

// Shared by on_data and on_header through libcurl's user pointer: limit caps the body, too_large
// records why the transfer stopped, and total holds the Content-Length when the server sent one.
struct Sink {
  std::string body;
  std::uint64_t limit = 0;
  bool too_large = false;
  const Progress* progress = nullptr;
  std::optional<std::uint64_t> total;
};

// Returning a count other than n makes libcurl abort the transfer with a write error; too_large
// lets https_get report the size instead of that error. Progress gets the bytes received so far
// and the announced total, if any.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  if (sink->progress && *sink->progress) (*sink->progress)(sink->body.size(), sink->total);
  return n;
}

// The header name is matched without regard to case. from_chars stops at the first non-digit, so a
// trailing "\r\n" is accepted, and an unreadable value leaves total unset. The full size must be
// returned, or libcurl aborts.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view name = "content-length:";
  if (line.size() > name.size()) {
    std::string head(line.substr(0, name.size()));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == name) {
      auto rest = line.substr(name.size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
      if (ec == std::errc()) sink->total = v;
    }
  }
  return size * count;
}

// Base64 (standard alphabet, padded), spaces around it ignored.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // Every four characters give at most three bytes, plus three spare: 56 characters give a 45-byte
  // buffer. Checking end rejects text with anything left over where sodium stopped decoding.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Drops blank lines and a trailing CR, so CRLF files and extra empty lines do not shift the line
// indexes that parse_public_key and verify rely on.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The minisign file's text, whether given as is or in base64 (as update feeds usually carry it).
std::string file_text(std::string_view text) {
  constexpr std::string_view comment = "untrusted comment:";
  auto trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  // Raw text that already starts with the comment header is used as is. Otherwise a decoded form
  // with that header is preferred, and anything else is returned trimmed, so the caller's format
  // checks reject it.
  if (trimmed.substr(0, comment.size()) == comment) return std::string(trimmed);
  if (auto bytes = from_base64(trimmed)) {
    std::string decoded(bytes->begin(), bytes->end());
    if (decoded.substr(0, comment.size()) == comment) return decoded;
  }
  return std::string(trimmed);
}

struct Version {
  std::vector<std::uint64_t> core;
  std::vector<std::string> pre;
};

// "v1.2.3-rc.1+abc" gives core {1,2,3} and pre {"rc","1"}. The build part after '+' is dropped.
// "1.2", "1..2.3", "1.2.3-" and "1.2.3-rc..1" all give nullopt.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  std::string_view core = s, pre;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  while (true) {
    auto dot = core.find('.');
    auto part = core.substr(0, dot);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    v.core.push_back(n);
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  if (v.core.size() != 3) return std::nullopt;
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto part = pre.substr(0, dot);
    if (part.empty()) return std::nullopt;
    v.pre.emplace_back(part);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
  }
  return v;
}

bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Two numeric identifiers compare by length and then by digits, so "9" comes before "10". A
// numeric identifier ranks below an alphanumeric one, and two alphanumeric identifiers compare by
// bytes.
int compare_pre(const std::string& a, const std::string& b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// version, url and signature are required; notes and pub_date may be missing or null. out is
// assigned only after every field, the version syntax and the HTTPS scheme have passed.
Reason read_release(const Json& v, Release& out) {
  if (!v.is_object()) return invalid_type(v, "struct Release");
  Release r;
  auto text = [&](const char* key, std::string& target, bool required) -> Reason {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) {
      if (required) return std::string("missing field `") + key + "`";
      return std::nullopt;
    }
    return read_text(*it, target);
  };
  if (auto e = text("version", r.version, true)) return e;
  if (auto e = text("notes", r.notes, false)) return e;
  if (auto e = text("pub_date", r.pub_date, false)) return e;
  if (auto e = text("url", r.url, true)) return e;
  if (auto e = text("signature", r.signature, true)) return e;
  if (!parse_version(r.version)) return "invalid version `" + r.version + "`";
  if (!starts_with_https(r.url)) return std::string("the download address is not HTTPS");
  out = std::move(r);
  return std::nullopt;
}

Result<std::string> https_get(const std::string& url, const Transfer& transfer, const Progress& progress) {
  if (!starts_with_https(url)) return fail(unreachable("HTTPS only"));
  Sink sink;
  sink.limit = transfer.max_bytes;
  sink.progress = &progress;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* curl = platform::open_transfer(
      {url.c_str(), "https", transfer.timeout_seconds, error, on_data, on_header, &sink});
  if (!curl) return fail(unreachable("libcurl"));
  if (!transfer.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, transfer.ca_file.c_str());
  // Connecting is limited to 20 seconds, whatever timeout the transfer sets for the whole
  // exchange.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Checked before rc because an abort from on_data also makes curl_easy_perform fail; any status
  // but 200 counts as unreachable.
  if (sink.too_large) return fail(unreachable(i18n::t("réponse trop grande", "reply too large")));
  if (rc != CURLE_OK) return fail(unreachable(error[0] ? error : curl_easy_strerror(rc)));
  if (status != 200) return fail(unreachable("HTTP " + std::to_string(status)));
  return std::move(sink.body);
}

// Each placeholder is replaced wherever it appears. The search resumes after the inserted value,
// so a value that contains the key is not expanded again: "{{arch}}" with "x86_64" becomes
// "x86_64".
std::string feed_url(std::string_view endpoint, std::string_view version, std::string_view target,
                     std::string_view arch) {
  std::string out(endpoint);
  auto replace = [&out](std::string_view key, std::string_view value) {
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  };
  replace("{{current_version}}", version);
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  return out;
}

// Returns -1, 0 or 1, or nullopt if either side does not parse. 1.2.3-rc.1 comes before 1.2.3, and
// 1.2.3-alpha before 1.2.3-alpha.1, because a shorter list with equal identifiers ranks first.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (size_t i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // A pre-release comes before its release.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_pre(va->pre[i], vb->pre[i])) return c;
  if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
  return 0;
}

// The feed is capped at 1 << 20 = 1,048,576 bytes. An empty optional means no newer release; it is
// also returned when the current version cannot be parsed.
Result<std::optional<Release>> check(const std::string& url, std::string_view current, const Transfer& transfer) {
  Transfer small = transfer;
  small.max_bytes = 1 << 20;
  auto body = https_get(url, small);
  if (!body) return fail(body.error());
  auto parsed = parse_json(*body);
  if (!parsed) return fail(bad_feed(parsed.error()));
  Release release;
  if (auto e = read_release(*parsed, release)) return fail(bad_feed(*e));
  auto order = compare_versions(release.version, current);
  if (!order || *order <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

// Accepts a two-line file or a bare key line. The 42 decoded bytes are split as the copies show: 2
// bytes "Ed", an 8-byte key id at offset 2, then the 32-byte key at offset 10.
Result<PublicKey> parse_public_key(std::string_view text) {
  if (sodium_init() < 0) return fail(bad_key());
  std::string file = file_text(text);
  auto lines = lines_of(file);
  std::string_view key_line;
  if (lines.size() >= 2 && lines[0].substr(0, 18) == "untrusted comment:") key_line = lines[1];
  else if (lines.size() == 1) key_line = lines[0];
  else return fail(bad_key());
  auto bytes = from_base64(key_line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(bad_key());
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

// A signature line decodes to 74 bytes: 2 algorithm bytes, an 8-byte key id that must match the
// key, and crypto_sign_BYTES (64) of signature. "Ed" signs the data itself and "ED" signs its
// 64-byte BLAKE2b hash. Any other algorithm leaves bad at -1 and fails.
Status verify(std::string_view data, std::string_view signature, const PublicKey& key) {
  if (sodium_init() < 0) return fail(bad_signature());
  std::string file = file_text(signature);
  auto lines = lines_of(file);
  // untrusted comment, signature, trusted comment, signature of the signature and that comment
  if (lines.size() < 4 || lines[0].substr(0, 18) != "untrusted comment:") return fail(bad_signature());
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines[2].substr(0, trusted.size()) != trusted) return fail(bad_signature());
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return fail(bad_signature());
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail(bad_signature());
  const std::uint8_t* sig_bytes = sig->data() + 10;

  std::string_view alg(reinterpret_cast<const char*>(sig->data()), 2);
  int bad = -1;
  if (alg == "Ed") {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      key.key.data());
  } else if (alg == "ED") {
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  }
  if (bad != 0) return fail(bad_signature());

  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // the comment cannot be changed without failing this check.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_comment.append(lines[2].substr(trusted.size()));
  if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return fail(bad_signature());
  return ok();
}

// The target must exist, since its mode is reused. The hidden ".<name>.update" file sits in the
// same folder, so rename replaces the target in one step on the same filesystem; on failure the
// temporary file is removed.
Status install(const fs::path& target, std::string_view data) {
  auto failed = [](int err) {
    return fail(i18n::format(i18n::t("Installation de la mise à jour impossible : {}", "Cannot install the update: {}"),
                             {os::error_text(err)}));
  };
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return failed(errno);
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".update");
  if (auto w = os::write_file_atomic(temp, data); !w)
    return fail(i18n::format(i18n::t("Installation de la mise à jour impossible : {}", "Cannot install the update: {}"),
                             {w.error()}));
  // The new program gets the old one's permissions before it takes its name, so the path is never
  // a file that cannot be run.
  if (::chmod(temp.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return failed(err);
  }
  // Syncing the folder writes the rename itself to disk; if the folder cannot be opened, the
  // installed file is still reported as installed.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

// The key is parsed before the download, so a bad key costs no transfer, and install runs only on
// bytes whose signature passed.
Status download_and_install(const Release& release, std::string_view public_key, const fs::path& target,
                            const Transfer& transfer, const Progress& progress) {
  auto key = parse_public_key(public_key);
  if (!key) return fail(key.error());
  auto bytes = https_get(release.url, transfer, progress);
  if (!bytes) return fail(bytes.error());
  if (auto v = verify(*bytes, release.signature, *key); !v) return v;
  return install(target, *bytes);
}

// Empty path when the /proc link cannot be read.
fs::path current_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// True only when a file named managed-install sits beside the executable; an empty path gives
// false.
bool managed_install(const fs::path& executable) {
  std::error_code ec;
  return !executable.empty() && fs::exists(executable.parent_path() / "managed-install", ec);
}

}  // namespace zembrol::updater
