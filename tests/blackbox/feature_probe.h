// The optional facilities of kFacilities (feature.h), probed once before the
// first case: a case that needs a missing one is skipped with that one's
// name, and a case whose facility was found is judged like any other.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace blackbox {

// Starts `command` (a program found on PATH first) as the action would be
// started, with `arrange` applied; the reason it did not exit 0, if any.
// For probes.
std::optional<std::string> try_running(std::vector<std::string> command,
                                       const std::function<void(RunRequest&)>& arrange);

// Why the feature is missing, or nothing when it is there.
const std::optional<std::string>& why_missing(Feature feature);

// The first feature or path `request` needs that is missing, as a skip
// message.
std::optional<std::string> missing_for(const RunRequest& request);

}  // namespace blackbox
