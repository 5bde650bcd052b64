// A small file of the system's own (under /proc) read whole, for what the
// host tells about its processes and locks. It bypasses the fault seam: a
// file that cannot be read tells nothing, and the caller goes on without.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrix::host {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// The words of `text`, split at blanks, tabs and line feeds.
std::vector<std::string_view> wordsOf(std::string_view text);

}  // namespace vrix::host
