// The gauge kit's sound library, gauge_sound: the window switch's own
// chunk walk and format rule, which find a RIFF image's
// format block and samples and judge whether DirectSound may be given them. Its sources live with
// the switch, in gauges/viewtoggle/; gauges include it from here.
#pragma once

#include "gauges/viewtoggle/wave_chunks.h"
