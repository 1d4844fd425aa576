// card: export an agent's A2A card, validate or verify any card, and list
// the card snapshots of a module; with the steps that catalog export shares
// (the published repository and ref, and where the exported bytes go).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/card.h"
#include "internal/a2a/export.h"
#include "internal/a2a/signature.h"
#include "internal/a2a/snapshot.h"
#include "internal/cache/entry.h"
#include "internal/cli/app.h"
#include "internal/cli/card_detail.h"
#include "internal/cli/options.h"
#include "internal/cli/untrusted.h"
#include "internal/gitx/refs.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::cli {

namespace detail {

std::string stripURLUserinfo(std::string_view repository) {
  auto u = support::url::Parse(repository);
  if (!u || !u->User) return std::string(repository);
  u->User.reset();
  return u->String();
}

}  // namespace detail

namespace {

using support::json::Value;

// The number of elements of the member, 0 when it is not a list.
size_t listSize(const Value& object, std::string_view member) {
  // A member that is not an object, such as a string "capabilities", counts as 0 before any
  // lookup, so callers can pass any card field without checking its type.
  if (!object.is_object()) return 0;
  auto it = object.find(std::string(member));
  // A missing member, or one that is present but not an array (for example "skills": {}), also
  // counts as 0.
  return it != object.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

// The first word picks the sub-command, and the words after it are handed on unchanged. No word at
// all, or an unknown word, is a usage error with exit 2, before any file is read.
int App::card(const std::vector<std::string>& args) {
  if (args.empty()) {
    support::Print(*Err, "card: expected export, validate, verify, or show\n");
    return 2;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& word = args.front();
  if (word == "export") return cardExport(rest);
  if (word == "validate") return cardValidate(rest);
  if (word == "verify") return cardVerify(rest);
  if (word == "show") return cardShow(rest);
  support::Print(*Err, "card: unknown command {}\n", word);
  return 2;
}

// Exit codes: 2 for anything but exactly one word, 1 when Read yields no card, and 0 otherwise. On
// success the location goes to Out and the verdict to Err, so scripts can read Out alone.
int App::cardValidate(const std::vector<std::string>& args) {
  // The one word is the location whatever it looks like, "-x" included.
  if (args.size() != 1) {
    support::Print(*Err, "card validate: expected one file or URL\n");
    return 2;
  }
  // Read resolves a non-remote location against the root, not against the working folder.
  const a2a::ReadResult read = a2a::Read(args.front(), root());
  if (!read.Card) {
    support::Print(*Err, "card invalid: {}\n", read.Err);
    return 1;
  }
  support::Print(*Out, "{}: valid\n", args.front());
  support::Print(*Err, "card valid\n");
  return 0;
}

// Both options may repeat; each gives every value it was given, in order.
constexpr Option kCardVerify[] = {
    {.name = "--jwks", .kind = OptionKind::List},
    {.name = "--key", .kind = OptionKind::List},
};
constexpr OptionTable kCardVerifyOptions{.command = "card verify",
                                     .options = kCardVerify,
                                     .positionals = Positionals::One,
                                     .tooMany = "expected one file or URL"};

// Exit codes: 2 for bad words or a location that resolves to nothing, 1 for a card that cannot be
// read as a card or whose signatures fail, and 0 when a signature verifies.
int App::cardVerify(const std::vector<std::string>& args) {
  auto parsed = Read<kCardVerifyOptions>(args, *Err);
  if (!parsed) return 2;
  std::vector<std::string> jwks = parsed->Values<"--jwks">();
  std::vector<std::string> keys = parsed->Values<"--key">();
  std::optional<std::string> location;
  // With at most one positional allowed by the table, location stays empty only when no word was
  // given.
  if (!parsed->Args().empty()) location = parsed->Args().front();
  if (!location) {
    support::Print(*Err, "card verify: expected one file or URL\n");
    return 2;
  }

  const a2a::ReadResult read = a2a::Read(*location, root());
  if (!read.Card) {
    // A location error means nothing was found at all. It is reported as a usage problem (2)
    // rather than as an invalid signature (1).
    if (read.Err.As<a2a::LocationError>()) {
      support::Print(*Err, "card verify: nothing resolved: {}\n", read.Err);
      return 2;
    }
    support::Print(*Err, "card signature invalid: {}\n", read.Err);
    return 1;
  }

  a2a::VerifyOptions opts;
  opts.Ctx = context();
  opts.Root = root();
  // Verification is allowed to go online, for example to fetch the JWKS sets named by --jwks.
  opts.Offline = false;
  // Only a remote location becomes the card URL; for a local file CardURL stays unset.
  if (a2a::IsRemoteLocation(*location)) opts.CardURL = *location;
  opts.JWKS = std::move(jwks);
  opts.Keys = std::move(keys);
  // The card decoded by Read, as stored: the bytes are not decoded again.
  auto result = a2a::VerifySignatures(*read.Decoded, opts);
  if (!result) {
    support::Print(*Err, "card signature invalid: {}\n", result.error());
    return 1;
  }
  // The key id is the signer's text, from a card that may come from anywhere.
  support::Print(*Out, "{}: verified {} signature with key {} ({})\n", *location, result->Alg,
                 render::sanitize(result->KeyID, 300), result->Thumbprint);
  support::Print(*Err, "card signature verified\n");
  return 0;
}

// --out takes one value; when it is given without one, the option reader reports the missing text.
constexpr Option kCardExport[] = {{.name = "--out", .kind = OptionKind::Value, .missing = "--out needs a file"}};
constexpr OptionTable kCardExportOptions{
    .command = "card export", .options = kCardExport, .positionals = Positionals::Last};

// Loading the manifest, an unknown agent or a failed Export gives exit 2; a snapshot that will not
// parse, or a failed write, gives exit 1.
int App::cardExport(const std::vector<std::string>& args) {
  auto opts = Read<kCardExportOptions>(args, *Err);
  if (!opts) return 2;
  std::string out = opts->Value<"--out">().value_or("");
  // The last positional word is the agent name; with none, the name is empty and the command stops
  // with 2.
  std::string name = opts->Args().empty() ? std::string() : opts->Args().back();
  if (name.empty()) {
    support::Print(*Err, "card export: agent name is required\n");
    return 2;
  }

  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "card export: {}\n", m.error());
    return 2;
  }
  // Names are compared exactly, and the first agent with that name is taken.
  auto agent = std::find_if(m->Agents.begin(), m->Agents.end(),
                            [&](const manifest::Agent& a) { return a.Name == name; });
  if (agent == m->Agents.end()) {
    support::Print(*Err, "card export: unknown agent {}\n", name);
    return 2;
  }

  // The module's own snapshot of the card comes first; the card the agent
  // names is read only when there is none.
  std::optional<a2a::Card> card;
  // An agent with no card location leaves card empty, and Export builds the card from the manifest
  // alone.
  if (!agent->Card.empty()) {
    // The snapshot lives at ROOT/.modpact/cache/MODULE-ID/cards/ followed by the agent's file name
    // from a2a::FileName.
    const std::string snapshot =
        support::path::Join(dir, ".modpact", "cache", m->Module.ID, "cards", a2a::FileName(agent->Name));
    // Only when the snapshot cannot be read is the agent's own card location read instead.
    if (auto raw = support::ReadFileLimited(snapshot, a2a::MaxCardBytes)) {
      auto parsed = a2a::Parse(*raw);
      // A snapshot that exists but does not parse is an error, not a reason to fall back, so a
      // damaged snapshot is never silently passed over.
      if (!parsed) {
        support::Print(*Err, "card export: snapshot: {}\n", parsed.error());
        return 1;
      }
      card = std::move(*parsed);
    } else {
      a2a::ReadResult read = a2a::Read(agent->Card, dir);
      if (!read.Card) {
        support::Print(*Err, "card export: no valid snapshot: {}\n", read.Err);
        return 2;
      }
      card = std::move(read.Card);
    }
  }

  // The repository is worked out once; exportRef uses it again to ask the remote for its HEAD.
  const std::string repository = exportRepository(*m);
  auto exported = a2a::Export(card, a2a::ExportInput{.ModuleID = m->Module.ID,
                                                     .Repository = repository,
                                                     .Ref = exportRef(*m, repository),
                                                     .Agent = *agent,
                                                     .ModuleDescription = m->Module.Description});
  if (!exported) {
    support::Print(*Err, "card export: {}\n", exported.error());
    return 2;
  }
  if (auto st = writeExport(out, a2a::Marshal(*exported)); !st) {
    support::Print(*Err, "card export: {}\n", st.error());
    return 1;
  }
  // The status line goes to Err, so Out holds only the card bytes when --out is absent.
  support::Print(*Err, "exported A2A v1.0 card for {}\n", name);
  return 0;
}

constexpr Option kCardShow[] = {{.name = "--json"}};
constexpr OptionTable kCardShowOptions{.command = "card show", .options = kCardShow};

// Takes up to two words, [ID] [AGENT]. ID defaults to the module's own id. AGENT filters by the
// card's "name" field, not by the file name.
int App::cardShow(const std::vector<std::string>& args) {
  auto opts = Read<kCardShowOptions>(args, *Err);
  if (!opts) return 2;
  const bool json = opts->Flag<"--json">();
  const std::vector<std::string>& positional = opts->Args();
  if (positional.size() > 2) {
    support::Print(*Err, "card show: expected [ID] [AGENT]\n");
    return 2;
  }
  const std::string dir = root();
  auto m = manifest::Load(support::path::Join(dir, "pactmodule.yml"));
  if (!m) {
    support::Print(*Err, "card show: {}\n", m.error());
    return 2;
  }
  const std::string id = positional.empty() ? m->Module.ID : positional[0];
  const std::optional<std::string> agent =
      positional.size() == 2 ? std::optional<std::string>(positional[1]) : std::nullopt;
  // The id becomes a path below the cache: one that is no dependency id
  // ("../../x") could lead anywhere.
  if (auto st = cache::CheckID(id); !st) {
    support::Print(*Err, "card show: {}\n", st.error());
    return 2;
  }

  // The snapshot folder for the id has the same layout that card export reads from.
  const std::string folder = support::path::Join(dir, ".modpact", "cache", id, "cards");
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // An error while walking the folder ends the loop. Subfolders and files not ending in ".json"
  // are skipped.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    std::string file = it->path().filename().string();
    if (file.ends_with(".json")) names.push_back(std::move(file));
  }
  // A missing or unreadable folder ends with 2. An empty folder does not set ec; it ends at the
  // shown == 0 check instead.
  if (ec) {
    support::Print(*Err, "card show: no card snapshots for {}\n", id);
    return 2;
  }
  // Sorting the names makes the output order the byte order of file names, whatever order the
  // directory lists them in.
  std::sort(names.begin(), names.end());

  // Snapshots hold other repositories' cards: their texts are cleaned before
  // they reach the terminal, and the machine output is wrapped as foreign.
  const std::string origin = json ? originText(dir, id) : "";
  int shown = 0;
  for (const std::string& file : names) {
    auto raw = support::ReadFileLimited(support::path::Join(folder, file), a2a::MaxCardBytes);
    // Files that cannot be read, or that do not parse as cards, are skipped without a message and
    // are not counted.
    if (!raw) continue;
    auto card = a2a::Parse(*raw);
    if (!card) continue;
    const auto cardName = card->find("name");
    // A missing or non-string name counts as empty, so such a card never matches a given AGENT.
    const std::string name = cardName != card->end() && cardName->is_string() ? cardName->get<std::string>() : "";
    if (agent && name != *agent) continue;
    if (json) {
      *Out << support::json::Encode(
          dependencyMachineObject(*card, origin, {"/description", "/skills", "/supportedInterfaces"}));
    } else {
      const auto version = card->find("version");
      const std::string versionText = version != card->end() && version->is_string() ? version->get<std::string>() : "";
      const auto capabilities = card->find("capabilities");
      // Extensions are counted inside "capabilities"; listSize gives 0 when capabilities is not an
      // object.
      const size_t extensions = capabilities != card->end() ? listSize(*capabilities, "extensions") : 0;
      support::Print(*Out, "{} version {}: {} interface(s), {} skill(s), {} extension(s)\n", render::sanitize(name, 300),
                     render::sanitize(versionText, 300), listSize(*card, "supportedInterfaces"),
                     listSize(*card, "skills"), extensions);
    }
    ++shown;
  }
  // This gives 2 both when every file was skipped and when the AGENT filter matched none.
  if (shown == 0) {
    support::Print(*Err, "card show: no matching snapshots\n");
    return 2;
  }
  support::Print(*Err, "showed {} card(s)\n", shown);
  return 0;
}

// The manifest's repository wins. Otherwise the root's remote.origin.url is used, trimmed of white
// space. When git fails, the result is empty. User information is stripped last, so both sources
// lose it.
std::string App::exportRepository(const manifest::Manifest& m) const {
  std::string repository = m.Module.Repository;
  if (repository.empty()) {
    auto remote = runner()->Run(context(), root(), std::nullopt, {"config", "--get", "remote.origin.url"});
    if (remote) repository = std::string(support::text::TrimSpace(*remote));
  }
  return detail::stripURLUserinfo(repository);
}

std::string App::exportRef(const manifest::Manifest& m, const std::string& repository) const {
  // A release channel is returned even when the repository is empty; git is not asked.
  if (m.Module.Release && !m.Module.Release->Channel.empty()) return m.Module.Release->Channel;
  if (repository.empty()) return "";
  // Any failure to resolve the remote's HEAD gives an empty ref instead of an error, so the export
  // still goes ahead.
  auto resolved = gitx::ResolveDetailed(context(), *runner(), repository, "HEAD");
  if (!resolved) return "";
  std::string ref = resolved->Ref;
  // "refs/heads/main" becomes "main"; a ref not under refs/heads/ is returned unchanged.
  if (ref.starts_with("refs/heads/")) ref.erase(0, std::string_view("refs/heads/").size());
  return ref;
}

// An empty out writes the bytes to Out and always succeeds. An absolute path is used as it is, and
// any other path is joined below the root, so "card.json" lands at ROOT/card.json.
support::Status App::writeExport(const std::string& out, std::string_view bytes) const {
  if (out.empty()) {
    *Out << bytes;
    return {};
  }
  const std::string path = support::path::IsAbs(out) ? out : support::path::Join(root(), out);
  return support::WriteFileAtomic(path, bytes, 0644);
}

}  // namespace modpact::cli
