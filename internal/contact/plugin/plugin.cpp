/*
 * Runs a consumer's contact plug-in as a child process. Deliver builds a one-line JSON request and
 * runs the executable with it on standard input under a time-out. It forwards the plug-in's
 * standard error, then maps deadlines, the exit status and the first JSON value on standard output
 * to a record or an error, in that order. Find resolves the program for a kind, and Name gives the
 * label used in every message and in the record's driver field.
 */
#include "internal/contact/plugin/plugin.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/manifest/records.h"
#include "internal/support/json/json.h"
#include "internal/support/print.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/control.h"
#include "internal/support/text/text.h"

namespace modpact::plugin {
namespace {

using support::Error;
using support::Fail;
using support::json::Value;

// Used when Driver::Timeout is zero or negative.
constexpr support::Duration kDefaultTimeout = std::chrono::seconds(60);

// The request written to the plug-in: members in a fixed order, every one
// always present.
support::Result<std::string> requestEnvelope(std::string_view kind, const contact::Request& req) {
  // A contact that cannot be marshalled fails the request before any process starts.
  auto contactJSON = manifest::MarshalJSON(req.Contact);
  if (!contactJSON) return Fail(contactJSON.error());
  Value env = Value::object();
  env["protocol"] = 1;
  env["kind"] = std::string(kind);
  env["intent"] = req.Intent;
  env["module"] = req.Module;
  env["origin"] = req.Origin;
  env["contact"] = std::move(*contactJSON);
  env["message"] = req.Message;
  env["dry-run"] = req.DryRun;
  // Members come out in the order set above, as the test's expected request shows. The trailing
  // line feed ends the single line of the request.
  return support::json::Marshal(env) + "\n";
}

// The reply: "state" is required, "id", "url" and "note" optional, other
// members ignored.
struct Reply {
  std::string id, state, url, note;
};

// A null member counts as absent, and any other non-string member fails and names its key. A
// missing state stays "", which Deliver then refuses as an invalid state.
support::Result<Reply> decodeReply(const Value& v) {
  if (!v.is_object()) return Fail("reply is not a JSON object");
  Reply r;
  const std::pair<const char*, std::string*> members[] = {
      {"id", &r.id}, {"state", &r.state}, {"url", &r.url}, {"note", &r.note}};
  for (const auto& [key, target] : members) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return Fail(fmt::format("member \"{}\" is not a string", key));
    *target = it->get<std::string>();
  }
  return r;
}

// ExitStatus gives the plug-in's own code, a signal or a cancellation gives -1, and any other run
// error gives 1. A file that cannot be run therefore reports exit 1, though no plug-in exited.
int exitCodeOf(const support::proc::RunResult& run) {
  if (run.error.Is(support::ErrorKind::ExitStatus)) return run.output.exitCode;
  // A plug-in stopped because the command was cancelled was killed by a
  // signal as much as one that a signal ended on its own.
  if (run.error.Is(support::ErrorKind::Signaled) || run.error.Is(support::ErrorKind::Canceled)) return -1;
  return 1;
}

}  // namespace

support::Result<std::string> Find(std::string_view kind) {
  // A blank kind, or one with a slash or a backslash, is refused before any lookup, so a kind
  // cannot point at another folder.
  if (support::text::TrimSpace(kind).empty() || kind.find_first_of("/\\") != std::string_view::npos) {
    return Fail("contact kind cannot name a PATH plugin");
  }
  return support::proc::LookPath(std::string(kNamePrefix) + std::string(kind));
}

std::string Driver::Name() const { return std::string(kNamePrefix) + ContactKind; }

support::Result<contact::Record> Driver::Deliver(const support::Context& ctx, const contact::Request& req) {
  const std::string name = Name();
  // For example, a Timeout of 300ms gives "timed out after 300ms", and a zero Timeout gives 60
  // seconds.
  const support::Duration timeout = Timeout > support::Duration::zero() ? Timeout : kDefaultTimeout;
  // runCtx is derived from ctx, so a cancelled or expired command also ends the plug-in.
  const support::Context runCtx = ctx.WithTimeout(timeout);

  auto envelope = requestEnvelope(ContactKind, req);
  if (!envelope) return Fail(Error::Wrap(fmt::format("plugin {}: request", name), envelope.error()));

  support::proc::Command cmd;
  cmd.program = Executable;
  cmd.stdinData = std::move(*envelope);
  const support::proc::RunResult run = support::proc::RunCapture(runCtx, cmd);
  // Diagnostics are written before the outcome is judged, so they appear even when the delivery
  // then fails.
  forwardStderr(run.output.err);

  // The command's own deadline may come before the plug-in's time-out: the
  // message names the one that ended it.
  if (ctx.Err().Is(support::ErrorKind::DeadlineExceeded)) {
    return Fail(fmt::format("plugin {}: timed out at the command's deadline", name));
  }
  // runCtx also reports DeadlineExceeded when ctx's deadline ended it, which is why ctx is tested
  // first.
  if (runCtx.Err().Is(support::ErrorKind::DeadlineExceeded)) {
    return Fail(fmt::format("plugin {}: timed out after {}", name, support::text::FormatDuration(timeout)));
  }
  if (run.error) {
    const int code = exitCodeOf(run);
    // Exit 2 is the protocol's refusal; -1 and 1 from exitCodeOf end up in the generic failure.
    if (code == 2) return Fail(fmt::format("plugin {}: refused request", name));
    return Fail(fmt::format("plugin {}: failed (exit {})", name, code));
  }

  auto invalid = [&](const Error& e) { return Fail(Error::Wrap(fmt::format("plugin {}: invalid response", name), e)); };
  // ParseFirst reads the first JSON value and sets more when anything but white space follows it.
  // The reply is decoded before more is checked, so "[1]" reports an invalid response, not the
  // count of objects.
  auto first = support::json::ParseFirst(run.output.out);
  if (!first) return invalid(first.error());
  auto reply = decodeReply(first->value);
  if (!reply) return invalid(reply.error());
  if (first->more) return Fail(fmt::format("plugin {}: response must contain one JSON object", name));
  // States are matched exactly: "Sent" and a missing state ("") are refused.
  if (reply->state != "created" && reply->state != "sent" && reply->state != "instruction") {
    return Fail(fmt::format("plugin {}: invalid state {}", name, support::text::Quote(reply->state)));
  }

  contact::Record r;
  r.Agent = req.Agent;
  r.Kind = ContactKind;
  r.ID = std::move(reply->id);
  r.State = std::move(reply->state);
  // For example, "plugin:modpact-contact-slack".
  r.Driver = "plugin:" + name;
  r.URL = std::move(reply->url);
  r.Note = std::move(reply->note);
  return r;
}

// The text is trimmed first, and every control rune other than line feed and tab is dropped, so
// carriage returns and ESC vanish and "\033[31m" leaves "[31m". Then each line is trimmed again
// and blank lines are skipped. The flush makes the lines appear before the caller prints any
// failure.
void Driver::forwardStderr(std::string_view captured) const {
  if (Stderr == nullptr) return;
  const std::string_view trimmed = support::text::TrimSpace(captured);
  std::string kept;
  for (size_t i = 0; i < trimmed.size();) {
    const support::text::Rune r = support::text::DecodeRune(trimmed, i);
    if (!support::text::IsControl(r.Value) || r.Value == '\n' || r.Value == '\t') {
      kept.append(trimmed.substr(i, r.Width));
    }
    i += r.Width;
  }
  const std::string name = Name();
  std::string_view rest = kept;
  for (;;) {
    const size_t nl = rest.find('\n');
    const std::string_view line = support::text::TrimSpace(rest.substr(0, nl));
    if (!line.empty()) support::Print(*Stderr, "plugin {}: {}\n", name, line);
    if (nl == std::string_view::npos) break;
    // This skips past the line feed; the last piece, without one, ends the loop above.
    rest.remove_prefix(nl + 1);
  }
  Stderr->flush();
}

}  // namespace modpact::plugin
