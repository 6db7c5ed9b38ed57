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
