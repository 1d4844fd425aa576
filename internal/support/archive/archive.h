// Reading tar streams (plain or gzip-compressed, with GNU long names and pax
// headers) and zip archives over libarchive. Every content read is bounded by a byte limit
// that fails with an error naming the limit; content is never cut silently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/error.h"

struct archive;

namespace modpact::support::archive {

enum class EntryType {
  Regular,
  Directory,
  Symlink,
  Hardlink,
  Other,  // devices, named pipes, sockets
};

struct Entry {
  std::string name;        // the stored path, long names and pax paths resolved
  EntryType type = EntryType::Other;
  uint32_t mode = 0;       // permission bits (07777)
  std::string linkTarget;  // the target of a symbolic or hard link
  int64_t size = 0;        // the declared content size; 0 when not given
};

// The payload of the error returned when content exceeds a read limit, so
// that callers can tell it from a malformed stream.
struct LimitError : ErrorPayload {
  std::string name;  // the entry
  int64_t limit = 0; // the limit in bytes
};

// The kind of archive a reader reads.
enum class Format {
  Tar,  // a tar stream, plain or gzip-compressed
  Zip,
};

// Reader walks the entries of one archive in order. It is move-only; the
// bytes it reads from must outlive it.
class Reader {
 public:
  // A reader over bytes in memory; they are read in place, never copied.
  static Result<Reader> OpenMemory(std::string_view data, Format format = Format::Tar);
  // A reader over a file, read in blocks as the entries are walked, so that
  // an archive of any size takes little memory.
  static Result<Reader> OpenFile(const std::string& path, Format format = Format::Tar);

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // The next entry's header, or nullopt at the end of the stream. The
  // content of the previous entry, read or not, is passed over.
  Result<std::optional<Entry>> Next();

  // The content of the current entry, whole. More than limit bytes fail with
  // "archive entry NAME exceeds the read limit of LIMIT bytes" (a
  // LimitError), NAME quoted as `text::Quote` does.
  Result<std::string> ReadAll(int64_t limit);

  // The content of the current entry in chunks, each handed to sink as it is
  // read, bounded as ReadAll is. A declared size over the limit fails before
  // anything is handed on; an error from sink ends the read with that error.
  Status ReadChunks(int64_t limit, const std::function<Status(std::string_view)>& sink);

 private:
  explicit Reader(::archive* a);
  // A reader of the format, not yet opened on any input.
  static Result<Reader> make(Format format);
  Error libError(std::string_view op) const;

  ::archive* a_ = nullptr;
  std::string current_;    // the name of the current entry
  int64_t currentSize_ = -1;  // its declared size, -1 when not given
  bool atEnd_ = false;
  bool hasEntry_ = false;  // Next has given an entry that is still current
};

}  // namespace modpact::support::archive
