# Installs the build, then configures, builds and runs the consumer against the installed copy.

foreach(var STRELO_BUILD_DIR WORK_DIR CONSUMER_SOURCE_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "RunConsumer.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(config_args)
if(BUILD_CONFIG)
  set(config_args --config ${BUILD_CONFIG})
endif()

run("Installing ${STRELO_BUILD_DIR} into ${prefix}"
  ${CMAKE_COMMAND} --install ${STRELO_BUILD_DIR} --prefix ${prefix} ${config_args})

# Only the installed copy may satisfy find_package: no package registry, no build tree.
run("Configuring the consumer"
  ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${consumer_build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_BUILD_TYPE=${BUILD_CONFIG}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}
    -DEXPECTED_STRELO_DIR=${prefix})

run("Building the consumer" ${CMAKE_COMMAND} --build ${consumer_build} ${config_args})

find_program(consumer_exe strelo_consumer PATHS ${consumer_build} ${consumer_build}/${BUILD_CONFIG} NO_DEFAULT_PATH)
if(NOT consumer_exe)
  message(FATAL_ERROR "The consumer executable was not found under ${consumer_build}")
endif()
set(picture ${WORK_DIR}/speed.png)
run("Running the consumer" ${consumer_exe} ${picture})
if(NOT run_output MATCHES "Tau 0\\.8\nwrote " OR NOT EXISTS ${picture})
  message(FATAL_ERROR "The consumer printed an unexpected result:\n${run_output}")
endif()
file(SIZE ${picture} picture_bytes)
if(picture_bytes LESS 2000)
  message(FATAL_ERROR "The consumer's picture ${picture} holds only ${picture_bytes} bytes")
endif()
message(STATUS "The consumer printed:\n${run_output}")
