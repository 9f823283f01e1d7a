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
    -Wl,--gc-sections)

# GNU ld's own script writes the end of an import list even when there is no
# import, which costs a module without imports a whole .idata section. Such
# modules link with the same script, less that terminator.
execute_process(
    COMMAND ${CMAKE_LINKER} --verbose -mi386pe
    OUTPUT_VARIABLE ld_default_script
    COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*\n=+\n(.*)\n=+\n.*" "\\1" ld_default_script "${ld_default_script}")
string(REPLACE "LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);" ""
       ld_no_imports_script "${ld_default_script}")
set(GAUGE_NO_IMPORTS_SCRIPT ${CMAKE_BINARY_DIR}/gauge-no-imports.ld)
file(WRITE ${GAUGE_NO_IMPORTS_SCRIPT} "${ld_no_imports_script}")

# The framework's sources, compiled with each module's own flags.
set(FRAMEWORK_DIR ${PROJECT_SOURCE_DIR}/framework)

# add_gauge_module(<name> SOURCES ... RESOURCES <rc> ART <generator> [LIBRARIES ...]
#                  [NO_STANDARD_ENTRY])
function(add_gauge_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_STANDARD_ENTRY" "RESOURCES;ART"
                          "SOURCES;ART_OUTPUTS;LIBRARIES")
    set(art_dir ${CMAKE_CURRENT_BINARY_DIR}/art)
    list(TRANSFORM arg_ART_OUTPUTS PREPEND ${art_dir}/ OUTPUT_VARIABLE art_files)
    add_custom_command(
        OUTPUT ${art_files}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${art_dir}
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/${arg_ART} ${art_dir}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${arg_ART} ${PROJECT_SOURCE_DIR}/tools/bitmap.py
        COMMENT "Drawing the bitmaps of ${name}")
    add_custom_target(${name}_art DEPENDS ${art_files})

    set(framework_sources ${FRAMEWORK_DIR}/import_table.cpp)
    if(NOT arg_NO_STANDARD_ENTRY)
        list(APPEND framework_sources ${FRAMEWORK_DIR}/dll_entry.cpp)
    endif()

    add_library(${name} SHARED ${arg_SOURCES} ${framework_sources} ${arg_RESOURCES}
                               ${FRAMEWORK_DIR}/gauge_module.def)
    add_dependencies(${name} ${name}_art)
    set_source_files_properties(${arg_RESOURCES} PROPERTIES OBJECT_DEPENDS "${art_files}")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${art_dir})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_COMPILE_OPTIONS}>)
    target_link_options(${name} PRIVATE ${GAUGE_LINK_OPTIONS})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(NOT arg_LIBRARIES)
        target_link_options(${name} PRIVATE -Wl,-T,${GAUGE_NO_IMPORTS_SCRIPT})
    endif()
    set_target_properties(${name} PROPERTIES
        PREFIX "" SUFFIX ".gau"
        RUNTIME_OUTPUT_DIRECTORY ${DIST_DIR}/Gauges
        LIBRARY_OUTPUT_DIRECTORY ${DIST_DIR}/Gauges
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_property(GLOBAL APPEND PROPERTY GAUGE_MODULES ${name})
endfunction()

# add_gauge_previews(<module>): every look of the gauge as panelhost preview
# draws it, and its contact sheet, in dist/previews; built by the `previews`
# target, which runs panelhost under Wine.
function(add_gauge_previews module)
    set(sheet ${DIST_DIR}/previews/${module}_sheet.png)
    add_custom_command(
        OUTPUT ${sheet}
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:panelhost> preview --quiet
                $<TARGET_FILE:${module}> --out ${DIST_DIR}/previews
        DEPENDS panelhost ${module}
        COMMENT "Drawing the previews of ${module}"
        VERBATIM)
    add_custom_target(previews_${module} DEPENDS ${sheet})
    set_property(GLOBAL APPEND PROPERTY GAUGE_PREVIEWS previews_${module})
endfunction()
