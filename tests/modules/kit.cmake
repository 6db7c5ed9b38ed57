# Add-ons for the kit's image loader tests.
add_fixture_module(kit_good kit/Good.cpp)
add_fixture_module(kit_no_entry kit/NoEntry.cpp)
add_fixture_module(kit_data_entry kit/DataEntry.cpp)
add_fixture_module(kit_unresolved kit/Unresolved.cpp)
# The object links although one symbol is defined nowhere; binding at load then fails.
target_link_options(kit_unresolved PRIVATE -Wl,--unresolved-symbols=ignore-all)
# The good add-on without its symbol table and debug information: little but its loaded
# segments is left, so a copy cut short anywhere before its end cuts one of them.
add_fixture_module(kit_stripped kit/Good.cpp)
target_link_options(kit_stripped PRIVATE -s)
# The good add-on marked to stay loaded after its last dlclose, as images with GNU unique
# symbols do.
add_fixture_module(kit_resident kit/Good.cpp)
target_link_options(kit_resident PRIVATE -Wl,-z,nodelete)
# Add-ons stamped with an ABI version: another one, found through either kind of hash table,
# and the kit's own.
function(add_stamped_fixture name stamp)
    add_fixture_module(${name} kit/Stamped.cpp)
    target_compile_definitions(${name} PRIVATE KIT_STAMP=${stamp} KIT_STAMP_TEXT="${name}")
endfunction()
add_stamped_fixture(kit_abi_other 7)
add_stamped_fixture(kit_abi_other_sysv 7)
target_link_options(kit_abi_other_sysv PRIVATE -Wl,--hash-style=sysv)
add_stamped_fixture(kit_abi_same N_ABI_VERSION)
# An add-on whose own looper class ends in its code while a test unloads it.
add_fixture_module(kit_ending_looper kit/EndingLooper.cpp)
# Without GNU unique symbols, which would keep it loaded after its unload.
target_compile_options(kit_ending_looper PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
# Modules built exactly as an author's are (nelk_add_module), so that they carry the ABI stamp
# as nelk/module.h makes it, a weak symbol, with either kind of hash table; the "other" ones
# were built against headers of the next ABI version.
file(STRINGS ${CMAKE_SOURCE_DIR}/platform/include/nelk/version.h abi_line
    REGEX "N_ABI_VERSION = [0-9]+;")
string(REGEX REPLACE ".*N_ABI_VERSION = ([0-9]+).*" "\\1" kit_abi "${abi_line}")
math(EXPR kit_other_abi "${kit_abi} + 1")
file(READ ${CMAKE_SOURCE_DIR}/platform/include/nelk/version.h version_header)
string(REPLACE "N_ABI_VERSION = ${kit_abi};" "N_ABI_VERSION = ${kit_other_abi};" version_header
    "${version_header}")
set(kit_other_headers ${CMAKE_CURRENT_BINARY_DIR}/other_abi_headers)
file(CONFIGURE OUTPUT ${kit_other_headers}/nelk/version.h CONTENT "${version_header}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/include/nelk/version.h)
foreach(style gnu sysv)
    foreach(abi same other)
        set(name kit_authored_${abi}_${style})
        nelk_add_module(${name} kit/Authored.cpp)
        target_link_options(${name} PRIVATE -Wl,--hash-style=${style})
        set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${NELK_FIXTURE_DIR})
        add_lintra_flags(${name})
        if(abi STREQUAL "other")
            target_include_directories(${name} BEFORE PRIVATE ${kit_other_headers})
        endif()
    endforeach()
endforeach()
# The good add-on with versions of its own, which the dynamic loader reads as it loads it.
add_fixture_module(kit_versioned kit/Good.cpp)
target_link_options(kit_versioned PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/kit/Versioned.map)
set_property(TARGET kit_versioned APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/kit/Versioned.map)
# An add-on of thousands of exported functions: its symbol and hash tables reach far past the
# first bytes the loader reads at once.
set(kit_large_source ${CMAKE_CURRENT_BINARY_DIR}/Large.cpp)
set(kit_large_lines "// Made by tests/modules/kit.cmake.\n")
foreach(i RANGE 2999)
    string(APPEND kit_large_lines "extern \"C\" int kit_large_${i}() { return ${i}; }\n")
endforeach()
file(CONFIGURE OUTPUT ${kit_large_source} CONTENT "${kit_large_lines}" @ONLY)
add_fixture_module(kit_large ${kit_large_source})
