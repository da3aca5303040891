include(CMakePackageConfigHelpers)

set(TAVIRO_EXPORTED_TARGETS taviro_linalg taviro_integrator taviro_model)
install(TARGETS ${TAVIRO_EXPORTED_TARGETS} EXPORT taviroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(taviro_linalg PROPERTIES EXPORT_NAME linalg)
set_target_properties(taviro_integrator PROPERTIES EXPORT_NAME integrator)
set_target_properties(taviro_model PROPERTIES EXPORT_NAME model)

install(EXPORT taviroTargets NAMESPACE taviro:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/taviro)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/taviroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/taviroConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/taviro)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/taviroConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/taviroConfig.cmake ${PROJECT_BINARY_DIR}/taviroConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/taviro)
