# Compile options shared by every target of the project.
#
# The lattice formulas fix their order of evaluation to the last bit, so the
# compiler may neither contract a*b+c into a fused multiply-add nor reassociate.
add_library(strelo_options INTERFACE)
add_library(Strelo::Options ALIAS strelo_options)
target_compile_options(strelo_options INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-ffp-contract=off>
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-fast-math>)
set_target_properties(strelo_options PROPERTIES EXPORT_NAME Options)

# Warnings apply to our own build only, not to a host that links the package. With
# STRELO_WERROR (the werror preset, and CI's dev build) each of them stops the build.
option(STRELO_WERROR "Treat the warnings of our own targets as errors" OFF)
add_library(strelo_warnings INTERFACE)
target_compile_options(strelo_warnings INTERFACE
  $<BUILD_INTERFACE:$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic>>)
if(STRELO_WERROR)
  target_compile_options(strelo_warnings INTERFACE $<BUILD_INTERFACE:$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Werror>>)
endif()

# strelo_library(<target> <export-name> SOURCES ... DEPENDS ...)
function(strelo_library target export_name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(Strelo::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name} POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC strelo_options ${ARG_DEPENDS} PRIVATE strelo_warnings)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
