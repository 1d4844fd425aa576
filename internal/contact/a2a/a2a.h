// The A2A message driver: sends the request's message to an agent's
// JSON-RPC endpoint (Agent2Agent protocol 1.0) as one "SendMessage" call, or
// with --wait as one "SendStreamingMessage" call whose event stream is read
// to its end; the reply's task, status update or message becomes the
// record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/contact/contact.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http/http.h"
#include "internal/support/json/value.h"

namespace modpact::contact::a2a {

class Driver : public contact::Driver {
 public:
  // The platform's client when null; the command's deadline bounds the call.
  std::shared_ptr<support::http::Client> Client;

  support::Result<Record> Deliver(const support::Context& ctx, const Request& req) override;
  std::string Kind() const override { return "a2a"; }
};

namespace detail {

// 32 lower-case hexadecimal characters from 16 random bytes.
support::Result<std::string> newID();

// The members of a JSON-RPC reply that the record is made from; missing
// members stay empty.
struct RPCError {
  int64_t code = 0;
  std::string message;
};
struct RPCResult {
  std::optional<RPCError> error;
  std::string taskID, taskState;      // "result"."task"
  std::string messageID;              // "result"."message"
  std::string updateTaskID, updateState;  // "result"."statusUpdate"
};

support::Result<RPCResult> decodeResult(const support::json::Value& v);
// "JSON-RPC CODE: MESSAGE", the server's message cleaned to one short line;
// empty when the reply carries no error.
support::Error rpcError(const RPCResult& r);
Record record(const RPCResult& r, const std::string& agent);
std::string requestBody(const std::string& id, const Request& req);

// Reads an event stream as it arrives: "data:" lines only, the last reply
// wins.
class StreamDecoder {
 public:
  // Takes the next bytes; false once the stream has failed.
  bool Feed(std::string_view chunk);
  // The last reply at the end of the body, or the stream's failure.
  support::Result<RPCResult> Finish();

 private:
  bool line(std::string_view l);
  std::string pending_;
  std::optional<RPCResult> last_;
  support::Error failure_;
};

// The whole body as one stream.
support::Result<RPCResult> decodeStream(std::string_view body);

}  // namespace detail
}  // namespace modpact::contact::a2a
