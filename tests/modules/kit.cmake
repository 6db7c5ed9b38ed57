# Add-ons for the kit's image loader tests.
add_fixture_module(kit_good kit/Good.cpp)
add_fixture_module(kit_no_entry kit/NoEntry.cpp)
add_fixture_module(kit_data_entry kit/DataEntry.cpp)
add_fixture_module(kit_unresolved kit/Unresolved.cpp)
# The object links although one symbol is defined nowhere; binding at load then fails.
target_link_options(kit_unresolved PRIVATE -Wl,--unresolved-symbols=ignore-all)
