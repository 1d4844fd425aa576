// The command layer: one App per command run, the dispatcher that hands the
// words of a command line to exactly one handler, and the help texts.
#pragma once

#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gitx/runner.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/http/http.h"

namespace modpact::manifest {
struct Manifest;
struct Contact;
}  // namespace modpact::manifest
namespace modpact::contact {
class Driver;
}  // namespace modpact::contact

namespace modpact::cli {

class App;
struct SetOptions;
namespace detail {
// Marks an App as one built for an assistant's tool call (the assistant
// server's door, and the tests' seam; no command-line word sets it).
void setMCPInvocation(App& app, bool on);
}  // namespace detail

// The driver and reason that the contact driver report prints for a contact.
struct ContactDriverDescription {
  std::string driver;
  std::string reason;
};

// App is the context of one command: its streams, repository root, time-out,
// Git runner and HTTP client. Handlers are methods that take the words after
// their command word and return the exit code (0, 1 or 2).
class App {
 public:
  std::istream* In = nullptr;       // handler input; nullptr reads standard input
  std::ostream* Out = &std::cout;   // records, machine output and help texts
  std::ostream* Err = &std::cerr;   // verdicts, warnings and errors
  std::string Root;                 // repository root; empty means "."
  std::string Home;                 // home-folder override; empty means the user's
  support::Duration Timeout{0};     // length of the command deadline
  std::shared_ptr<gitx::Runner> Runner;               // nullptr: an ExecRunner
  std::shared_ptr<support::http::Client> HTTPClient;  // contact deliveries
  // The context Run puts the command's deadline on: a background one for a
  // command line, the tool call's for a command the assistant server runs.
  support::Context Parent;

 private:
  support::Context ctx;        // the command's deadline context, set by Run
  bool mcpInvocation = false;  // set only for a command run for an assistant tool call
  friend void detail::setMCPInvocation(App& app, bool on);

 public:
  // Run removes the global options, puts the deadline on the command,
  // answers the help and version forms and calls one handler.
  int Run(const std::vector<std::string>& words);

  // The remaining words in their order; sets Timeout as it goes.
  support::Result<std::vector<std::string>> parseGlobalOptions(const std::vector<std::string>& words);
  // The general usage on Out.
  void usage() const;
  // The help of one help-table entry on Out, or the general usage when the
  // key is not in the table.
  void commandUsage(std::string_view key) const;

  // The fields that may be unset, with their fallbacks.
  std::string root() const;  // Root, or "."
  std::string home() const;  // Home, or $HOME (empty when unknown)
  support::Context context() const;  // ctx, or a background context before Run
  std::shared_ptr<gitx::Runner> runner() const;  // Runner, or an ExecRunner bounded by Timeout

  // Command handlers, each the entry of its command word in the dispatch
  // table (cli.cpp).
  int version(const std::vector<std::string>& args);
  int format(const std::vector<std::string>& args);  // the word "fmt"
  int validate(const std::vector<std::string>& args);
  int who(const std::vector<std::string>& args);
  int sync(const std::vector<std::string>& args);
  int status(const std::vector<std::string>& args);
  int contact(const std::vector<std::string>& args);  // also the word "ask"
  int fetch(const std::vector<std::string>& args);
  int wire(const std::vector<std::string>& args);
  int show(const std::vector<std::string>& args);
  int mcp(const std::vector<std::string>& args);

  // The steps of contact. A manifest that may be absent is passed as a
  // pointer (nullptr: absent).
  // The message: "-" reads In to its end, a path beginning with "/" is
  // absolute, any other is below the root; read errors come back unchanged.
  support::Result<std::string> readContactMessage(const std::string& source) const;
  // The driver that delivers the contact, given the consumer's own manifest.
  std::unique_ptr<contact::Driver> contactDriver(const manifest::Manifest* own, const manifest::Contact& c) const;
  // The driver report: "kind=K driver=D reason=R" per kind in byte order,
  // the reason quoted as `text::Quote` does, for every kind of the
  // dependency's contacts, or for the built-in kinds when dep is absent.
  // Gives the exit code, 0.
  int listContactDrivers(const manifest::Manifest* dep, const manifest::Manifest* own) const;
  // The report's driver and reason for one contact.
  ContactDriverDescription contactDriverDescription(const manifest::Manifest* own, const manifest::Contact& c) const;

  int init(const std::vector<std::string>& args);
  int explain(const std::vector<std::string>& args);
  int agent(const std::vector<std::string>& args);
  int agentAdd(const std::vector<std::string>& args);
  int agentRemove(const std::vector<std::string>& args);
  int agentList(const std::vector<std::string>& args);
  int exportCommand(const std::vector<std::string>& args);  // the word "export", a C++ keyword
  int policy(const std::vector<std::string>& args);

  // The one transaction of the authoring commands: recordEdit changes the
  // decoded manifest, whose validation must pass; bytesEdit makes the same
  // change on the bytes read, which are written atomically; then the
  // roster block is rendered again. Messages begin with label; message
  // goes to Out on success. See mutate.cpp for the exit codes.
  using RecordEdit = std::function<support::Status(manifest::Manifest&)>;
  using BytesEdit = std::function<support::Result<std::string>(std::string_view)>;
  int mutateManifest(std::string_view label, const RecordEdit& recordEdit, const BytesEdit& bytesEdit,
                     std::string_view message);
  int agentUsage(const std::vector<std::string>& args);  // the word "usage"
  int upgrade(const std::vector<std::string>& args);
  int setup(const std::vector<std::string>& args);
  int trust(const std::vector<std::string>& args);
  int remove(const std::vector<std::string>& args);

  // The card and catalog commands (card.cpp, catalog.cpp).
  int card(const std::vector<std::string>& args);
  int cardExport(const std::vector<std::string>& args);
  int cardValidate(const std::vector<std::string>& args);
  int cardVerify(const std::vector<std::string>& args);
  int cardShow(const std::vector<std::string>& args);
  int catalog(const std::vector<std::string>& args);
  // The repository that exported cards name: the module's repository, else
  // the root's remote.origin.url (empty when git cannot give it), without
  // user information.
  std::string exportRepository(const manifest::Manifest& m) const;
  // The ref that exported cards name: the release channel, else the
  // remote's HEAD branch (or "HEAD" when detached), else empty.
  std::string exportRef(const manifest::Manifest& m, const std::string& repository) const;
  // Writes exported bytes to the output file (relative below the root) with
  // mode 0644, or to Out when the file is empty.
  support::Status writeExport(const std::string& out, std::string_view bytes) const;
  int doctor(const std::vector<std::string>& args);

  int add(const std::vector<std::string>& args);
  int update(const std::vector<std::string>& args);

  // set, pin and unpin (set.cpp); the one transaction that all three hand
  // their request to is applySet (set.h), which update also uses.
  int set(const std::vector<std::string>& args);
  int pin(const std::vector<std::string>& args);
  int unpin(const std::vector<std::string>& args);
  int applySet(const SetOptions& o);
};

// New gives an App on standard output and error, at root ".", with a
// 120-second time-out and the environment's HTTP client.
App New();

namespace detail {

// One entry of the dispatch table.
using Handler = int (App::*)(const std::vector<std::string>&);
// What a command does with the repository, for its lock: a command that
// writes holds it alone, one run for the assistant server that only reads
// shares it with other readers, and the rest take none.
enum class Access { None, Reads, Writes };
struct Command {
  std::string_view word;
  Handler handler;
  Access access = Access::None;
  // The access instead when one of these words is among the command's
  // words (an option, or a value form "--out=FILE"; or a first word, the
  // sub-command).
  Access otherwise = Access::None;
  std::array<std::string_view, 2> when{};
};
// The access that the words after the command word give.
Access accessOf(const Command& c, const std::vector<std::string>& args);
// Every command word, in the order of the dispatch table.
std::span<const Command> commands();
// The entry of a command word (compared exactly), or nullptr.
const Command* findCommand(std::string_view word);

// The HTTP client of a run: the system's roots plus those of SSL_CERT_FILE.
std::shared_ptr<support::http::Client> environmentHTTPClient();

}  // namespace detail
}  // namespace modpact::cli
