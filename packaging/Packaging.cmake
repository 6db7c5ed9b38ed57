# What an install holds besides the programs and libraries: the man pages, the desktop entry,
# and each Debian package's copyright and changelog. Then the packages themselves, built by
# CPack from the same install (scripts/package): lintra, the program with its stock modules
# and the kit's runtime; libnelk-dev, what a module's author builds and tests with.
set(LINTRA_MAINTAINER "Lintra maintainers <maintainers@lintra.invalid>"
    CACHE STRING "The packages' maintainer")

# Man pages and changelogs are installed compressed, as Debian has them: gzip -9n, with no name
# or time stamp in the file, so the same source gives the same bytes.
set(gzipped_files)
function(install_gzipped source name destination component)
    set(output ${CMAKE_BINARY_DIR}/packaging/${component}/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/${component}
        COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${output}
        DEPENDS ${source} VERBATIM)
    set(gzipped_files ${gzipped_files} ${output} PARENT_SCOPE)
    install(FILES ${output} DESTINATION ${destination} COMPONENT ${component})
endfunction()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc)
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/lintra.1 lintra.1 ${CMAKE_INSTALL_MANDIR}/man1 lintra)
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/lintra-user.1 lintra-user.1 ${CMAKE_INSTALL_MANDIR}/man1
    lintra)
install_gzipped(${CMAKE_SOURCE_DIR}/tools/preview/lintra-preview.1 lintra-preview.1
    ${CMAKE_INSTALL_MANDIR}/man1 dev)
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/changelog changelog ${doc_dir}/lintra lintra)
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/changelog changelog ${doc_dir}/libnelk-dev dev)
add_custom_target(packaging_files ALL DEPENDS ${gzipped_files})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc_dir}/lintra COMPONENT lintra)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc_dir}/libnelk-dev
    COMPONENT dev)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintra.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT lintra)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lintra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LINTRA_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lintra dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The first line of a description is the summary; CPack indents the others.
# Dependencies come from the binaries; libpng, which the kit loads by name for its snapshots,
# and the library of the same version for the SDK are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The SDK's programs need libnelk.so.N, which is in the other package: dpkg-shlibdeps finds it
# in the build tree instead, and the SDK's dependency on lintra stands for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LINTRA_PACKAGE_NAME lintra)
set(CPACK_DEBIAN_LINTRA_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_LINTRA_PACKAGE_DEPENDS "libpng16-16")
# libnelk.so.N is in a folder of the dynamic loader's: its cache is updated by the trigger.
set(CPACK_DEBIAN_LINTRA_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
# A control file is copied with its mode, which in a tree cloned under umask 002 or unpacked
# as root is 0664: Debian's rules give it 0644 (0755 for a script) whatever the tree says.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_COMPONENT_LINTRA_DESCRIPTION "small bar of modules at the corner of the screen
Lintra docks a bar without a title at the bottom-right corner of the
screen and fills it with modules: small views that add-ons in its
modules folder supply. This package holds the bar, its stock modules
(the processor's load, the memory in use) and the application kit it
runs on, libnelk.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnelk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "lintra (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "g++, cmake | pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "SDK for Lintra modules: the libnelk kit's headers and recipes
The headers of libnelk, the application kit that Lintra runs on, with
nelk.pc and the Nelk CMake package (nelk_add_module) to build modules
for the bar, a test harness that hosts a module as the bar does
(nelk/testing/module.h, libnelk-testing.a), and lintra-preview, which
writes a module as the bar shows it to a PNG file.")

set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
