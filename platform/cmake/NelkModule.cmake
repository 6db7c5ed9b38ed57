# nelk_add_module(name source...): a module, built as name.so for a program on the kit to load
# from its modules folder (Lintra's: <prefix>/lib/lintra/modules/).
#
# It is a C++20 MODULE library linked to the kit, position-independent, without the "lib"
# prefix. Its symbols are hidden but for what nelk/module.h declares: create_module and the
# ABI stamp, which that header, put ahead of every source, gives the module. Hidden symbols
# keep a module's classes its own, and let it unload; so does GCC's -fno-gnu-unique, which
# makes no symbol that would hold the module in the process after it is unloaded.
#
# It is linked with -z noseparate-code: its code, read-only data and headers share their
# pages, so the dynamic loader maps two segments instead of four, which takes about a tenth
# off the cost of loading a small module.
function(nelk_add_module name)
    add_library(${name} MODULE ${ARGN})
    target_link_libraries(${name} PRIVATE Nelk::nelk)
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE "SHELL:-include nelk/module.h"
        $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
    target_link_options(${name} PRIVATE LINKER:-z,noseparate-code)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
