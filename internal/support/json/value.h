// The JSON value type alone, for headers that only name it (declarations,
// references): the whole of nlohmann's header is included by json.h, in the
// sources that build, read or write values.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace modpact::support::json {

using Value = nlohmann::ordered_json;

}  // namespace modpact::support::json
