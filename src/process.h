// Fitting the process to speak the protocol on its standard descriptors.
#pragma once

namespace resolver {

// Call first, before anything opens or allocates much:
// - opens the null device on each of descriptors 0, 1 and 2 that is not open, so that no later
//   file or socket takes its number;
// - gives SIGPIPE and SIGTERM their default actions, and unblocks them, SIGINT and SIGHUP: a
//   write to a closed pipe, a termination, an interrupt or a hang-up ends the process at once.
//   SIGINT and SIGHUP keep the disposition the host gave them, so an ignored one stays ignored.
//   Installs no handler;
// - ignores SIGXFSZ, so that a write past the file-size limit fails like a write to a full disk
//   instead of ending the process;
// - keeps secrets out of crash dumps: no core file is ever written, and on Linux the process is
//   not dumpable, so other processes of the same user cannot read its memory;
// - ends the process by SIGABRT, silently, should an exception ever escape.
void prepare_process();

}  // namespace resolver
