// What the issue contacts share: the issue title and body taken from a
// request message, the prefilled new-issue address of each supported forge
// (the deep link), the instruction record for a human, the runner of the
// issue command-line tools and the cleaning of what such a tool writes on
// its standard error. Apart from Run, every operation is a pure text
// function that cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/contact/contact.h"
#include "internal/manifest/records.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::forge {

// The limits of issue texts and links, in code points and bytes.
inline constexpr size_t kTitleRunes = 80;
inline constexpr size_t kLinkBytes = 1800;
inline constexpr size_t kBodyBudget = 1720;

// Title is the first line of the message that has text once its leading
// "#" characters and then its surrounding white space are removed: whole
// when it has at most 80 code points, else its first 77 and "...". A
// message without such a line gives "modpact contact request".
std::string Title(std::string_view message);

// Body is the message without its surrounding white space.
std::string Body(std::string_view message);

// DeepLink is the prefilled new-issue address of an issue kind
// ("github-issue", "gitlab-issue", "gitea-issue", "bitbucket-issue") for
// the contact's repo and server, with the body parameter and then the title
// parameter in its form-encoded query, at most 1800 bytes long. A body that
// makes the address longer is cut at a character boundary until it fits; a
// link that cannot fit even with an empty body, another kind, and a base
// address without a host (a Gitea contact without a server) give "".
std::string DeepLink(std::string_view kind, std::string_view message, const manifest::Contact& c);

// Instruction is the record telling a human how to create the issue:
// "create an issue using LINK", else "create an issue in REPO", else
// "create an issue"; the link is its ID, State and Driver "instruction".
contact::Record Instruction(std::string_view agent, std::string_view kind, std::string_view message,
                            const manifest::Contact& c);

// Run starts the program (a path its caller looked up) with the arguments,
// without a shell and bound to the context, with the text as its standard
// input and, when env is given, exactly that environment (else this
// process's own). It gives the standard output of a run that exits with 0;
// any failure is "FAILURE: STDERR" with the failure (start, exit status,
// kill at the context's end) kept as its cause and Sanitize of the captured
// standard error.
support::Result<std::string> Run(const support::Context& ctx, const std::string& program,
                                 const std::vector<std::string>& args, std::string_view stdinText,
                                 const std::optional<std::vector<std::string>>& env);

// Sanitize makes a tool's diagnostics fit one line of an error: the
// excerpt rule (control characters to blanks, white space collapsed, 200
// code points, no mark).
std::string Sanitize(std::string_view text);

}  // namespace modpact::forge
