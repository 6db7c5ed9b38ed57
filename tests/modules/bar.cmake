# Fixture add-ons for the bar's tests. Their views are named after the file they were loaded
# from, so a test can tell which module a frame holds. They are built without GNU unique
# symbols, which would keep an image loaded after its last unload; only GCC makes those, and
# only GCC knows the option.
set(bar_fixture_dir ${CMAKE_CURRENT_SOURCE_DIR}/bar)

function(add_bar_fixture name source)
    add_fixture_module(${name} ${bar_fixture_dir}/${source})
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

# The size comes from the file name: sized_31x15.so is 31 x 15. A copy under another name,
# such as b_30.5x15.so, has that size.
add_bar_fixture(sized_31x15 Sized.cpp)
add_bar_fixture(sized_20x25 Sized.cpp)
add_bar_fixture(lettered Lettered.cpp)
add_bar_fixture(declining Declining.cpp)
add_bar_fixture(no_entry NoEntry.cpp)
add_bar_fixture(nested Nested.cpp)
add_bar_fixture(growing Growing.cpp)
add_bar_fixture(recorder Recorder.cpp)
add_bar_fixture(throwing Throwing.cpp)
add_bar_fixture(colour_thrower ColourThrower.cpp)
add_bar_fixture(worker Worker.cpp)
add_bar_fixture(stalling Stalling.cpp)
add_bar_fixture(own_looper OwnLooper.cpp)
add_bar_fixture(twice Twice.cpp)
add_bar_fixture(parented Parented.cpp)
find_package(Threads REQUIRED)
target_link_libraries(worker PRIVATE Threads::Threads)
add_bar_fixture(flooder Flooder.cpp)
target_link_libraries(flooder PRIVATE Threads::Threads)
add_bar_fixture(resizing Resizing.cpp)
add_bar_fixture(other_abi OtherAbi.cpp)
add_bar_fixture(hook_thrower HookThrower.cpp)
add_bar_fixture(ticker Ticker.cpp)
add_bar_fixture(hanging Hanging.cpp)
