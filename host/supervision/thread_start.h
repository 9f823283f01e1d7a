// Wine 8.0 has a race in a 32-bit thread's start-up: a thread still in its
// first exchange with the wineserver when its process ends dies of the exit
// signal, and takes the process's exit code with it. DirectSound starts its
// threads in DirectSoundCreate and returns before they are up, so a process
// that plays a click and ends at once is exposed.
#pragma once

namespace host {

// Waits (up to two seconds) until every thread of the process has started,
// that is, has reached its thread-attach notifications. For the end of a
// process that may have started threads.
void wait_for_threads_to_start();

} // namespace host
