#include "internal/a2a/snapshot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "internal/a2a/card.h"
#include "internal/a2a/detail.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::a2a {

using support::Error;
using support::Errorf;
using support::Fail;
using support::PathError;

namespace {

bool allowedInFileName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Creates a folder and its missing parents; an existing folder is fine, an
// existing file is "not a directory". Stands in for the file layer's own.
support::Status snapshotMkdirAll(const std::string& p, mode_t mode) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", p, ENOTDIR));
  }
  const std::string parent = support::path::Dir(p);
  if (parent != p && parent != "." && parent != "/") {
    if (auto made = snapshotMkdirAll(parent, mode); !made) return made;
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    const int err = errno;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", p, err));
  }
  return {};
}

// Replaces a file's content in place (created with mode 0644). Stands in
// for the file layer's own.
support::Status snapshotWriteFile(const std::string& p, std::string_view data) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(PathError("open", p, errno));
  int werr = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      werr = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  const int cerr = ::close(fd) != 0 ? errno : 0;
  if (werr != 0) return Fail(PathError("write", p, werr));
  if (cerr != 0) return Fail(PathError("close", p, cerr));
  return {};
}

// The bytes of one agent's card, and the card they parse to.
support::Result<std::pair<std::string, Card>> obtain(const manifest::Agent& agent, const CardReader& reader) {
  if (IsRemoteLocation(agent.Card)) {
    ReadResult read = Read(agent.Card, "");
    if (read.Err) return Fail(read.Err);
    return std::pair{std::move(read.Raw), std::move(*read.Card)};
  }
  if (!reader) return Fail(Errorf("relative card {} cannot be read", agent.Card));
  auto raw = reader(agent.Card);
  if (!raw) return Fail(raw.error());
  auto card = Parse(*raw);
  if (!card) return Fail(card.error());
  return std::pair{std::move(*raw), std::move(*card)};
}

}  // namespace

std::string FileName(std::string_view agentName) {
  std::string name;
  bool inRun = false;
  for (char c : agentName) {
    if (allowedInFileName(c)) {
      name += c;
      inRun = false;
    } else if (!inRun) {
      name += '_';
      inRun = true;
    }
  }
  const size_t start = name.find_first_not_of('.');
  name = start == std::string::npos ? "" : name.substr(start, name.find_last_not_of('.') - start + 1);
  if (name.empty()) name = "agent";
  return name + ".json";
}

std::string Digest(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  std::string out = "sha256:";
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

SnapshotResult Snapshot(const manifest::Manifest& m, std::string_view folder, const CardReader& reader) {
  SnapshotResult out;
  std::map<std::string, std::string> fileOwner;  // snapshot file to the agent recorded in it
  for (const auto& agent : m.Agents) {
    if (agent.Card.empty()) continue;
    const std::string file = FileName(agent.Name);
    if (auto taken = fileOwner.find(file); taken != fileOwner.end()) {
      out.Errors.push_back(Errorf("{}: card snapshot {} is already used by agent {}", agent.Name, file, taken->second));
      continue;
    }
    auto got = obtain(agent, reader);
    if (!got) {
      out.Errors.push_back(Error::Wrap(agent.Name, got.error()));
      continue;
    }
    const auto& [raw, card] = *got;
    const Card* name = detail::member(card, "name");
    const std::string cardName = name != nullptr && name->is_string() ? name->get<std::string>() : "";
    if (cardName != agent.Name) {
      out.Errors.push_back(Errorf("{}: card name is {}", agent.Name, support::text::Quote(cardName)));
      continue;
    }
    if (auto made = snapshotMkdirAll(std::string(folder), 0755); !made) {
      out.Errors.push_back(made.error());
      continue;
    }
    if (auto wrote = snapshotWriteFile(support::path::Join(folder, file), raw); !wrote) {
      out.Errors.push_back(wrote.error());
      continue;
    }
    out.Digests[agent.Name] = Digest(raw);
    fileOwner[file] = agent.Name;
  }
  return out;
}

}  // namespace modpact::a2a
