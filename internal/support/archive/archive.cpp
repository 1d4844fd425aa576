#include "internal/support/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <utility>

#include "internal/support/text/text.h"

namespace modpact::support::archive {
namespace {

constexpr size_t kChunk = 64 * 1024;

EntryType typeOf(::archive_entry* e) {
  // A hard link arrives with the type of its target (or none); its link
  // name is what marks it.
  if (archive_entry_hardlink(e) != nullptr) return EntryType::Hardlink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return EntryType::Regular;
    case AE_IFDIR: return EntryType::Directory;
    case AE_IFLNK: return EntryType::Symlink;
    default: return EntryType::Other;
  }
}

// The raw bytes of a name when libarchive has them, else its UTF-8 form
// (pax headers store names as UTF-8, which the C locale cannot convert).
// The UTF-8 form is asked for only when needed, since it costs a conversion.
template <typename Raw, typename Utf8>
std::string nameOf(::archive_entry* e, Raw raw, Utf8 utf8) {
  if (const char* r = raw(e)) return r;
  if (const char* u = utf8(e)) return u;
  return std::string();
}

Error limitError(const std::string& name, int64_t limit) {
  LimitError payload;
  payload.name = name;
  payload.limit = limit;
  return Error::WithPayload(
      fmt::format("archive entry {} exceeds the read limit of {} bytes", text::Quote(name), limit),
      std::move(payload));
}

}  // namespace

Reader::Reader(::archive* a) : a_(a) {}

Reader::Reader(Reader&& other) noexcept
    : a_(std::exchange(other.a_, nullptr)),
      current_(std::move(other.current_)),
      currentSize_(other.currentSize_),
      atEnd_(other.atEnd_),
      hasEntry_(other.hasEntry_) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    if (a_ != nullptr) archive_read_free(a_);
    a_ = std::exchange(other.a_, nullptr);
    current_ = std::move(other.current_);
    currentSize_ = other.currentSize_;
    atEnd_ = other.atEnd_;
    hasEntry_ = other.hasEntry_;
  }
  return *this;
}

Reader::~Reader() {
  if (a_ != nullptr) archive_read_free(a_);
}

Error Reader::libError(std::string_view op) const {
  const char* msg = a_ != nullptr ? archive_error_string(a_) : nullptr;
  return Error(fmt::format("{}: {}", op, msg != nullptr ? msg : "unknown archive error"));
}

Result<Reader> Reader::make(Format format) {
  ::archive* a = archive_read_new();
  if (a == nullptr) return Fail("read archive: out of memory");
  Reader r(a);
  if (format == Format::Zip) {
    archive_read_support_format_zip(a);
  } else {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  }
  // An empty input is an archive without entries rather than an unknown
  // format.
  archive_read_support_format_empty(a);
  return r;
}

Result<Reader> Reader::OpenMemory(std::string_view data, Format format) {
  auto r = make(format);
  if (!r) return r;
  if (archive_read_open_memory(r->a_, data.data(), data.size()) != ARCHIVE_OK) {
    return Fail(r->libError("read archive"));
  }
  return r;
}

Result<Reader> Reader::OpenFile(const std::string& path, Format format) {
  auto r = make(format);
  if (!r) return r;
  if (archive_read_open_filename(r->a_, path.c_str(), kChunk) != ARCHIVE_OK) {
    return Fail(r->libError("read archive " + path));
  }
  return r;
}

Result<std::optional<Entry>> Reader::Next() {
  if (atEnd_) return std::optional<Entry>();
  ::archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  hasEntry_ = false;
  if (rc == ARCHIVE_EOF) {
    atEnd_ = true;
    return std::optional<Entry>();
  }
  // A warning (such as a name that the locale cannot convert) still gives a
  // usable entry.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(libError("read archive"));

  Entry out;
  out.name = nameOf(e, archive_entry_pathname, archive_entry_pathname_utf8);
  out.type = typeOf(e);
  out.mode = static_cast<uint32_t>(archive_entry_perm(e)) & 07777;
  if (out.type == EntryType::Symlink) {
    out.linkTarget = nameOf(e, archive_entry_symlink, archive_entry_symlink_utf8);
  } else if (out.type == EntryType::Hardlink) {
    out.linkTarget = nameOf(e, archive_entry_hardlink, archive_entry_hardlink_utf8);
  }
  out.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
  hasEntry_ = true;
  current_ = out.name;
  currentSize_ = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  return std::optional<Entry>(std::move(out));
}

Status Reader::ReadChunks(int64_t limit, const std::function<Status(std::string_view)>& sink) {
  if (!hasEntry_) return Fail("read archive: no current entry");
  if (currentSize_ > limit) return Fail(limitError(current_, limit));
  char buf[kChunk];
  int64_t total = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a_, buf, sizeof buf);
    if (n == 0) return {};
    // A short or damaged stream is an error, never a shorter file.
    if (n < 0) return Fail(libError(fmt::format("read archive entry {}", text::Quote(current_))));
    total += n;
    if (total > limit) return Fail(limitError(current_, limit));
    if (auto st = sink(std::string_view(buf, static_cast<size_t>(n))); !st) return st;
  }
}

Result<std::string> Reader::ReadAll(int64_t limit) {
  std::string out;
  if (currentSize_ > 0 && currentSize_ <= limit) out.reserve(static_cast<size_t>(currentSize_));
  auto st = ReadChunks(limit, [&](std::string_view chunk) -> Status {
    out.append(chunk);
    return {};
  });
  if (!st) return Fail(st.error());
  return out;
}

}  // namespace modpact::support::archive
