// Helpers shared by this package's tests.
#pragma once

#include <string>

#include "internal/manifest/encode.h"
#include "internal/manifest/records.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::manifest::manifesttest {

// Everything a record holds as one text, so that two records can be
// compared: the extensions as their values are written, then the JSON form.
inline std::string Extensions(const ExtensionMap& ext) {
  std::string out;
  for (const auto& [key, value] : ext) out += key + "=" + (value ? support::yaml::EmitFlow(*value, 2) : "-") + ";";
  return out;
}

inline std::string Dump(const Manifest& m) {
  std::string out = support::yaml::Emit(*Encode(m), 2);
  auto json = ToJSON(m);
  out += json ? json->dump() : "json: " + json.error().Text();
  if (m.Policy && m.Policy->Consumers) {
    out += "\nconsumers given: " + std::to_string(m.Policy->Consumers->MayGiven) +
           std::to_string(m.Policy->Consumers->MayNotGiven);
  }
  return out;
}

inline std::string Dump(const Lock& l) {
  std::string out = ToJSON(l).dump() + "\nhas dependencies: " + std::to_string(l.HasDependencies) + "\n" +
                    Extensions(l.Extensions) + "\n";
  for (const auto& [id, d] : l.Dependencies) {
    out += id + ": " + Extensions(d.Extensions);
    if (d.Vendor) out += " vendor " + Extensions(d.Vendor->Extensions);
    for (const auto& [agent, key] : d.CardsKeys) out += " " + agent + " " + Extensions(key.Extensions);
    out += "\n";
  }
  return out;
}

}  // namespace modpact::manifest::manifesttest
