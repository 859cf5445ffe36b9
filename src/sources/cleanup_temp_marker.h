#pragma once

namespace velloria {

// Removes the temporary download marker (TMP_DOWNLOAD_FILE) if one is there. Never fails.
void cleanup_temp_marker();

} // namespace velloria
