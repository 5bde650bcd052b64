#include "host/internal/file_length.h"

namespace vrix::host {

Positioned lengthBySeeking(Handle handle) {
  const Positioned here = currentPosition(handle);
  if (!here.status.ok()) return here;
  const Positioned end = seekToEnd(handle);
  if (!end.status.ok()) return end;
  const Positioned back = seekTo(handle, here.offset);
  if (!back.status.ok()) return back;
  return end;
}

}  // namespace vrix::host
