// Pellux's own executable runs until it is told to end. A person ends it with Ctrl-C or a service
// manager with SIGTERM: both become "ForceCloseMessage" to the running monitor, which then ends as
// it does for any other program that sends it, and clears `PelluxHandle`.
#pragma once

namespace pellux {

// Installs the SIGINT and SIGTERM handlers and the thread that passes them on. A second signal
// while the first is passed on ends the process at once (the default action).
void ForwardStopSignals();

}  // namespace pellux
