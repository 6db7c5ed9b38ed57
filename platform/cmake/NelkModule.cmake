# nelk_add_module(name source...): a module, built as name.so for a program on the kit to load
# from its modules folder (Lintra's: <prefix>/lib/lintra/modules/).
#
# It is a C++20 MODULE library linked to the kit, position-independent, without the "lib"
# prefix, built with the very flags that nelk.pc gives (one recipe, two spellings):
# - -include nelk/module.h ahead of every source, which declares create_module and stamps the
#   module with the kit's ABI version;
# - the version script NelkModule.map, which exports create_module and the stamp and nothing
#   else: a module's classes, and the C++ library's templates that it instantiates, are its
#   own and bound inside it, and none of its symbols is a GNU unique one, which would hold the
#   module in the process after it is unloaded. The script does at link time, for every
#   compiler, what -fvisibility=hidden and GCC's -fno-gnu-unique did at compile time: Clang
#   refuses -fno-gnu-unique, a pkg-config file cannot ask which compiler reads it, and a
#   visibility flag in a pkg-config file is one that Debian's lintian refuses
#   (pkg-config-bad-directive);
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
        POSITION_INDEPENDENT_CODE ON LINK_DEPENDS "${NELK_MODULE_SYMBOLS}")
endfunction()
