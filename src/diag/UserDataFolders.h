#pragma once

// The candidate folders for the engine's per-user files: a folder "QelFX" inside the user's
// documents, which may lie in several places. The list holds paths only; nothing checks that
// they exist and nothing creates them.

#include <string>
#include <vector>

#include "platform/UserFolders.h"

namespace qelfx {

// Builds the candidate list, in this order: `documents` + "QelFX", then the "Documents\QelFX"
// folder under each of the environment variables OneDrive, USERPROFILE and PUBLIC that is set.
// Every candidate ends in `separator`. An empty documents path or an unset variable leaves its
// candidate out; values are used as they come, so duplicates and doubled separators stay.
std::vector<std::string> BuildUserDataFolders(const std::string& documents, const platform::EnvLookup& env,
                                              char separator);

// The process-wide candidate list, built on first use and kept for the life of the process.
// The documents folder is looked up at most once per process, even when that fails; a list that
// came out empty is built again from the environment at the next call.
const std::vector<std::string>& UserDataFolders();

}  // namespace qelfx
