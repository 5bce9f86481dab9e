# Installable package: a host writes find_package(Strelo) and links Strelo::MC.
include(CMakePackageConfigHelpers)

install(TARGETS strelo_options strelo_warnings strelo_platform strelo_geometries strelo_core strelo_mc
  EXPORT StreloTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

foreach(dir platform Strelo.Geometries Strelo.LB.Core Strelo.LB.MC)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "src" EXCLUDE)
endforeach()

install(EXPORT StreloTargets NAMESPACE Strelo:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Strelo)
configure_package_config_file(cmake/StreloConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/StreloConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Strelo)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/StreloConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/StreloConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/StreloConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Strelo)
