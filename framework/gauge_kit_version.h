// The gauge kit's version, the one place it is set: the kit's CMake package
// reads it from here. A gauge can require a kit at compile time:
//   static_assert(GAUGE_KIT_VERSION >= 10000, "needs gauge kit 1.0");
// Within one major version, what a record, a helper or add_gauge_module
// gives stays what it was; a new minor version only adds.
#pragma once

#define GAUGE_KIT_VERSION_MAJOR 1
#define GAUGE_KIT_VERSION_MINOR 0
#define GAUGE_KIT_VERSION_PATCH 0
// major * 10000 + minor * 100 + patch
#define GAUGE_KIT_VERSION                                                                          \
    (GAUGE_KIT_VERSION_MAJOR * 10000 + GAUGE_KIT_VERSION_MINOR * 100 + GAUGE_KIT_VERSION_PATCH)
