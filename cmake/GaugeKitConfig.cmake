# find_package(GaugeKit CONFIG): add_gauge_module and the kit's tools for a
# project of its own. Point CMAKE_PREFIX_PATH at the kit's folder, and build
# with the kit's toolchain file (cmake/i686-w64-mingw32.cmake).
#
# Gives:
#   add_gauge_module(...)   see GaugeModule.cmake beside this file
#   GaugeKit_VERSION        the kit's version (also GAUGE_KIT_VERSION in C++)
#   GAUGE_KIT_ROOT          the kit's folder
#   GAUGE_KIT_PANELHOST     bin/panelhost, which runs panelhost.exe through Wine
include(${CMAKE_CURRENT_LIST_DIR}/GaugeModule.cmake)
set(GaugeKit_VERSION ${GAUGE_KIT_VERSION})
set(GAUGE_KIT_PANELHOST ${GAUGE_KIT_ROOT}/bin/panelhost)
