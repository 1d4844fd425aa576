/*
 * Routes a request over a loaded manifest. glob compiles each scope pattern into an RE2 expression
 * anchored at both ends. scopeScore ranks an agent by the literal length of its best matching
 * pattern. Resolve keeps the agents of the routed role that match, orders them by that score and
 * drops those that routedContacts gives no contact for the intent. ContactText renders one
 * contact, with extensionJSON writing each extension value as compact JSON with sorted keys.
 */
#include "internal/routing/routing.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "internal/routing/detail.h"
#include "internal/support/json/json.h"
#include "internal/support/yaml/decode.h"

namespace modpact::routing {

namespace detail {

ScopeScore scopeScore(const std::vector<std::string>& scope, std::string_view path) {
  if (path.empty()) return {0, true};
  static const std::vector<std::string> kEverything = {"**"};
  const std::vector<std::string>& patterns = scope.empty() ? kEverything : scope;
  ScopeScore best;
  for (const std::string& p : patterns) {
    if (!glob(p, path)) continue;
    int literal = static_cast<int>(std::count_if(p.begin(), p.end(), [](char c) { return c != '*' && c != '?'; }));
    // Testing matched first lets a wholly wild pattern such as "**", scoring 0, still record a
    // match.
    if (!best.matched || literal > best.score) best = {literal, true};
  }
  return best;
}

bool glob(std::string_view pattern, std::string_view path) {
  std::string expr;
  std::string literal;  // the run of plain characters being read
  auto flush = [&] {
    expr += RE2::QuoteMeta(literal);
    literal.clear();
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // "**" is tested before "*", so "***" becomes any run followed by a run without "/"; the s
    // flag lets the dot match a line feed as well.
    if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      flush();
      expr += "(?s:.*)";
      ++i;
    } else if (c == '*') {
      flush();
      expr += "[^/]*";
    } else if (c == '?') {
      flush();
      expr += "[^/]";
    } else {
      literal += c;
    }
  }
  flush();

  if (path.size() > 1 && path.starts_with("./")) path.remove_prefix(2);
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(expr, opts);
  // A pattern RE2 rejects matches nothing, quietly since error logging is off; FullMatch anchors
  // both ends, so "*.go" does not match "x/a.go".
  return re.ok() && RE2::FullMatch(path, re);
}

}  // namespace detail

namespace {

// An agent of the routed role whose scope covers the path.
struct Candidate {
  const manifest::Agent* agent;
  int score;
  size_t order;
};

// The agent's contacts for the intent: those whose first entry naming the
// intent or "*" names the intent, then those where it is "*".
std::vector<manifest::Contact> routedContacts(const manifest::Agent& a, std::string_view intent) {
  // The first entry that is the intent or "*" decides the group, and the break files each contact
  // once: ["*", question] is a fallback for question, [question, "*"] an exact match.
  std::vector<manifest::Contact> exact, fallback;
  for (const manifest::Contact& c : a.Contacts) {
    for (const std::string& entry : c.Intents) {
      if (entry == intent) {
        exact.push_back(c);
        break;
      }
      if (entry == "*") {
        fallback.push_back(c);
        break;
      }
    }
  }
  exact.insert(exact.end(), fallback.begin(), fallback.end());
  return exact;
}

// The value of an extension key as compact JSON; empty when it cannot be
// written as JSON.
std::string extensionJSON(const support::yaml::NodePtr& node) {
  // A missing node writes null; a value the decoder cannot turn into JSON leaves the text as "
  // key=".
  if (!node) return "null";
  support::yaml::Decoder d;
  support::json::Value v;
  d.Value(*node, v);
  if (!d.Finish()) return "";
  return support::json::Marshal(support::json::SortKeys(v));
}

}  // namespace

Resolution Resolve(const manifest::Manifest& m, std::string_view intent, std::string_view path) {
  Resolution r{.Matches = {}, .Role = "owner"};
  if (m.Policy) {
    auto it = m.Policy->Intents.find(std::string(intent));
    // An empty mapped role keeps "owner"; any other mapped role is used even when no agent has it,
    // which then yields no matches.
    if (it != m.Policy->Intents.end() && !it->second.empty()) r.Role = it->second;
  }

  std::vector<Candidate> candidates;
  for (size_t i = 0; i < m.Agents.size(); ++i) {
    const manifest::Agent& a = m.Agents[i];
    if (a.Role != r.Role) continue;
    detail::ScopeScore s = detail::scopeScore(a.Scope, path);
    if (s.matched) candidates.push_back({&a, s.score, i});
  }
  // stable_sort keeps manifest order among equal scores; contacts are checked only afterwards, so
  // an agent without one drops out without reordering the rest.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.score > y.score; });

  for (const Candidate& c : candidates) {
    std::vector<manifest::Contact> contacts = routedContacts(*c.agent, intent);
    if (contacts.empty()) continue;
    r.Matches.push_back({*c.agent, std::move(contacts)});
  }
  return r;
}

std::string ContactText(const manifest::Contact& c) {
  const std::string& k = c.Kind;
  std::string text;
  if (k == "a2a") {
    text = "A2A " + c.URL;
  } else if (k == "url") {
    text = c.URL;
  } else if (k == "jira") {
    text = fmt::format("Jira {} project {}", c.URL, c.Project);
  } else if (k == "email") {
    text = "email " + c.Address;
  } else if (k == "slack" || k == "teams" || k == "discord" || k == "telegram" || k == "mattermost") {
    text = fmt::format("{} channel {} handle {}", k, c.Channel, c.Handle);
  } else if (k == "github-issue" || k == "gitlab-issue") {
    text = k + " " + c.Repo;
    if (!c.Labels.empty()) text += " labels=" + fmt::format("{}", fmt::join(c.Labels, ","));
  } else {
    text = "kind=" + k;
  }
  for (const auto& [key, value] : c.Extensions) text += fmt::format(" {}={}", key, extensionJSON(value));
  return text;
}

}  // namespace modpact::routing
