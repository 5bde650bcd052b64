// A signal's own action, for a handler that has done its part (put the
// terminal back, taken a block back) and lets the signal act as it would
// have without it.
#pragma once

namespace vrix::host {

// Gives `signal` its default action and lets it through, so that raising it
// next acts as if no handler had been there.
void fallBackToDefault(int signal);

}  // namespace vrix::host
