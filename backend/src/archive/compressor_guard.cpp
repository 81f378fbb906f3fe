// The ZIP job's guard, its write errors, its space rules and the names it gives its files.
#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/compressor.hpp"
#include "archive/names.hpp"
#include "core/i18n.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"
#include "core/byte_size.hpp"

namespace zembrol::compressor {

namespace fs = std::filesystem;

Writer::Writer(fs::path folder, Cancel cancel, compression::Throttled& emit, std::uint64_t total,
               std::uint64_t reserve)
    : folder_(std::move(folder)), cancel_(std::move(cancel)), emit_(emit), total_(total), reserve_(reserve) {}

// The cancel is checked before taking the lock, so a cancelled thread returns at once without
// waiting on the others. The byte counters and the progress emit are updated under the lock, so
// ticks from several read-back threads add up without loss.
Status Writer::tick(std::uint64_t bytes, std::string_view current) {
  if (cancel_.is_set()) return fail(i18n::t("Annulé.", "Cancelled."));
  std::lock_guard g(lock_);
  done_ += bytes;
  since_check_ += bytes;
  // The free space is looked at only while compressing, and at most once per 64 MiB of ticked
  // bytes. For example, 1 MiB ticks trigger a check on every 64th tick.
  if (phase_ == Phase::compress && since_check_ >= space_check_bytes) {
    since_check_ = 0;
    // The test compares what is left on the volume with the reserve, not with the bytes still to
    // be written. When the space cannot be measured, the job goes on.
    if (auto space = platform::disk_space(folder_); space && space->available < reserve_)
      return fail(i18n::format(i18n::t("Arrêt pour ne pas remplir le disque : il ne reste que {} de libre.",
                                       "Stopped so as not to fill the disk: only {} left."),
                               {human(space->available)}));
  }
  emit_(compression::progress(phase_ == Phase::compress ? "compress" : "verify", done_, total_, current));
  return ok();
}

// done_ restarts at zero so the read-back reports its progress against the same total.
// since_check_ is left as it is, since verify ticks never check the space.
void Writer::start_verify() {
  std::lock_guard g(lock_);
  phase_ = Phase::verify;
  done_ = 0;
}

// The test is a plain substring match, so it catches the usual system message as well as the "os
// error" forms of errno 28 and 112.
std::string write_error(std::string_view text) {
  if (text.find("No space left") != std::string_view::npos || text.find("os error 28") != std::string_view::npos ||
      text.find("os error 112") != std::string_view::npos)
    return i18n::t("Disque plein pendant l'écriture de l'archive.", "Disk full while writing the archive.");
  return i18n::format(i18n::t("Écriture de l'archive impossible : {}", "Cannot write the archive: {}"), {text});
}

std::uint64_t reserve_for(std::optional<std::uint64_t> volume_total) {
  constexpr std::uint64_t low = 536870912, high = 5368709120;
  if (!volume_total) return low;
  // A fiftieth of the volume, kept within the bounds. For example, 100 GiB gives 2 GiB, 10 GiB
  // gives about 205 MiB and is raised to 512 MiB, and 1 TiB gives about 20 GiB and is lowered to 5
  // GiB.
  return std::clamp(*volume_total / 50, low, high);
}

std::optional<std::string> space_refusal(std::uint64_t expected, std::uint64_t available, std::uint64_t reserve) {
  // The sum saturates instead of wrapping, so a huge `expected` can never turn into a small need
  // that seems to fit.
  const std::uint64_t need = expected > UINT64_MAX - reserve ? UINT64_MAX : expected + reserve;
  if (need <= available) return std::nullopt;
  return i18n::format(i18n::t("Espace insuffisant pour l'archive : environ {} nécessaires, {} disponibles (une réserve "
                              "de {} reste libre). Choisissez un disque externe.",
                              "Not enough space for the archive: about {} needed, {} available ({} kept free). "
                              "Choose an external drive."),
                      {human(expected), human(available), human(reserve)});
}

Result<fs::path> publish(const fs::path& folder, std::string_view temporary, std::string_view name) {
  const std::string from = os::child_path(folder.native(), temporary);
  std::string taken(name);
  for (std::uint64_t n = 2;; ++n) {
    const std::string to = os::child_path(folder.native(), taken);
    // With RENAME_NOREPLACE the rename fails with EEXIST instead of overwriting. The loop
    // therefore tries `name`, then numbered(name, 2), then 3, and so on. Any other errno ends the
    // loop with the system's text.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return fs::path(to);
    if (errno != EEXIST) return fail(os::error_text(errno));
    taken = archive_names::numbered(name, n);
  }
}

}  // namespace zembrol::compressor
