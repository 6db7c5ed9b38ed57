# find_package(Nelk): the kit as Nelk::nelk, the module test harness (nelk/testing/module.h) as
# Nelk::testing, and nelk_add_module(name source...) to build a module.
include("${CMAKE_CURRENT_LIST_DIR}/NelkTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/NelkModule.cmake")
