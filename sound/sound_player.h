// The gauge kit's sound library, gauge_sound: the window switch's own
// click sound player, which plays a module's WAVE resource
// through DirectSound. Its sources live with the switch, in gauges/viewtoggle/;
// gauges include it from here.
#pragma once

#include "gauges/viewtoggle/sound_player.h"
