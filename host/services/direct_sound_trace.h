// Logs every DirectSound call a module makes, real DirectSound or a double,
// in its host's call log: the module's import of DirectSoundCreate is bound
// to a routine that wraps the device and its buffers. Each module keeps its
// own record of the real routine, and a device outlives its host silently.
#pragma once

namespace host {

class ModuleImage;
class ServiceContext;

// Returns false when the module does not import DirectSoundCreate.
bool trace_direct_sound(const ModuleImage& module, ServiceContext& host);

// The DirectSound objects the modules left, released as the process ends:
// a sound server's threads left running then can abort the process.
void release_left_over_direct_sound();

// The host is going: later calls (the device outlives it) are not logged.
void stop_tracing_direct_sound(ServiceContext& host);

// Silenced, the host's module's DirectSoundCreate answers DSERR_NODRIVER without
// asking DirectSound, and a buffer it made before plays nothing: for runs
// that must not be heard.
void silence_direct_sound(ServiceContext& host, bool silenced);

} // namespace host
