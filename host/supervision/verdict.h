// How the launcher learns that panelhost's supervisor reached its verdict,
// out of the module's reach: a module runs in the worker, and could end
// the supervisor with any exit code it likes, a success among them. The
// launcher names a file of its own in PANELHOST_VERDICT; the supervisor
// takes the name out of the environment before any worker starts (so no
// worker inherits it), marks the file as it starts, and writes its exit
// code there as its very last act; the file goes as the supervisor ends,
// and the launcher reads it through a handle it opened before. A run that
// marked it but left no verdict was ended from outside; one that did not
// mark it never started.
#pragma once

namespace host {

// The name PANELHOST_VERDICT gives, taken out of the environment, and the
// file marked; nothing when it is not set (panelhost.exe run bare).
void take_verdict_file();
// Once its worker runs: from here an interrupt the launcher hands on
// reaches a supervisor that waits (one that came as it started the worker
// could cut Wine's start of it short). Said once.
void mark_interruptible();
void give_verdict(int exit_code);

} // namespace host
