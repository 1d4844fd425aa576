// The lists and maps of texts, which both decoders of this package (the
// tree's Decoder and the EventDecoder) build from their own calls alike.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace modpact::support::yaml::detail {

// A list of texts; null items are left out, and a null gives an empty list.
template <class D>
bool TextListOf(D& d, const typename D::Ref& n, std::vector<std::string>& out) {
  std::vector<std::string> items;
  bool isNull = d.IsNull(n);
  bool ok = d.Sequence(n, [&](const typename D::Ref& item) {
    std::string s;
    if (d.Text(item, s)) items.push_back(std::move(s));
  });
  if (ok || isNull) out = std::move(items);
  return ok;
}

// A map of texts; null values become "", and a null empties the map.
template <class D>
bool TextMapOf(D& d, const typename D::Ref& n, std::map<std::string, std::string>& out) {
  if (d.IsNull(n)) out.clear();
  return d.Mapping(n, [&](const std::string& key, const typename D::Ref&, const typename D::Ref& value) {
    std::string s;
    if (d.Text(value, s) || d.IsNull(value)) out[key] = std::move(s);
  });
}

}  // namespace modpact::support::yaml::detail
