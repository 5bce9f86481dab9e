# The host library: what strelo-sim, strelo-live, strelo-validate and the Python module share
# (scenarios, masks, pictures, VTK, probe and force tables, checkpoints, the divergence check,
# the thread cap, the number texts, the lid plane, the signal summary, the cuts of the wall links). Included by each
# program, and by the validation tests, which are built also when the apps are not. Its
# headers are included by path from the repository root ("apps/host/Scenarios.h").
if(NOT TARGET strelo_host)
  find_package(ZLIB REQUIRED)  # compressed VTK files
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  add_library(strelo_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Scenarios.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MaskLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Checkpoint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VtkWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FieldRange.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pictures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Probes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Forces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Divergence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadCount.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalSummary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Vocabulary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WallCuts.cpp)
  add_library(Strelo::Host ALIAS strelo_host)
  target_link_libraries(strelo_host PUBLIC Strelo::MC PkgConfig::CAIRO PkgConfig::FONTCONFIG
                        PRIVATE ZLIB::ZLIB strelo_options strelo_warnings)
endif()
