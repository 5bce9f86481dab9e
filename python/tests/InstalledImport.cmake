# Installs the python component of BUILD_DIR into PREFIX and imports strelo from there, with
# the build tree off the path.
file(REMOVE_RECURSE ${PREFIX})
set(config_args)
if(BUILD_CONFIG)
  set(config_args --config ${BUILD_CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component python ${config_args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Installing the python component failed (${rc}):\n${out}\n${err}")
endif()
set(site ${PREFIX}/${PACKAGE_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${site} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c
    "import numpy, strelo; assert strelo.__file__.startswith('${site}'), strelo.__file__; c = numpy.zeros((6, 5), numpy.int8); c[:, 0] = c[:, -1] = 1; e = strelo.Engine(strelo.Geometry(c), nu=0.1); e.step(3); print('tau', e.tau, 'shape', e.fields()[0].shape)"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "tau 0\\.8 shape \\(6, 5\\)")
  message(FATAL_ERROR "Importing the installed strelo from ${site} failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")
