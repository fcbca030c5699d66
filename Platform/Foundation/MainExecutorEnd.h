#pragma once

namespace platform {

// Lets go, unrun, of the work waiting for the main executor, and of work
// posted while it is let go. For the end of the application, after its event
// loop: nothing runs that work any more, and what it holds (an engine and its
// threads) then ends here instead of being kept past `main`.
void dropMainExecutorWork();

} // namespace platform
