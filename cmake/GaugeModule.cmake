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

# Four sections (cmake/gauge_module.ld), the export and import directories
# pointed into .data after the link, the headers packed into 512 bytes, .rsrc
# read-only and the checksum set (tools/finish_module.py).
set(GAUGE_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/gauge_module.ld)

# The framework's sources, compiled with each module's own flags.
set(FRAMEWORK_DIR ${PROJECT_SOURCE_DIR}/framework)

# add_gauge_module(<name> BASE <address> SOURCES ... RESOURCES <rc> ART <generator>
#                  [LIBRARIES ...] [NO_STANDARD_ENTRY])
# BASE: the module's preferred image base, its own and clear of the range
# where Windows and Wine place their system DLLs (0x60000000 and up).
function(add_gauge_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_STANDARD_ENTRY" "RESOURCES;ART;BASE"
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
    set(link_map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    target_link_options(${name} PRIVATE -Wl,-T,${GAUGE_LINKER_SCRIPT} -Wl,-Map,${link_map}
                        -Wl,--image-base,${arg_BASE})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${GAUGE_LINKER_SCRIPT})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/finish_module.py
                $<TARGET_FILE:${name}> ${link_map}
        VERBATIM)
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
