// The channels the launcher opens its files on.
#pragma once

namespace vrix {

// The locator, the settings and then the target file, one after another.
inline constexpr int kFileChannel = 3;
// The appendix, while the target is open for appending.
inline constexpr int kAppendixChannel = 4;

}  // namespace vrix
