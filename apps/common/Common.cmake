# Code shared by the programs under apps/ (strelo-sim, strelo-validate); included by each, and
# by the validation tests, which are built also when the apps are not.
if(NOT TARGET strelo_apps_common)
  add_library(strelo_apps_common STATIC ${CMAKE_CURRENT_LIST_DIR}/SignalSummary.cpp)
  target_include_directories(strelo_apps_common PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(strelo_apps_common PRIVATE strelo_options strelo_warnings)
endif()
