// Logs every DirectSound call a module makes, real DirectSound or a double,
// in the host's call log: the module's import of DirectSoundCreate is bound
// to a routine that wraps the device and its buffers.
#pragma once

#include <windows.h>

namespace host {

class PanelHost;

// Returns false when the module does not import DirectSoundCreate.
bool trace_direct_sound(HMODULE module, PanelHost& host);

// The host is going: later calls (the device outlives it) are not logged.
void stop_tracing_direct_sound(PanelHost& host);

} // namespace host
