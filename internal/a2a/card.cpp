/*
 * Obtains, decodes, rewrites and validates A2A cards. Read takes the bytes from fetch for an
 * http(s) location, or from a size-limited file read otherwise. It hands them to Decode, which
 * goes through detail::decodeCard, and then to Parse on the decoded card, which copies it,
 * rewrites the legacy layout and validates it. Every decode increments each DecodeCounter alive on
 * the current thread, found through a thread_local chain. member and textMember return null or
 * empty for a missing or mistyped member, so callers test presence and kind in one step.
 */
#include "internal/a2a/card.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/a2a/detail.h"
#include "internal/remotehttp/remotehttp.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"
#include "internal/version/version.h"

namespace modpact::a2a {

using support::Error;
using support::Errorf;
using support::Fail;
namespace json = support::json;

namespace {

bool isString(const Card* v) { return v != nullptr && v->is_string(); }
// Assumes a string value; every caller first checks isString or nonEmptyString.
const std::string& str(const Card* v) { return v->get_ref<const std::string&>(); }
bool nonEmptyString(const Card* v) { return isString(v) && !str(v).empty(); }
// Blank means empty after trimming white space, so "  " fails for name, description and version.
// The interface and skill fields only need to be non-empty.
bool nonBlankString(const Card* v) { return isString(v) && !support::text::TrimSpace(str(v)).empty(); }
bool isArray(const Card* v) { return v != nullptr && v->is_array(); }

// Only a–z change and all other bytes stay as they are, so a legacy transport of jsonrpc becomes
// JSONRPC.
std::string upperASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

const char* kindName(const Card& v) {
  // Asked first, so a number held as a literal is reported as number and not by the type it is
  // stored as.
  if (json::IsNumber(v)) return "number";
  return v.type_name();
}

// Fetches a remote card's bytes.
support::Result<std::string> fetch(std::string_view location) {
  // Checked before any request, so a clear-text address to another host is never contacted.
  if (detail::clearTextElsewhere(location)) return Fail("card URL must use HTTPS except on loopback");
  support::http::Request req;
  req.url = std::string(location);
  req.timeout = CardRequestTimeout;
  req.maxBodyBytes = MaxCardBytes;
  // With cutBody, a longer body is cut at maxBodyBytes without an error.
  req.cutBody = true;
  auto resp = CardClient()->Do(support::Context(), req);
  if (!resp) return Fail(resp.error());
  // The final URL after redirects is checked as well, so an https location that redirects to plain
  // http on another host is refused.
  if (detail::clearTextElsewhere(resp->effectiveURL)) {
    return Fail(Errorf("redirected to {}: card URL must use HTTPS except on loopback", resp->effectiveURL));
  }
  // Any other status, other 2xx codes included, fails with an error built from the response.
  if (resp->status != 200) return Fail(remotehttp::ErrorResponse(*resp));
  return std::move(resp->body);
}

}  // namespace

// The payload carries both the location and the cause, so a caller can tell an unobtainable card
// from an invalid one.
Error NewLocationError(std::string_view location, const Error& cause) {
  return Error::WrapWithPayload(location, cause, LocationError(std::string(location), cause));
}

bool IsRemoteLocation(std::string_view location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

bool IsLoopbackHost(std::string_view hostname) {
  return hostname == "localhost" || hostname == "127.0.0.1" || hostname == "::1";
}

// A new client is built on every call.
std::shared_ptr<support::http::Client> CardClient() {
  return support::http::EnvironmentClient({.userAgent = version::UserAgent()});
}

ReadResult Read(std::string_view location, std::string_view base) {
  ReadResult out;
  // A relative file path is joined below base and one starting with / is used as is. Files are
  // also capped at MaxCardBytes.
  support::Result<std::string> raw = IsRemoteLocation(location)
                                         ? fetch(location)
                                         : support::ReadFileLimited(location.starts_with("/")
                                                                        ? std::string(location)
                                                                        : support::path::Join(base, location),
                                                                    MaxCardBytes);
  if (!raw) {
    out.Err = NewLocationError(location, raw.error());
    return out;
  }
  // Raw is stored before decoding, so the bytes are there when Decode or Parse fails.
  out.Raw = std::move(*raw);
  auto decoded = Decode(out.Raw);
  if (!decoded) {
    out.Err = decoded.error();
    return out;
  }
  auto card = Parse(*decoded);
  // Decoded is stored before Parse's result is checked, so the stored form is present whenever the
  // bytes decoded, even when validation fails.
  out.Decoded = std::move(*decoded);
  if (!card) {
    out.Err = card.error();
    return out;
  }
  out.Card = std::move(*card);
  return out;
}

support::Result<DecodedCard> Decode(std::string_view raw) {
  auto card = detail::decodeCard(raw);
  if (!card) return Fail(card.error());
  return DecodedCard{std::move(*card)};
}

support::Result<Card> Parse(std::string_view raw) {
  auto decoded = Decode(raw);
  if (!decoded) return Fail(decoded.error());
  // Decodes once, then reuses the DecodedCard overload.
  return Parse(*decoded);
}

support::Result<Card> Parse(const DecodedCard& decoded) {
  // Works on a copy, so the rewrite never alters the stored card the caller keeps.
  Card card = decoded.Stored;
  detail::normalizeLegacy(card);
  if (auto st = Validate(card); !st) return Fail(st.error());
  return card;
}

namespace {
// Head of a per-thread chain of live counters. Each constructor pushes itself and each destructor
// restores the one it replaced, so counters must end in reverse order of creation, as scoped
// locals do.
thread_local DecodeCounter* activeCounter = nullptr;
}  // namespace

DecodeCounter::DecodeCounter() : outer_(activeCounter) { activeCounter = this; }
DecodeCounter::~DecodeCounter() { activeCounter = outer_; }

void DecodeCounter::Decoded() {
  // Walks the whole chain: with an outer and an inner counter alive, one decode gives each a count
  // of 1.
  for (DecodeCounter* c = activeCounter; c != nullptr; c = c->outer_) ++c->count_;
}

support::Status Validate(const Card& card) {
  std::vector<Error> problems;
  auto add = [&](std::string text) { problems.emplace_back(std::move(text)); };
  using detail::member;

  // Problems are gathered instead of returning at the first, so the error lists every fault in
  // checking order.
  for (const char* key : {"name", "description", "version"}) {
    if (!nonBlankString(member(card, key))) add(fmt::format("{}: required non-empty string", key));
  }

  const Card* interfaces = member(card, "supportedInterfaces");
  if (!isArray(interfaces) || interfaces->empty()) {
    add("supportedInterfaces: at least one interface is required");
  } else {
    for (size_t i = 0; i < interfaces->size(); ++i) {
      const Card& iface = (*interfaces)[i];
      const std::string at = fmt::format("supportedInterfaces[{}]", i);
      if (!iface.is_object()) {
        add(fmt::format("{}: must be an object", at));
        continue;
      }
      for (const char* key : {"url", "protocolBinding", "protocolVersion"}) {
        if (!nonEmptyString(member(iface, key))) add(fmt::format("{}.{}: required", at, key));
      }
      // The URL is parsed only when present and non-empty, so a missing url gives one "required"
      // line and not also "invalid URL". A parse with no scheme counts as invalid.
      if (const Card* u = member(iface, "url"); nonEmptyString(u)) {
        auto parsed = support::url::Parse(str(u));
        if (!parsed || parsed->Scheme.empty()) add(fmt::format("{}.url: invalid URL", at));
      }
    }
  }

  if (const Card* caps = member(card, "capabilities"); caps == nullptr || !caps->is_object()) {
    add("capabilities: required object");
  }

  for (const char* key : {"defaultInputModes", "defaultOutputModes", "skills"}) {
    const Card* list = member(card, key);
    if (!isArray(list)) {
      add(fmt::format("{}: required array", key));
      continue;
    }
    // The mode lists must be non-empty. skills may be empty, but each entry is checked.
    if (std::string_view(key) != "skills") {
      if (list->empty()) add(fmt::format("{}: must not be empty", key));
      continue;
    }
    for (size_t j = 0; j < list->size(); ++j) {
      const Card& skill = (*list)[j];
      if (!skill.is_object()) {
        add(fmt::format("skills[{}]: must be an object", j));
        continue;
      }
      for (const char* field : {"id", "name", "description"}) {
        if (!nonEmptyString(member(skill, field))) add(fmt::format("skills[{}].{}: required", j, field));
      }
      // tags may be empty but must be a list.
      if (!isArray(member(skill, "tags"))) add(fmt::format("skills[{}].tags: required array", j));
    }
  }

  if (problems.empty()) return {};
  return Fail(Error::Join(std::move(problems)));
}

namespace detail {

bool clearTextElsewhere(std::string_view address) {
  if (!address.starts_with("http://")) return false;
  auto u = support::url::Parse(address);
  return u && !IsLoopbackHost(u->Hostname());
}

// Null for a non-object or a missing key, so callers test presence and kind together.
const Card* member(const Card& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing or non-string member reads the same as an empty one.
std::string textMember(const Card& object, std::string_view key) {
  const Card* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

support::Result<Card> decodeCard(std::string_view raw) {
  // Counted before parsing, so failed decodes count too.
  DecodeCounter::Decoded();
  auto first = json::ParseFirst(raw, {.numberLiterals = true});
  if (!first) return Fail(first.error());
  Card card = std::move(first->value);
  // The literal null becomes an empty object, which then fails Validate on every required member.
  if (card.is_null()) {
    card = Card::object();
  } else if (!card.is_object()) {
    return Fail(fmt::format("card is a JSON {}, not an object", kindName(card)));
  }
  // Checked after the kind, so a non-object followed by more text reports its kind.
  if (first->more) return Fail("card contains trailing JSON");
  return card;
}

void normalizeLegacy(Card& card) {
  // Only a card without supportedInterfaces is rewritten. A legacy card without a url string is
  // left unchanged for Validate to report.
  if (!card.is_object() || card.contains("supportedInterfaces")) return;
  const Card* u = member(card, "url");
  const std::string url = isString(u) ? str(u) : "";
  if (url.empty()) return;

  const Card* transport = member(card, "preferredTransport");
  const Card* version = member(card, "protocolVersion");
  Card first = Card::object();
  first["url"] = url;
  // preferredTransport "grpc" gives protocolBinding GRPC. Without a transport the binding is
  // JSONRPC, and without a version it is 0.3.
  first["protocolBinding"] = nonEmptyString(transport) ? upperASCII(str(transport)) : "JSONRPC";
  first["protocolVersion"] = nonEmptyString(version) ? str(version) : "0.3";

  Card list = Card::array({std::move(first)});
  if (const Card* more = member(card, "additionalInterfaces"); isArray(more)) {
    // additionalInterfaces follow the one built from url, copied unchanged. Validate checks each
    // one.
    for (const Card& iface : *more) list.push_back(iface);
  }
  // All four legacy members are removed, additionalInterfaces included even when it was not a
  // list.
  for (const char* key : {"url", "preferredTransport", "protocolVersion", "additionalInterfaces"}) card.erase(key);
  card["supportedInterfaces"] = std::move(list);
}

}  // namespace detail

}  // namespace modpact::a2a
