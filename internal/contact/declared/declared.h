// The declared driver: an HTTP request (kind "http") or a local command
// (kind "exec") that an owner describes in its manifest. It is carried out
// only with the consumer's consent (settings.contact.allow-http and
// allow-exec) and never in a dry run; otherwise its record is an instruction
// that shows the exact request or command. A command is never run for an
// assistant.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/contact/contact.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http/http.h"

namespace modpact::declared {

// Starts a program with its arguments and standard input and gives its
// standard output.
using RunFunc = std::function<support::Result<std::string>(const support::Context&, const std::string& path,
                                                           const std::vector<std::string>& args,
                                                           const std::string& stdinData)>;
using LookPathFunc = std::function<support::Result<std::string>(std::string_view name)>;

class Driver : public contact::Driver {
 public:
  std::string ContactKind;                          // "http" or "exec"
  std::optional<manifest::ContactSettings> Consent; // absent: no consent
  bool MCP = false;                                 // the command runs for an assistant
  std::shared_ptr<support::http::Client> Client;    // the platform's client when null
  LookPathFunc LookPath;                            // the search-path lookup when empty
  RunFunc Run;                                      // runCommand when empty

  support::Result<contact::Record> Deliver(const support::Context& ctx, const contact::Request& req) override;
  std::string Kind() const override { return ContactKind; }

 private:
  support::Result<contact::Record> deliverHTTP(const support::Context& ctx, const contact::Request& req);
  support::Result<contact::Record> deliverExec(const support::Context& ctx, const contact::Request& req);
};

namespace detail {

// The placeholder values of a request: {intent}, {module}, {origin}, and
// {message} only where it is offered.
support::Result<std::string> expandPlain(std::string_view text, const contact::Request& req, bool withMessage);
// Every value written as the inside of a JSON string.
support::Result<std::string> expandJSON(std::string_view text, const contact::Request& req);
// Only the query values of the URL are expanded; the query is written back
// with its keys in byte order.
support::Result<std::string> expandURL(std::string_view url, const contact::Request& req);
support::Result<std::string> expandBody(std::string_view body, std::string_view contentType,
                                        const contact::Request& req);

// The declared headers, with content-type replacing every header of that
// name whatever its case.
std::map<std::string, std::string> finalHeaders(const std::map<std::string, std::string>& headers,
                                                std::string_view contentType);
std::string curlInstruction(std::string_view method, std::string_view url,
                            const std::map<std::string, std::string>& headers, std::string_view body);
std::string argvInstruction(const std::vector<std::string>& words, std::string_view stdinData);
// A header name in its canonical form: "x-api-key" as "X-Api-Key".
std::string canonicalHeaderName(std::string_view name);
// "scheme://host[:port]" as written, or "" for a URL that does not parse.
std::string originOf(std::string_view url);

// The default Run: no shell, the process's environment and folder; a
// failure names the exit status and the cleaned standard error.
support::Result<std::string> runCommand(const support::Context& ctx, const std::string& path,
                                        const std::vector<std::string>& args, const std::string& stdinData);

}  // namespace detail
}  // namespace modpact::declared
