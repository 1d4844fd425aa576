// Reading the lock ("pactmodule.lock") and the checks of schema 1 on a
// decoded lock. The checks look at the lock alone; whether its entries match
// the manifest's dependencies is for the commands that compare the two.
#pragma once

#include <string_view>

#include "internal/manifest/records.h"
#include "internal/support/error.h"

namespace modpact::manifest {

// LoadLock reads the file (as ReadFile of load.h does), decodes it into a new lock (undeclared keys land
// in Extensions) and validates it. Read errors (a missing file too), YAML
// errors and the joined problems come back unchanged.
support::Result<Lock> LoadLock(std::string_view path);

// Validate checks the lock against every rule of schema 1 and gives no
// error, or one joined error with every problem (an UnsupportedSchemaError
// among them when the schema is newer). Problems of one entry stay together;
// entries come in the map's order.
support::Status Validate(const Lock& l);

}  // namespace modpact::manifest
