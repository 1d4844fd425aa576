/*
 * Delivers to contacts that a manifest declares as "http" or "exec". Placeholders are filled from
 * the request's intent, module, origin and, for bodies and stdin, its message. A human-runnable
 * instruction (a curl line or an argv line) is always built first. The request is sent or the
 * program run only when the call is not a dry run and the consent lists the URL's origin or the
 * command's first word; otherwise the instruction record is returned. An excerpt of the reply or
 * of the program's output becomes the record's id. Client, LookPath and Run replace the defaults
 * when they are set.
 */
#include "internal/contact/declared/declared.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/template/template.h"
#include "internal/remotehttp/remotehttp.h"
#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::declared {

using support::Error;
using support::Fail;
namespace text = support::text;

namespace {

// The cap on how much of an HTTP reply is read; with cutBody the rest is cut off rather than
// failing.
constexpr int64_t kReplyBytes = 4096;

// A static empty list, so that `allowed` can bind to a reference that stays valid when Consent is
// null; it allows nothing.
const std::vector<std::string>& noEntries() {
  static const std::vector<std::string> none;
  return none;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The message is left out here; only the callers that need it add it.
std::map<std::string, std::string> values(const contact::Request& req) {
  return {{"intent", req.Intent}, {"module", req.Module}, {"origin", req.Origin}};
}

// The inside of a JSON string: the writer's escapes without the quotes.
std::string jsonInside(std::string_view s) {
  // Marshal turns a string into a quoted literal, and dropping its first and last characters
  // leaves the escaped inside: a"b becomes "a\"b", then a\"b.
  const std::string quoted = support::json::Marshal(support::json::Value(std::string(s)));
  return quoted.substr(1, quoted.size() - 2);
}

contact::Record instructionRecord(const contact::Request& req, std::string kind, std::string id,
                                  std::string instruction) {
  contact::Record r;
  r.Agent = req.Agent;
  r.Kind = std::move(kind);
  r.ID = std::move(id);
  r.State = "instruction";
  r.Driver = "instruction";
  r.Instruction = std::move(instruction);
  return r;
}

}  // namespace

namespace detail {

// URL query values and argv words pass false, so the message is offered as a placeholder only in
// bodies and stdin.
support::Result<std::string> expandPlain(std::string_view t, const contact::Request& req, bool withMessage) {
  auto v = values(req);
  if (withMessage) v["message"] = req.Message;
  return tmpl::Expand(t, v);
}

// Every value, not just the message, is JSON-escaped before substitution, so a quote or line feed
// lands as \" or \n inside the template's string literal.
support::Result<std::string> expandJSON(std::string_view t, const contact::Request& req) {
  auto v = values(req);
  v["message"] = req.Message;
  for (auto& [_, value] : v) value = jsonInside(value);
  return tmpl::Expand(t, v);
}

// Only query values are expanded; the scheme, host and path stay as written. The query is then
// re-encoded from the parsed values.
support::Result<std::string> expandURL(std::string_view raw, const contact::Request& req) {
  auto u = support::url::Parse(raw);
  if (!u) return Fail(u.error());
  support::url::Values query = u->Query();
  for (auto& [_, list] : query) {
    for (std::string& value : list) {
      auto expanded = expandPlain(value, req, false);
      if (!expanded) return Fail(expanded.error());
      value = std::move(*expanded);
    }
  }
  u->RawQuery = support::url::Encode(query);
  return u->String();
}

// Any content type containing "json" in any case, for example application/ld+json, gets the
// JSON-escaping expansion; every other type gets plain expansion with the message.
support::Result<std::string> expandBody(std::string_view body, std::string_view contentType,
                                        const contact::Request& req) {
  if (text::LowerASCII(contentType).find("json") != std::string::npos) return expandJSON(body, req);
  return expandPlain(body, req, true);
}

// A declared content type replaces any header of that name, whatever its case. When no content
// type is declared, the headers are kept exactly as given.
std::map<std::string, std::string> finalHeaders(const std::map<std::string, std::string>& headers,
                                                std::string_view contentType) {
  std::map<std::string, std::string> out = headers;
  if (!contentType.empty()) {
    std::erase_if(out, [](const auto& h) { return text::EqualFoldASCII(h.first, "Content-Type"); });
    out["Content-Type"] = std::string(contentType);
  }
  return out;
}

// The method, the URL, each "name: value" header and the body are shell-quoted separately; an
// empty body adds no --data-binary.
std::string curlInstruction(std::string_view method, std::string_view url,
                            const std::map<std::string, std::string>& headers, std::string_view body) {
  std::string s = "curl -X " + text::ShellQuote(method) + " " + text::ShellQuote(url);
  for (const auto& [name, value] : headers) s += " -H " + text::ShellQuote(name + ": " + value);
  if (!body.empty()) s += " --data-binary " + text::ShellQuote(body);
  return s;
}

std::string argvInstruction(const std::vector<std::string>& words, std::string_view stdinData) {
  std::string s = "argv";
  for (const std::string& w : words) s += " " + text::Quote(w);
  if (!stdinData.empty()) s += " with stdin " + text::Quote(stdinData);
  return s;
}

// Each letter right after a '-' or at the start is upper-cased and every other letter lower-cased:
// "content-TYPE" becomes "Content-Type".
std::string canonicalHeaderName(std::string_view name) {
  // A name that is not a plain token is left as written; the client refuses it.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (!plain) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// A URL that fails to parse yields an empty string.
std::string originOf(std::string_view url) {
  auto u = support::url::Parse(url);
  if (!u) return "";
  return u->Scheme + "://" + u->Host;
}

// On failure the error text joins the run's error with an excerpt of stderr and keeps the run
// error as its cause; on success only stdout is returned.
support::Result<std::string> runCommand(const support::Context& ctx, const std::string& path,
                                        const std::vector<std::string>& args, const std::string& stdinData) {
  support::proc::Command cmd;
  cmd.program = path;
  cmd.args = args;
  cmd.stdinData = stdinData;
  support::proc::RunResult run = support::proc::RunCapture(ctx, cmd);
  if (run.error) {
    return Fail(Error::WithCause(fmt::format("{}: {}", run.error, text::Excerpt(run.output.err)), run.error));
  }
  return std::move(run.output.out);
}

}  // namespace detail

support::Result<contact::Record> Driver::Deliver(const support::Context& ctx, const contact::Request& req) {
  if (ContactKind == "exec") return deliverExec(ctx, req);
  if (ContactKind == "http") return deliverHTTP(ctx, req);
  return Fail(fmt::format("declared invocation: unsupported contact kind {}", ContactKind));
}

// The URL and body are expanded before the consent check, so a dry run or an unconsented request
// fails on a bad template just as a real send would.
support::Result<contact::Record> Driver::deliverHTTP(const support::Context& ctx, const contact::Request& req) {
  const manifest::Contact& c = req.Contact;
  auto url = detail::expandURL(c.URL, req);
  if (!url) return Fail(Error::Wrap("http contact: URL", url.error()));
  auto body = detail::expandBody(c.Body, c.ContentType, req);
  if (!body) return Fail(Error::Wrap("http contact: body", body.error()));

  std::string method(text::TrimSpace(c.Method));
  // The method is trimmed and upper-cased in ASCII: " post " becomes "POST". An empty method
  // becomes POST.
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char ch) { return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch); });
  if (method.empty()) method = "POST";
  const auto headers = detail::finalHeaders(c.Headers, c.ContentType);
  // The instruction is built before the consent check, so an instruction record shows exactly the
  // method, URL, headers and body that would be sent.
  std::string instruction = detail::curlInstruction(method, *url, headers, *body);

  // Without Consent nothing is allowed, so every call ends in an instruction record.
  const auto& allowed = Consent ? Consent->AllowHTTP : noEntries();
  if (req.DryRun || !contains(allowed, detail::originOf(*url))) {
    return instructionRecord(req, "http", *url, std::move(instruction));
  }

  support::http::Request hr;
  hr.method = method;
  hr.url = *url;
  hr.body = *body;
  // Header names are canonicalised only for the real request; the curl instruction keeps them as
  // written.
  for (const auto& [name, value] : headers) hr.headers.emplace_back(detail::canonicalHeaderName(name), value);
  // The consent covers one origin: a redirect elsewhere is not followed.
  hr.sameOriginRedirects = true;
  hr.maxBodyBytes = kReplyBytes;
  hr.cutBody = true;
  std::shared_ptr<support::http::Client> client = Client ? Client : support::http::EnvironmentClient();
  auto resp = client->Do(ctx, hr);
  if (!resp) return Fail(Error::Wrap("http contact", resp.error()));
  // Any status outside 200–299 is an error described by ErrorResponse.
  if (resp->status < 200 || resp->status > 299) {
    return Fail(fmt::format("http contact: {}", remotehttp::ErrorResponse(*resp)));
  }

  contact::Record r;
  r.Agent = req.Agent;
  r.Kind = "http";
  // When the reply body's excerpt is empty, the status text becomes the id instead.
  r.ID = text::Excerpt(resp->body);
  if (r.ID.empty()) r.ID = resp->statusText;
  r.State = "sent";
  r.Driver = "http";
  return r;
}

support::Result<contact::Record> Driver::deliverExec(const support::Context& ctx, const contact::Request& req) {
  // This refusal comes before any expansion, so MCP callers get no instruction record for exec
  // contacts.
  if (MCP) return Fail("exec contact: refused through MCP; run modpact contact from an approved CLI session");
  const manifest::Contact& c = req.Contact;
  std::vector<std::string> words;
  // Command words come first, then Args, and each is expanded without the message.
  for (const std::vector<std::string>* list : {&c.Command, &c.Args}) {
    for (const std::string& w : *list) {
      auto expanded = detail::expandPlain(w, req, false);
      if (!expanded) return Fail(Error::Wrap("exec contact: argv", expanded.error()));
      words.push_back(std::move(*expanded));
    }
  }
  // When the contact declares no stdin, the template defaults to "{message}", so the program
  // receives the message on stdin.
  auto input = detail::expandPlain(c.Stdin.empty() ? "{message}" : c.Stdin, req, true);
  if (!input) return Fail(Error::Wrap("exec contact: stdin", input.error()));
  std::string instruction = detail::argvInstruction(words, *input);

  // This check comes after the instruction is built, but an empty command returns an error rather
  // than an instruction record.
  if (words.empty()) return Fail("exec contact: command is empty");
  const auto& allowed = Consent ? Consent->AllowExec : noEntries();
  // Consent is matched against the first word exactly as written, before any PATH lookup.
  if (req.DryRun || !contains(allowed, words.front())) {
    return instructionRecord(req, "exec", words.front(), std::move(instruction));
  }

  auto path = LookPath ? LookPath(words.front()) : support::proc::LookPath(words.front());
  if (!path) return Fail(fmt::format("exec contact: {} is allowed but not found on PATH", words.front()));
  // The program path comes from the lookup, and the remaining words become its arguments.
  const std::vector<std::string> args(words.begin() + 1, words.end());
  auto out = Run ? Run(ctx, *path, args, *input) : detail::runCommand(ctx, *path, args, *input);
  if (!out) return Fail(Error::Wrap("exec contact", out.error()));

  contact::Record r;
  r.Agent = req.Agent;
  r.Kind = "exec";
  r.ID = text::Excerpt(*out);
  // When the output's excerpt is empty, the command word becomes the id instead.
  if (r.ID.empty()) r.ID = words.front();
  r.State = "sent";
  // The driver names the command as written, for example "exec:/usr/bin/notify+x".
  r.Driver = "exec:" + words.front();
  return r;
}

}  // namespace modpact::declared
