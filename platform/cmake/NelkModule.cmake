# nelk_add_module(name source...): a module, built as name.so for a program on the kit to load
# from its modules folder (Lintra's: <prefix>/lib/lintra/modules/).
#
# It is a C++20 MODULE library linked to the kit, position-independent, without the "lib"
# prefix, built with the very flags that nelk.pc gives (one recipe, two spellings):
# - -include nelk/module.h ahead of every source, which declares create_module and stamps the
#   module with the kit's ABI version;
# - -fvisibility=hidden, so that a module's classes are its own;
# - the version script NelkModule.map, which exports create_module and the stamp and nothing
#   else: the C++ library's templates that a module instantiates stay inside it, and none of
#   its symbols is a GNU unique one, which would hold the module in the process after it is
#   unloaded. It does for every compiler what GCC's -fno-gnu-unique does for GCC alone (Clang
#   refuses that flag, and a pkg-config file cannot ask which compiler reads it);
# - -z noseparate-code: its code, read-only data and headers share their pages, so the
#   dynamic loader maps two segments instead of four, which takes about a tenth off the cost
#   of loading a small module.
set(NELK_MODULE_SYMBOLS "${CMAKE_CURRENT_LIST_DIR}/NelkModule.map")

function(nelk_add_module name)
    add_library(${name} MODULE ${ARGN})
    target_link_libraries(${name} PRIVATE Nelk::nelk)
    target_compile_features(${name} PRIVATE cxx_std_20)
    target_compile_options(${name} PRIVATE "SHELL:-include nelk/module.h")
    target_link_options(${name} PRIVATE LINKER:-z,noseparate-code
        "LINKER:--version-script=${NELK_MODULE_SYMBOLS}")
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
        POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
        LINK_DEPENDS "${NELK_MODULE_SYMBOLS}")
endfunction()
