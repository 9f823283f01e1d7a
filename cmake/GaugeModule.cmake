# How a gauge module is built: a 32-bit DLL named <name>.gau with no C
# runtime, loadable by Windows 95, 98 and NT4 as well as today's Windows.

set(GAUGE_COMPILE_OPTIONS
    -O2 -march=i686 -mfpmath=387 -mno-sse -mno-mmx
    -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-ident)

set(GAUGE_LINK_OPTIONS
    -nostdlib -shared -s
    -Wl,--entry,_DllMain@12
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--file-alignment,512 -Wl,--section-alignment,4096
    -Wl,--enable-reloc-section -Wl,--no-insert-timestamp
    -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
    -Wl,--gc-sections
    -Wl,--no-demangle) # the link's messages name symbols as gauge_link.py reads them

# Everything the function needs lies beside this file or one folder up, in
# this repository as in a copy of the kit: found from here, never from the
# including project's folders.
get_filename_component(GAUGE_KIT_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(GAUGE_KIT_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Four sections (gauge_module.ld), the export and import directories
# pointed into .data after the link, the standard headers (16 data
# directories) at their floor, .rsrc read-only and the checksum set
# (tools/finish_module.py).
set(GAUGE_LINKER_SCRIPT ${GAUGE_KIT_CMAKE_DIR}/gauge_module.ld)
# The routines' names in NAME.gau.symbols beside each module, demangled.
find_program(GAUGE_CXXFILT NAMES i686-w64-mingw32-c++filt c++filt)
if(NOT GAUGE_CXXFILT)
    set(GAUGE_CXXFILT "")
endif()

# The framework's sources, compiled with each module's own flags.
set(FRAMEWORK_DIR ${GAUGE_KIT_ROOT}/framework)

# The kit's version, as framework/gauge_kit_version.h sets it.
file(STRINGS ${FRAMEWORK_DIR}/gauge_kit_version.h version_lines
     REGEX "^#define GAUGE_KIT_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
set(GAUGE_KIT_VERSION "")
foreach(part MAJOR MINOR PATCH)
    set(found "")
    foreach(line ${version_lines})
        if(line MATCHES "^#define GAUGE_KIT_VERSION_${part} ([0-9]+)$")
            set(found ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(found STREQUAL "")
        message(FATAL_ERROR "${FRAMEWORK_DIR}/gauge_kit_version.h sets no GAUGE_KIT_VERSION_${part}")
    endif()
    list(APPEND GAUGE_KIT_VERSION ${found})
endforeach()
list(JOIN GAUGE_KIT_VERSION "." GAUGE_KIT_VERSION)

if(NOT Python3_EXECUTABLE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

# Where the modules go: dist/Gauges of a project that sets DIST_DIR, else
# the build folder.
if(NOT DEFINED GAUGE_OUTPUT_DIR)
    if(DEFINED DIST_DIR)
        set(GAUGE_OUTPUT_DIR ${DIST_DIR}/Gauges)
    else()
        set(GAUGE_OUTPUT_DIR ${CMAKE_BINARY_DIR})
    endif()
endif()

# Windows and Wine place their system DLLs from here up.
set(GAUGE_SYSTEM_DLL_RANGE 0x60000000)

# add_gauge_module(<name> BASE <address> SOURCES <file>...
#                  [ART <generator.py> ART_OUTPUTS <file>...] [RESOURCES <file.rc>...]
#                  [VERSION <x.y.z> [DESCRIPTION <text>] [PRODUCT <text>] [COMPANY <text>]]
#                  [LIBRARIES <library>...] [NO_STANDARD_ENTRY] [NOT_SHIPPED])
# Builds <name>.gau into GAUGE_OUTPUT_DIR (dist/Gauges here).
#   BASE         the module's preferred image base: its own, a multiple of
#                0x10000, from 0x10000000 to 0x5FFF0000 (from 0x60000000 on,
#                Windows and Wine put their DLLs).
#   ART          a Python script that draws the module's bitmaps and sounds
#                into the folder it is given (tools/bitmap.py is on its
#                path); ART_OUTPUTS names every file it writes there, for
#                the resource script to include.
#   VERSION      writes the module's version resource from the arguments;
#                leave it out when a resource script has a VERSIONINFO.
#   NO_STANDARD_ENTRY  the module has a DllMain of its own.
#   NOT_SHIPPED  an example or a test fixture: not part of the release.
function(add_gauge_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_STANDARD_ENTRY;NOT_SHIPPED"
                          "ART;BASE;VERSION;DESCRIPTION;PRODUCT;COMPANY"
                          "SOURCES;RESOURCES;ART_OUTPUTS;LIBRARIES")
    set(context "add_gauge_module(${name})")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${context}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "${context}: SOURCES is missing: name the gauge's .cpp files")
    endif()
    if(NOT arg_BASE)
        message(FATAL_ERROR "${context}: BASE is missing: give the module a preferred image "
                            "base of its own, a multiple of 0x10000 from 0x10000000 to "
                            "0x5FFF0000, for example BASE 0x4C400000")
    endif()
    if(NOT arg_BASE MATCHES "^0[xX][0-9a-fA-F]+$")
        message(FATAL_ERROR "${context}: BASE ${arg_BASE} is not a hexadecimal address "
                            "such as 0x4C400000")
    endif()
    math(EXPR base_value "${arg_BASE}")
    math(EXPR system_range "${GAUGE_SYSTEM_DLL_RANGE}")
    math(EXPR base_remainder "${base_value} % 65536")
    if(NOT base_remainder EQUAL 0)
        message(FATAL_ERROR "${context}: BASE ${arg_BASE} is not a multiple of 0x10000 (64 KiB), "
                            "which Windows requires of an image base")
    endif()
    if(base_value LESS 268435456 OR NOT base_value LESS system_range)
        message(FATAL_ERROR "${context}: BASE ${arg_BASE} is not from 0x10000000 to 0x5FFF0000: "
                            "below, it meets the program's own memory; from "
                            "${GAUGE_SYSTEM_DLL_RANGE} on, Windows' and Wine's system DLLs")
    endif()
    if(arg_ART AND NOT arg_ART_OUTPUTS)
        message(FATAL_ERROR "${context}: ART ${arg_ART} needs ART_OUTPUTS: name every file "
                            "the script writes, so that the resources are rebuilt after it")
    endif()
    if(arg_ART_OUTPUTS AND NOT arg_ART)
        message(FATAL_ERROR "${context}: ART_OUTPUTS without ART: name the script that writes them")
    endif()
    if((arg_DESCRIPTION OR arg_PRODUCT OR arg_COMPANY) AND NOT arg_VERSION)
        message(FATAL_ERROR "${context}: DESCRIPTION, PRODUCT and COMPANY go into the version "
                            "resource that VERSION writes: give VERSION too")
    endif()

    set(art_dir ${CMAKE_CURRENT_BINARY_DIR}/art)
    set(art_files "")
    if(arg_ART)
        list(TRANSFORM arg_ART_OUTPUTS PREPEND ${art_dir}/ OUTPUT_VARIABLE art_files)
        add_custom_command(
            OUTPUT ${art_files}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${art_dir}
            COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${GAUGE_KIT_ROOT}/tools
                    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${arg_ART} ${art_dir}
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${arg_ART} ${GAUGE_KIT_ROOT}/tools/bitmap.py
            COMMENT "Drawing the bitmaps of ${name}"
            VERBATIM)
    endif()
    add_custom_target(${name}_art DEPENDS ${art_files})

    set(resources ${arg_RESOURCES})
    if(arg_VERSION)
        if(NOT arg_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
            message(FATAL_ERROR "${context}: VERSION ${arg_VERSION} is not of the form 1.2.3")
        endif()
        set(gauge_name ${name})
        set(gauge_version ${arg_VERSION})
        string(REPLACE "." ";" parts ${arg_VERSION})
        list(APPEND parts 0 0 0)
        list(SUBLIST parts 0 4 parts)
        string(REPLACE ";" ", " gauge_version_commas "${parts}")
        set(gauge_description "${arg_DESCRIPTION}")
        set(gauge_product "${arg_PRODUCT}")
        set(gauge_company "${arg_COMPANY}")
        foreach(text gauge_description gauge_product gauge_company)
            string(REPLACE "\"" "\"\"" ${text} "${${text}}")
        endforeach()
        set(version_rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
        configure_file(${GAUGE_KIT_CMAKE_DIR}/gauge_version.rc.in ${version_rc} @ONLY)
        list(APPEND resources ${version_rc})
    endif()

    set(framework_sources ${FRAMEWORK_DIR}/import_table.cpp)
    if(NOT arg_NO_STANDARD_ENTRY)
        list(APPEND framework_sources ${FRAMEWORK_DIR}/dll_entry.cpp)
    endif()

    add_library(${name} SHARED ${arg_SOURCES} ${framework_sources} ${resources}
                               ${FRAMEWORK_DIR}/gauge_module.def)
    add_dependencies(${name} ${name}_art)
    if(art_files)
        set_source_files_properties(${arg_RESOURCES} PROPERTIES OBJECT_DEPENDS "${art_files}")
    endif()
    target_include_directories(${name} PRIVATE ${GAUGE_KIT_ROOT} ${art_dir})
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_COMPILE_OPTIONS}>)
    target_link_options(${name} PRIVATE ${GAUGE_LINK_OPTIONS})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    set(link_map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    target_link_options(${name} PRIVATE -Wl,-T,${GAUGE_LINKER_SCRIPT} -Wl,-Map,${link_map}
                        -Wl,--image-base,${arg_BASE})
    # Linked again when the script or the post-link step changes.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${GAUGE_LINKER_SCRIPT}
                 ${GAUGE_KIT_ROOT}/tools/finish_module.py)
    # The link through gauge_link.py: a runtime helper or a dropped
    # initialiser fails the build in one line.
    set_target_properties(${name} PROPERTIES CXX_LINKER_LAUNCHER
        "${Python3_EXECUTABLE};${GAUGE_KIT_CMAKE_DIR}/gauge_link.py")
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${GAUGE_KIT_ROOT}/tools/finish_module.py
                $<TARGET_FILE:${name}> ${link_map} ${GAUGE_CXXFILT}
        BYPRODUCTS ${GAUGE_OUTPUT_DIR}/${name}.gau.symbols
        VERBATIM)
    set_target_properties(${name} PROPERTIES
        PREFIX "" SUFFIX ".gau"
        RUNTIME_OUTPUT_DIRECTORY ${GAUGE_OUTPUT_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${GAUGE_OUTPUT_DIR}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(NOT arg_NOT_SHIPPED)
        set_property(GLOBAL APPEND PROPERTY GAUGE_MODULES ${name})
    endif()
endfunction()

# add_gauge_library(<name> SOURCES <file>... [LIBRARIES <library>...])
# A static library of code for gauge modules, compiled as a module's own
# code is, for a module's LIBRARIES; LIBRARIES are what it links in turn.
function(add_gauge_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
    set(context "add_gauge_library(${name})")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${context}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "${context}: SOURCES is missing: name the library's .cpp files")
    endif()
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${GAUGE_KIT_ROOT})
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_COMPILE_OPTIONS}>)
    target_link_libraries(${name} INTERFACE ${arg_LIBRARIES})
endfunction()

# add_gauge_sound_library(): the target gauge_sound, for a module's
# LIBRARIES: the sound library, the window switch's sound player and wave
# reader (#include "sound/sound_player.h", namespace gauge_sound; kit 1.0's
# gauges/viewtoggle/sound_player.h and viewtoggle:: still work), which play
# a WAVE resource of the module through DirectSound, imported by ordinal as
# Windows 95's has it.
function(add_gauge_sound_library)
    if(TARGET gauge_sound)
        return()
    endif()
    set(sound_dir ${GAUGE_KIT_ROOT}/gauges/viewtoggle)
    set(dsound_import ${CMAKE_BINARY_DIR}/gauge_sound/libdsound_by_ordinal.a)
    add_custom_command(
        OUTPUT ${dsound_import}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gauge_sound
        COMMAND ${CMAKE_DLLTOOL} --input-def ${sound_dir}/dsound.def --output-lib ${dsound_import}
                --machine i386
        DEPENDS ${sound_dir}/dsound.def
        COMMENT "Making the DSOUND.dll import library")
    add_custom_target(gauge_sound_dsound_import DEPENDS ${dsound_import})
    add_gauge_library(gauge_sound
        SOURCES ${sound_dir}/sound_player.cpp ${sound_dir}/wave_resource.cpp
                ${sound_dir}/wave_chunks.cpp
        LIBRARIES ${dsound_import} kernel32 user32)
    add_dependencies(gauge_sound gauge_sound_dsound_import)
    target_include_directories(gauge_sound PUBLIC ${sound_dir})
    # A click's path runs once per click, not per frame: small beats fast there.
    target_compile_options(gauge_sound PRIVATE -Os)
endfunction()
