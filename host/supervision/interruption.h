// Ctrl+C and Ctrl+Break, which is also what the launcher's SIGINT, SIGTERM
// and SIGHUP become: the supervisor ends its worker (which leaves them to
// it) and the command, in one line, with exit 130.
#pragma once

namespace host {

// The supervisor's: an interruption is noted, not the end of the process.
void catch_interruptions();
// The worker's: its supervisor ends it.
void ignore_interruptions();
bool interrupted();

} // namespace host
