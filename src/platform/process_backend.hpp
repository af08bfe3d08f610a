#pragma once
// Shared by the process backends: the count of children whose reader has not finished yet.

namespace zafro::platform {

void child_started();
// Called by a child's reader as its very last step, once the child is reaped and its stream ended.
void child_finished();

}  // namespace zafro::platform
