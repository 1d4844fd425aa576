#include "internal/cli/untrusted.h"

#include <utility>

#include "internal/lock/load.h"
#include "internal/render/render.h"
#include "internal/support/json/json.h"

namespace modpact::cli {

using support::json::Value;

namespace {

size_t limitFor(std::string_view member) { return member == "description" ? 600 : 300; }

// Calls leaf(value, member) for every value of the tree that is neither an
// object nor a list, with the name of the member that holds it (for a list
// item, the name of the member that holds the list). A work list, not
// recursion: a card may nest thousands of levels deep.
template <typename F>
void forEachLeaf(Value& root, std::string_view member, F&& leaf) {
  std::vector<std::pair<Value*, std::string>> work{{&root, std::string(member)}};
  while (!work.empty()) {
    auto [v, name] = std::move(work.back());
    work.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) work.emplace_back(&it.value(), it.key());
    } else if (v->is_array()) {
      for (Value& item : *v) work.emplace_back(&item, name);
    } else {
      leaf(*v, name);
    }
  }
}

}  // namespace

void sanitizeMachineValue(Value& value, std::string_view member) {
  forEachLeaf(value, member, [](Value& v, const std::string& name) {
    if (v.is_string()) v = render::sanitize(v.get_ref<const std::string&>(), limitFor(name));
  });
}

Value dependencyMachineObject(const Value& document, std::string_view origin,
                              const std::vector<std::string>& untrustedFields) {
  Value out = document;
  // Generic JSON numbers are doubles, so an integer and a float of the same
  // value come out alike ("1.0" in a card is written 1).
  forEachLeaf(out, "", [](Value& v, const std::string&) {
    if (v.is_number() && !v.is_number_float()) v = v.get<double>();
  });
  sanitizeMachineValue(out, "");
  out["origin"] = std::string(origin);
  out["untrustedFields"] = untrustedFields;
  return support::json::SortKeys(out);
}

std::string originText(std::string_view root, std::string_view id) {
  std::string commit = "unlocked";
  if (auto l = lock::Load(root); l) {
    auto it = l->Dependencies.find(std::string(id));
    if (it != l->Dependencies.end() && !it->second.Commit.empty()) commit = it->second.Commit.substr(0, 7);
  }
  return std::string(id) + "@" + commit;
}

}  // namespace modpact::cli
