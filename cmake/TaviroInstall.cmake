include(CMakePackageConfigHelpers)

set(TAVIRO_EXPORTED_TARGETS)
foreach(part linalg stage integrator model)
  if(TARGET taviro_${part})
    list(APPEND TAVIRO_EXPORTED_TARGETS taviro_${part})
    set_target_properties(taviro_${part} PROPERTIES EXPORT_NAME ${part})
  endif()
endforeach()
if(NOT TAVIRO_EXPORTED_TARGETS)
  return()
endif()
install(TARGETS ${TAVIRO_EXPORTED_TARGETS} EXPORT taviroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT taviroTargets NAMESPACE taviro:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/taviro)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/taviroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/taviroConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/taviro)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/taviroConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/taviroConfig.cmake ${PROJECT_BINARY_DIR}/taviroConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/taviro)
