# The CMake package an adapter written outside this tree finds with
# find_package(Vistar 0.1 REQUIRED): lib/cmake/Vistar/ with the config, version and
# targets files. While the version is 0.x, a minor version may change the adapter
# contract, so only the same major and minor version is compatible.
include(CMakePackageConfigHelpers)

set(VISTAR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vistar)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VistarConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/VistarConfig.cmake
  INSTALL_DESTINATION ${VISTAR_PACKAGE_DIR})
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/package/VistarConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)

install(EXPORT vistar NAMESPACE Vistar:: FILE VistarTargets.cmake DESTINATION ${VISTAR_PACKAGE_DIR})
install(FILES
  ${CMAKE_BINARY_DIR}/package/VistarConfig.cmake
  ${CMAKE_BINARY_DIR}/package/VistarConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/VistarAdapter.cmake
  DESTINATION ${VISTAR_PACKAGE_DIR})
