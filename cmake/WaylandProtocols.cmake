# Protocol code for the Wayland display and its tests, generated at build time with
# wayland-scanner from the XML that Debian ships; nothing generated is kept in the tree.
#
#   wayland_protocol(NAME XML)  makes the files ${NAME}-client-protocol.h,
#   ${NAME}-server-protocol.h and ${NAME}-protocol.c in ${NELK_PROTOCOL_DIR}.
#
# A target in any folder may list those files as sources once it depends on the target
# nelk_wayland_protocols, which makes them all.
#
# Found here: NELK_WAYLAND_SCANNER, and the XML files NELK_XDG_SHELL_XML, NELK_XDG_OUTPUT_XML,
# NELK_LAYER_SHELL_XML and NELK_VIRTUAL_POINTER_XML.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(NELK_WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(wayland_protocols_dir wayland-protocols pkgdatadir)
if(NOT NELK_WAYLAND_SCANNER OR NOT wayland_protocols_dir)
    message(FATAL_ERROR "wayland-scanner and wayland-protocols are needed for NELK_WITH_WAYLAND "
        "(Debian: libwayland-dev wayland-protocols)")
endif()
set(NELK_XDG_SHELL_XML ${wayland_protocols_dir}/stable/xdg-shell/xdg-shell.xml)
set(NELK_XDG_OUTPUT_XML ${wayland_protocols_dir}/unstable/xdg-output/xdg-output-unstable-v1.xml)

# The wlr protocols come with the Rust crate's sources, in a folder named after its version.
file(GLOB wlr_folders LIST_DIRECTORIES true
    /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable)
list(SORT wlr_folders COMPARE NATURAL ORDER DESCENDING)
set(NELK_LAYER_SHELL_XML "")
foreach(folder ${wlr_folders})
    if(EXISTS ${folder}/wlr-layer-shell-unstable-v1.xml)
        set(NELK_LAYER_SHELL_XML ${folder}/wlr-layer-shell-unstable-v1.xml)
        set(NELK_VIRTUAL_POINTER_XML ${folder}/wlr-virtual-pointer-unstable-v1.xml)
        break()
    endif()
endforeach()
if(NOT NELK_LAYER_SHELL_XML)
    message(FATAL_ERROR "wlr-layer-shell-unstable-v1.xml is needed for NELK_WITH_WAYLAND "
        "(Debian: librust-wayland-protocols-dev)")
endif()
message(STATUS "Layer shell protocol: ${NELK_LAYER_SHELL_XML}")

set(NELK_PROTOCOL_DIR ${CMAKE_BINARY_DIR}/protocols)
file(MAKE_DIRECTORY ${NELK_PROTOCOL_DIR})

function(wayland_protocol name xml)
    set(base ${NELK_PROTOCOL_DIR}/${name})
    add_custom_command(
        OUTPUT ${base}-client-protocol.h ${base}-server-protocol.h ${base}-protocol.c
        COMMAND ${NELK_WAYLAND_SCANNER} client-header ${xml} ${base}-client-protocol.h
        COMMAND ${NELK_WAYLAND_SCANNER} server-header ${xml} ${base}-server-protocol.h
        COMMAND ${NELK_WAYLAND_SCANNER} private-code ${xml} ${base}-protocol.c
        DEPENDS ${xml}
        COMMENT "Generating the ${name} protocol code"
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY nelk_protocol_files
        ${base}-client-protocol.h ${base}-server-protocol.h ${base}-protocol.c)
endfunction()

wayland_protocol(xdg-shell ${NELK_XDG_SHELL_XML})
wayland_protocol(xdg-output-unstable-v1 ${NELK_XDG_OUTPUT_XML})
wayland_protocol(wlr-layer-shell-unstable-v1 ${NELK_LAYER_SHELL_XML})
wayland_protocol(wlr-virtual-pointer-unstable-v1 ${NELK_VIRTUAL_POINTER_XML})

get_property(protocol_files GLOBAL PROPERTY nelk_protocol_files)
add_custom_target(nelk_wayland_protocols DEPENDS ${protocol_files})
