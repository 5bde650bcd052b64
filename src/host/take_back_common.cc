// Putting a file back as it was before a block was written into it.
#include "host/host.h"

namespace vrix::host {

Status takeBack(const TakeBack& undo) {
  // The length first: whatever the block added beyond it goes; then the
  // bytes it wrote over within it come back.
  if (Status cut = setFileLength(undo.handle, undo.length); !cut.ok()) return cut;
  if (undo.displacedCount == 0) return Status{};
  if (Positioned at = seekTo(undo.handle, undo.offset); !at.status.ok()) return at.status;
  const Transferred put = writeBytes(undo.handle, undo.displaced.data(), undo.displacedCount);
  if (!put.status.ok()) return put.status;
  // A disk that takes fewer bytes than it gave back a moment ago is full.
  if (put.count < undo.displacedCount) return Status{Failure::diskFull, 0};
  return Status{};
}

}  // namespace vrix::host
