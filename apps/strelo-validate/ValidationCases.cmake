# The validation cases, the report and its plots as a library, shared by the report command
# and the validation tests (which are built also when the apps are not).
include(${CMAKE_CURRENT_LIST_DIR}/../host/Host.cmake)
if(NOT TARGET strelo_validation_cases)
  add_library(strelo_validation_cases STATIC
    ${CMAKE_CURRENT_LIST_DIR}/EngineDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Poiseuille.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GhiaTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LidDrivenCavity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HighReCavity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CouetteLid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShearWave.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CylinderBenchmark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TaylorGreen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Plot.cpp)
  target_include_directories(strelo_validation_cases PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(strelo_validation_cases PUBLIC Strelo::MC Strelo::Host PRIVATE strelo_warnings)
endif()
