# This repository's own, not the kit's: the previews of its gauges, which
# need its panelhost target.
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
