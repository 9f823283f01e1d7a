// The gauge kit's sound library, gauge_sound: the window switch's own
// WAVE resource lookup, which finds a resource's format
// block and samples. Its sources live with the switch, in gauges/viewtoggle/;
// gauges include it from here.
#pragma once

#include "gauges/viewtoggle/wave_resource.h"
