// The briefing for coding assistants: the compact text that `usage` prints
// and that opens the instructions of the assistant server, and the longer
// addition for an agent that starts work in a fresh clone.
#pragma once

#include <string_view>

namespace modpact::cli {

// agentBriefing: thirty lines without a final line feed, in three blocks
// separated by one empty line: what the tool is, the eight commands that
// agents use, and the rules of machine use with the exit codes.
extern const std::string_view agentBriefing;

// freshAgentWorkflow: two line feeds, so that an empty line follows the
// briefing, then twenty lines more (the empty one included): the workflow
// steps, the rules and where the full references are published.
extern const std::string_view freshAgentWorkflow;

// The published address of the manifest field reference, as the last line
// of agentBriefing names it.
extern const std::string_view manifestReferenceURL;

}  // namespace modpact::cli
