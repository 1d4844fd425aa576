/*
 * Sends a message to a contact's A2A endpoint as one JSON-RPC POST and turns the reply into a
 * Record. Deliver builds the body with a fresh newID, then a body sink sorts the reply by its
 * first chunk: streamed replies go line by line through a StreamDecoder that keeps the last data
 * reply, error bodies keep a short excerpt, and other bodies are collected whole. decodeResult,
 * rpcError and record then read the reply.
 */
#include "internal/contact/a2a/a2a.h"

#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "internal/contact/instruction/instruction.h"
#include "internal/remotehttp/remotehttp.h"
#include "internal/support/json/json.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::contact::a2a {

using support::Error;
using support::Fail;
using support::json::Value;

namespace {

// Byte caps: one event-stream line (65536), the kept error body, and a whole JSON reply
// (10485760).
constexpr size_t kMaxLine = 64 << 10;
constexpr size_t kMaxErrorBody = 4096;
constexpr size_t kMaxJSONBody = 10 << 20;

// The text member at the path of names, or "" when a step is missing; a
// member of another type is an error.
support::Result<std::string> textAt(const Value& v, std::initializer_list<const char*> path) {
  // where holds the dotted path walked so far, so a failure names the step, e.g. "result.task is
  // not an object".
  const Value* at = &v;
  std::string where;
  for (const char* name : path) {
    if (!at->is_object()) return Fail(fmt::format("{} is not an object", where.empty() ? "reply" : where));
    where += where.empty() ? name : std::string(".") + name;
    auto it = at->find(name);
    // A missing or null step yields "" instead of an error, so absent reply parts pass.
    if (it == at->end() || it->is_null()) return std::string();
    at = &*it;
  }
  if (!at->is_string()) return Fail(fmt::format("{} is not a string", where));
  return at->get<std::string>();
}

// The endpoint's scheme, "://" and host (with its port).
std::string originOf(std::string_view url) {
  auto u = support::url::Parse(url);
  if (!u) return support::text::Excerpt(url);
  return u->Scheme + "://" + u->Host;
}

}  // namespace

namespace detail {

support::Result<std::string> newID() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return Fail("random source failed");
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

support::Result<RPCResult> decodeResult(const Value& v) {
  if (!v.is_object()) return Fail("reply is not a JSON object");
  RPCResult r;
  if (auto e = v.find("error"); e != v.end() && !e->is_null()) {
    if (!e->is_object()) return Fail("error is not an object");
    RPCError err;
    if (auto c = e->find("code"); c != e->end() && !c->is_null()) {
      if (!c->is_number_integer()) return Fail("error.code is not an integer");
      err.code = c->get<int64_t>();
    }
    auto m = textAt(*e, {"message"});
    if (!m) return Fail(m.error());
    err.message = std::move(*m);
    r.error = std::move(err);
  }
  auto take = [&v](std::string& target, std::initializer_list<const char*> path) -> support::Status {
    auto t = textAt(v, path);
    if (!t) return Fail(t.error());
    target = std::move(*t);
    return {};
  };
  // The braced list runs all five takes in order before the loop, which reports the first failure;
  // a reply holds a task, a message or a status update, so the paths of the kinds not present stay
  // "".
  for (auto st : {take(r.taskID, {"result", "task", "id"}), take(r.taskState, {"result", "task", "status", "state"}),
                  take(r.messageID, {"result", "message", "messageId"}),
                  take(r.updateTaskID, {"result", "statusUpdate", "taskId"}),
                  take(r.updateState, {"result", "statusUpdate", "status", "state"})}) {
    if (!st) return Fail(st.error());
  }
  return r;
}

Error rpcError(const RPCResult& r) {
  if (!r.error) return {};
  // The server's words are cleaned as an error excerpt is, so no line feed
  // or escape sequence of theirs reaches the terminal.
  return Error(fmt::format("JSON-RPC {}: {}", r.error->code, support::text::Excerpt(r.error->message)));
}

Record record(const RPCResult& r, const std::string& agent) {
  Record rec;
  rec.Agent = agent;
  rec.Kind = "a2a";
  rec.Driver = "a2a";
  // A status update wins over a task and a task over a message: statusUpdate.taskId "t1" with
  // state "working" gives ID t1 and State working.
  if (!r.updateTaskID.empty()) {
    rec.ID = r.updateTaskID;
    rec.State = r.updateState;
  } else if (!r.taskID.empty()) {
    rec.ID = r.taskID;
    rec.State = r.taskState;
  } else {
    rec.ID = r.messageID;
    rec.State = "message";
  }
  if (rec.State.empty()) rec.State = "unknown";
  return rec;
}

std::string requestBody(const std::string& id, const Request& req) {
  Value part = Value::object();
  part["text"] = req.Message;
  Value message = Value::object();
  message["messageId"] = id;
  message["parts"] = Value::array({part});
  message["role"] = "ROLE_USER";
  Value configuration = Value::object();
  // Waiting selects the streaming method and asks the server not to return at once; the one id
  // serves as both the JSON-RPC id and the messageId.
  configuration["returnImmediately"] = !req.Wait;
  Value params = Value::object();
  params["configuration"] = std::move(configuration);
  params["message"] = std::move(message);
  Value body = Value::object();
  body["id"] = id;
  body["jsonrpc"] = "2.0";
  body["method"] = req.Wait ? "SendStreamingMessage" : "SendMessage";
  body["params"] = std::move(params);
  return support::json::Marshal(body);
}

bool StreamDecoder::line(std::string_view l) {
  // A CRLF line loses its carriage return; event, comment and blank lines are skipped.
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (!l.starts_with("data:")) return true;
  l.remove_prefix(5);
  auto v = support::json::Parse(support::text::TrimSpace(l));
  if (!v) {
    failure_ = v.error();
    return false;
  }
  auto r = decodeResult(*v);
  if (!r) {
    failure_ = r.error();
    return false;
  }
  if (Error e = rpcError(*r)) {
    failure_ = e;
    return false;
  }
  // Each good data line replaces the last, so only the final reply counts; a bad one sets
  // failure_.
  last_ = std::move(*r);
  return true;
}

bool StreamDecoder::Feed(std::string_view chunk) {
  if (failure_) return false;
  for (;;) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) break;
    // pending_ carries a line's start across chunks and is checked before appending: 65530 pending
    // bytes plus 10 before the newline is 65540, over the cap.
    if (pending_.size() + nl > kMaxLine) {
      failure_ = Error("event stream line longer than 64 KiB");
      return false;
    }
    pending_.append(chunk.substr(0, nl));
    chunk.remove_prefix(nl + 1);
    const bool ok = line(pending_);
    pending_.clear();
    if (!ok) return false;
  }
  if (pending_.size() + chunk.size() > kMaxLine) {
    failure_ = Error("event stream line longer than 64 KiB");
    return false;
  }
  pending_.append(chunk);
  return true;
}

support::Result<RPCResult> StreamDecoder::Finish() {
  // A last line without a newline is decoded here; line records its own failure, so its result is
  // unused.
  if (!failure_ && !pending_.empty()) {
    line(pending_);
    pending_.clear();
  }
  if (failure_) return Fail(failure_);
  if (!last_) return Fail("empty event stream");
  return *last_;
}

support::Result<RPCResult> decodeStream(std::string_view body) {
  StreamDecoder d;
  d.Feed(body);
  return d.Finish();
}

}  // namespace detail

support::Result<Record> Driver::Deliver(const support::Context& ctx, const Request& req) {
  // A dry run goes to the instruction driver under the a2a name; nothing is sent.
  if (req.DryRun) return instruction::Driver("a2a").Deliver(ctx, req);
  auto id = detail::newID();
  if (!id) return Fail(Error::Wrap("a2a: create message id", id.error()));

  // The reply is taken as it arrives: an event stream line by line with only
  // the last reply kept, any other body whole (an error body up to what its
  // excerpt reads).
  enum class Mode { Unknown, Failed, Stream, JSON } mode = Mode::Unknown;
  detail::StreamDecoder stream;
  std::string collected;
  bool tooLarge = false;
  support::http::Request hr;
  hr.method = "POST";
  hr.url = req.Contact.URL;
  hr.headers = {{"Content-Type", "application/json"},
                {"Accept", "application/json, text/event-stream"},
                {"A2A-Version", "1.0"}};
  hr.body = detail::requestBody(*id, req);
  // The message goes to the endpoint's origin only, as a declared http
  // contact's does: a redirect elsewhere is not followed.
  hr.sameOriginRedirects = true;
  hr.bodySink = [&](const support::http::Response& head, std::string_view chunk) {
    // The mode is fixed on the first chunk: a non-2xx status keeps an error excerpt; a 2xx reply
    // is streamed when waiting or when Content-Type contains text/event-stream (a charset suffix
    // still matches), and is collected otherwise.
    if (mode == Mode::Unknown) {
      if (head.status < 200 || head.status > 299) {
        mode = Mode::Failed;
      } else if (req.Wait || head.Header("Content-Type").value_or("").find("text/event-stream") != std::string::npos) {
        mode = Mode::Stream;
      } else {
        mode = Mode::JSON;
      }
    }
    switch (mode) {
      case Mode::Stream:
        return stream.Feed(chunk);
      case Mode::Failed:
        // Only the rest of the 4096-byte budget is kept: with 4000 collected, 96 bytes of a
        // 500-byte chunk fit and false ends the read.
        collected.append(chunk.substr(0, kMaxErrorBody - collected.size()));
        return collected.size() < kMaxErrorBody;
      default:
        // Over the cap, tooLarge is set and the read stops; the failure is reported after Do
        // returns.
        if (collected.size() + chunk.size() > kMaxJSONBody) {
          tooLarge = true;
          return false;
        }
        collected.append(chunk);
        return true;
    }
  };
  std::shared_ptr<support::http::Client> client = Client ? Client : support::http::EnvironmentClient();
  auto resp = client->Do(ctx, hr);
  auto decodeFailure = [](const Error& e) { return Fail(Error::Wrap("a2a: decode response", e)); };
  // A failure before any 2xx body, or while reading an error body, is wrapped as a plain a2a
  // error.
  if (!resp) {
    // A body that broke off after the reply began is a stream failure.
    if (mode == Mode::Stream || mode == Mode::JSON) return decodeFailure(resp.error());
    return Fail(Error::Wrap("a2a", resp.error()));
  }
  const bool redirect = resp->status == 301 || resp->status == 302 || resp->status == 303 || resp->status == 307 ||
                        resp->status == 308;
  // A redirect with a Location that comes back as the response was not followed, so it is reported
  // with the endpoint's origin, not as an error body.
  if (redirect && resp->Header("Location")) {
    return Fail(fmt::format("a2a: the endpoint redirected the message away from its origin {}; not followed",
                            originOf(req.Contact.URL)));
  }
  if (resp->status < 200 || resp->status > 299) {
    resp->body = std::move(collected);
    return Fail(fmt::format("a2a: {}", remotehttp::ErrorResponse(*resp)));
  }

  support::Result<detail::RPCResult> result;
  // The same test as the sink's, so a streamed reply is finished here; tooLarge is only set in
  // JSON mode.
  if (req.Wait || resp->Header("Content-Type").value_or("").find("text/event-stream") != std::string::npos) {
    result = stream.Finish();
  } else if (tooLarge) {
    result = Fail(fmt::format("response body exceeds the limit of {} bytes", kMaxJSONBody));
  } else if (auto first = support::json::ParseFirst(collected); !first) {
    result = Fail(first.error());
  } else {
    result = detail::decodeResult(first->value);
    if (result) {
      if (Error e = detail::rpcError(*result)) result = Fail(e);
    }
  }
  if (!result) return decodeFailure(result.error());

  Record rec = detail::record(*result, req.Agent);
  // A message-only reply without a messageId leaves the ID empty.
  if (rec.ID.empty()) return Fail("a2a: response contains neither a task nor a message id");
  return rec;
}

}  // namespace modpact::contact::a2a
