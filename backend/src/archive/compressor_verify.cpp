// The read-back of a written archive by libzip, a reader independent of our writer.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>
#include <zip.h>

#include "archive/compressor.hpp"
#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/os/files.hpp"

namespace zembrol::compressor {

namespace fs = std::filesystem;

namespace {

struct Found {
  bool content = false;
  Digest digest{};
  std::uint64_t size = 0;
};

std::string unreadable(std::string_view why) {
  return i18n::format(i18n::t("Relecture : archive illisible ({}).", "Verification: unreadable archive ({})."), {why});
}

std::string corrupted(std::string_view name, std::string_view why) {
  return i18n::format(i18n::t("Relecture : {} est corrompu ({}).", "Verification: {} is corrupted ({})."), {name, why});
}

std::string error_of(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

struct Archive {
  zip_t* z = nullptr;
  ~Archive() {
    if (z) zip_discard(z);
  }
};

struct File {
  zip_file_t* f = nullptr;
  ~File() {
    if (f) zip_fclose(f);
  }
};

bool is_link(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000) == 0120000;
}

}  // namespace

Status verify(const fs::path& archive, const std::vector<Expected>& expected, Writer& guard) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os::error_text(errno));
  int code = 0;
  Archive a;
  a.z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!a.z) {
    ::close(fd);
    return fail(unreadable(error_of(code)));
  }
  std::unordered_map<std::string, Found> found;
  std::string buffer(1048576, '\0');
  const zip_int64_t count = zip_get_num_entries(a.z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    File f;
    f.f = zip_fopen_index(a.z, index, 0);
    if (!f.f) return fail(unreadable(zip_strerror(a.z)));
    const char* raw = zip_get_name(a.z, index, ZIP_FL_ENC_GUESS);
    if (!raw) return fail(unreadable(zip_strerror(a.z)));
    std::string name = raw;
    if (name.ends_with('/') || name.ends_with('\\') || is_link(a.z, index)) {
      found.insert_or_assign(name, Found{});
      continue;
    }
    blake3::Hasher hasher;
    for (;;) {
      zip_int64_t n = zip_fread(f.f, buffer.data(), buffer.size());
      if (n < 0) return fail(corrupted(name, zip_file_strerror(f.f)));
      if (n == 0) break;
      hasher.update(buffer.data(), static_cast<std::size_t>(n));
      if (Status s = guard.tick(static_cast<std::uint64_t>(n), name); !s) return s;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a.z, index, 0, &st) != 0) return fail(unreadable(zip_strerror(a.z)));
    found.insert_or_assign(name, Found{true, hasher.finalize(), st.size});
  }
  for (const auto& e : expected) {
    auto it = found.find(e.name);
    if (it == found.end())
      return fail(i18n::format(i18n::t("Relecture : {} manque dans l'archive.", "Verification: {} is missing from the archive."),
                               {e.name}));
    if (!e.digest) continue;
    if (!it->second.content || it->second.digest != *e.digest || it->second.size != e.size)
      return fail(i18n::format(
          i18n::t("Relecture : {} ne correspond pas à l'original.", "Verification: {} does not match the original."),
          {e.name}));
  }
  return ok();
}

}  // namespace zembrol::compressor
