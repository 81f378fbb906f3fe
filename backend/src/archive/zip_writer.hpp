#pragma once
// A streaming ZIP writer over zlib. Entries go out in the order they are added: a file entry is
// either streamed (started, written, finished; aborting one truncates the archive back to its
// local header) or prepared in memory on any thread and appended later. The large-file (ZIP64)
// form is chosen per entry by the caller and used from the local header on; the end records
// switch to ZIP64 by themselves when the archive needs them. Names are UTF-8 with the UTF-8 flag
// set when they are not ASCII; entries are made by Unix with its modes (a link is S_IFLNK|0777
// holding its target as data). Nothing is encrypted and no data descriptor is written: a
// streamed entry's header is patched once its sizes are known.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/os/dir_fd.hpp"

namespace zembrol::zip {

// A source of this size or more is written in the large-file form (1 MiB below 4 GiB, which
// leaves room for DEFLATE's worst expansion).
inline constexpr std::uint64_t zip64_from = 4293918720ULL;

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;  // 1980-01-01
};
// The local time of `seconds` as a ZIP date and time; a time a ZIP date cannot hold (before
// 1980, after 2107) gives 1980-01-01 00:00:00.
DosTime dos_time(std::int64_t seconds);

struct EntryOptions {
  std::string name;
  bool deflate = false;  // DEFLATE at level 6, else stored
  DosTime modified;
  bool zip64 = false;
  std::uint32_t mode = 0100644;  // Unix type and permission bits
};

// One file entry compressed in memory, self-contained: it can be made on any thread and
// appended to a writer later.
class Prepared {
 public:
  explicit Prepared(EntryOptions options, std::size_t reserve = 0);
  ~Prepared();
  Prepared(Prepared&&) noexcept;
  Prepared& operator=(Prepared&&) noexcept;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  Status write(std::string_view bytes);
  Status finish();

  const EntryOptions& options() const { return options_; }
  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }
  const std::string& data() const { return data_; }

 private:
  struct Deflate;
  EntryOptions options_;
  std::unique_ptr<Deflate> deflate_;
  std::string data_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

class Writer {
 public:
  // Takes over a descriptor open for writing on an empty file; writes through a buffer of
  // `buffer` bytes.
  explicit Writer(os::Fd fd, std::size_t buffer = 1048576);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Status start_file(const EntryOptions& options);
  Status write(std::string_view bytes);
  Status finish_file();
  // Takes the entry being streamed out of the archive again.
  Status abort_file();

  Status add_directory(const EntryOptions& options);
  Status add_link(const EntryOptions& options, std::string_view target);
  Status append(const Prepared& entry);

  // The central directory and the end records, into the buffer.
  Status finish();
  // Writes out what the buffer holds.
  Status flush();
  int fd() const { return fd_.get(); }
  void close() { fd_ = os::Fd(); }
  // Bytes of the archive so far, buffered ones included.
  std::uint64_t size() const { return flushed_ + buffer_.size(); }

  // Errors carry the system's text ("No space left on device (os error 28)").
 private:
  struct Central {
    std::string name;
    std::uint16_t method = 0;
    DosTime modified;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0;
    std::uint64_t usize = 0;
    std::uint64_t offset = 0;
    std::uint32_t mode = 0;
    bool zip64 = false;
  };
  struct Streaming;

  Status put(std::string_view bytes);
  Status compress_pending(bool last);
  Status patch(std::uint64_t offset, std::string_view bytes);
  Status add_whole(const EntryOptions& options, std::uint16_t method, std::uint32_t crc, std::uint64_t usize,
                   std::string_view data);
  std::string local_header(const Central& c) const;

  os::Fd fd_;
  std::size_t capacity_;
  std::string buffer_;
  std::uint64_t flushed_ = 0;
  std::vector<Central> entries_;
  std::unique_ptr<Streaming> current_;
};

}  // namespace zembrol::zip
