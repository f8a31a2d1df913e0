// Fitting the process to speak the protocol on its standard descriptors.
#pragma once

namespace resolver {

// Opens the null device on each of descriptors 0, 1 and 2 that is not open, so that no later
// file or socket takes its number. Gives SIGPIPE and SIGTERM their default actions, unblocked:
// a write to a closed pipe and a termination request end the process at once. SIGINT and
// SIGHUP keep what the host gave them. Installs no handler. Call first, before anything opens.
void prepare_process();

}  // namespace resolver
