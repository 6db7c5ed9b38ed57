# Fixture add-ons for the crash guard's tests: a module that crashes where its file name
# says, and one that lists the descriptors an exec would keep. Without GNU unique symbols, as
# the bar's fixtures.
find_package(Threads REQUIRED)
add_fixture_module(crasher ${CMAKE_CURRENT_SOURCE_DIR}/crash/Crasher.cpp)
add_fixture_module(descriptors ${CMAKE_CURRENT_SOURCE_DIR}/crash/Descriptors.cpp)
foreach(name crasher descriptors)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    target_link_libraries(${name} PRIVATE Threads::Threads)
endforeach()
# Its crashes are the machine's own: a sanitizer's checks would report them and end the
# program before the fault.
if(NELK_SANITIZE)
    target_compile_options(crasher PRIVATE -fno-sanitize=all)
endif()
