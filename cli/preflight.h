// Checks velmora-sync makes before it signs in or starts anything, so that a
// call that cannot succeed ends at once with a clear reason instead of after
// a sign-in or a long fetch. Each returns false with the reason in `error`.
#pragma once

#include <string>

#include "cli/cli_options.h"

namespace velmora {

// A services file named by --services or VELMORA_SERVICES exists and can be
// read. Without such a name the usual lookup applies and there is nothing to
// check.
bool CheckNamedServicesFile(const CliOptions& options, std::string& error);

// A settings or registry file at `path` (`label` names it for the user) is
// either missing, and then made when first written, or a file that can be
// read. Otherwise its values would be neither used nor kept.
bool CheckLocalFile(const std::string& label, const std::string& path, std::string& error);

// The data folder `folder` exists or can be made, and is a folder.
bool CheckDataFolder(const std::string& folder, std::string& error);

// `path` can be written: an existing file is opened for writing without
// being cut, a missing one is created and removed again.
bool CheckOutputFile(const std::string& path, std::string& error);

// Whether the command works on the data folder's orders and so needs it to
// itself (sync/data_folder_lock.h): run, once, backfill and clear.
bool NeedsDataFolderToItself(const std::string& command);

}  // namespace velmora
