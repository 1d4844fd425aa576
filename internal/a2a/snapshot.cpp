/*
 * Builds card snapshots by walking the manifest's agents in order and skipping those with no card.
 * For each, it derives a file name with FileName, refuses a name an earlier agent already holds,
 * and obtains and parses the card. It then checks the card's "name" against the agent, creates the
 * folder and writes the raw bytes. Every failure becomes one error and moves on to the next agent,
 * so a single bad card does not stop the others.
 */
#include "internal/a2a/snapshot.h"


#include <fmt/format.h>
#include <openssl/evp.h>

#include "internal/a2a/card.h"
#include "internal/a2a/detail.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::a2a {

using support::Error;
using support::Errorf;
using support::Fail;

namespace {

// Only ASCII letters, digits, '.', '_' and '-' pass, so each byte of a multi-byte UTF-8 character
// counts as disallowed.
bool allowedInFileName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// One agent's card: its bytes, the card as stored and the card they parse
// to, each decoded once.
struct Obtained {
  std::string Raw;
  DecodedCard Decoded;
  Card Parsed;
};

// A URL goes through Read, and its Decoded and Card are used once Err is empty. Any other location
// needs the reader, and each of read, Decode and Parse returns its own error unchanged.
support::Result<Obtained> obtain(const manifest::Agent& agent, const CardReader& reader) {
  if (IsRemoteLocation(agent.Card)) {
    ReadResult read = Read(agent.Card, "");
    if (read.Err) return Fail(read.Err);
    return Obtained{std::move(read.Raw), std::move(*read.Decoded), std::move(*read.Card)};
  }
  if (!reader) return Fail(Errorf("relative card {} cannot be read", agent.Card));
  auto raw = reader(agent.Card);
  if (!raw) return Fail(raw.error());
  auto decoded = Decode(*raw);
  if (!decoded) return Fail(decoded.error());
  auto card = Parse(*decoded);
  if (!card) return Fail(card.error());
  return Obtained{std::move(*raw), std::move(*decoded), std::move(*card)};
}

}  // namespace

// A run of disallowed bytes collapses to one '_'. For example, "../../etc/passwd" becomes
// ".._.._etc_passwd" and then loses its leading dots to give "_.._etc_passwd.json".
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
  // The substring runs from the first to the last non-dot. For ".hidden.", start is 1 and the last
  // non-dot is 6, so the length is 6 and the result is "hidden". All dots gives an empty name.
  const size_t start = name.find_first_not_of('.');
  name = start == std::string::npos ? "" : name.substr(start, name.find_last_not_of('.') - start + 1);
  if (name.empty()) name = "agent";
  return name + ".json";
}

std::string Digest(std::string_view bytes) {
  std::string out = "sha256:";
  for (unsigned char c : detail::sha256(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

namespace detail {

// Returns the raw digest bytes, not hex; n receives the length EVP_Digest wrote.
std::string sha256(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(sum), n);
}

}  // namespace detail

SnapshotResult Snapshot(const manifest::Manifest& m, std::string_view folder, const CardReader& reader) {
  SnapshotResult out;
  std::map<std::string, std::string> fileOwner;  // snapshot file to the agent recorded in it
  for (const auto& agent : m.Agents) {
    if (agent.Card.empty()) continue;
    const std::string file = FileName(agent.Name);
    // This check comes before obtain, so a refused agent's card is never fetched or read.
    if (auto taken = fileOwner.find(file); taken != fileOwner.end()) {
      out.Errors.push_back(Errorf("{}: card snapshot {} is already used by agent {}", agent.Name, file, taken->second));
      continue;
    }
    auto got = obtain(agent, reader);
    if (!got) {
      out.Errors.push_back(Error::Wrap(agent.Name, got.error()));
      continue;
    }
    const std::string& raw = got->Raw;
    // A missing or non-string "name" compares as "", and the error then quotes "".
    const Card* name = detail::member(got->Parsed, "name");
    const std::string cardName = name != nullptr && name->is_string() ? name->get<std::string>() : "";
    if (cardName != agent.Name) {
      out.Errors.push_back(Errorf("{}: card name is {}", agent.Name, support::text::Quote(cardName)));
      continue;
    }
    // The folder is made only once a card has passed, so a run where every agent fails creates
    // nothing. File-system errors are pushed without the agent's name.
    if (auto made = support::MkdirAll(std::string(folder), 0755); !made) {
      out.Errors.push_back(made.error());
      continue;
    }
    if (auto wrote = support::WriteFile(support::path::Join(folder, file), raw, 0644); !wrote) {
      out.Errors.push_back(wrote.error());
      continue;
    }
    // The file is claimed only after a successful write, so an agent that failed earlier leaves
    // its file name free.
    out.Digests[agent.Name] = Digest(raw);
    out.Cards[agent.Name] = std::move(got->Decoded);
    fileOwner[file] = agent.Name;
  }
  return out;
}

}  // namespace modpact::a2a
