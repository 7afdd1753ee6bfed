# SPDX-License-Identifier: MIT
# Install rules: the library with its SONAME links, the header, a CMake
# package with version file and a pkg-config module; CPack archives from them.
include(CMakePackageConfigHelpers)

set(NORVAK_QEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/norvak_qel_common)

install(
  TARGETS norvak_qel_common
  EXPORT norvak_qel_commonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/norvak_qel_common.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
# The stream library beside it: the Python package's decoders load it.
install(
  TARGETS norvak_qel_stream
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(WIN32 AND NORVAK_QEL_BUILD_SHARED)
  # Beside the MinGW import library: the MSVC one, and the .def file it was
  # made from, for other toolchains.
  install(FILES ${NORVAK_QEL_MSVC_IMPORT_LIB} ${NORVAK_QEL_DEF_FILE}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
# The licence travels with every package: at the top of a Windows ZIP, as the
# Debian copyright file elsewhere.
if(WIN32)
  install(FILES LICENSE DESTINATION . COMPONENT runtime)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libnorvak-qel-common
          RENAME copyright COMPONENT runtime)
endif()

install(EXPORT norvak_qel_commonTargets NAMESPACE norvak_qel_common::
        DESTINATION ${NORVAK_QEL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/norvak_qel_commonConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/norvak_qel_commonConfig.cmake
                              INSTALL_DESTINATION ${NORVAK_QEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/norvak_qel_commonConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/norvak_qel_commonConfig.cmake
              ${PROJECT_BINARY_DIR}/norvak_qel_commonConfigVersion.cmake
        DESTINATION ${NORVAK_QEL_CMAKE_DIR} COMPONENT development)

get_target_property(NORVAK_QEL_LINK_NAME norvak_qel_common OUTPUT_NAME)
if(NOT NORVAK_QEL_LINK_NAME)
  set(NORVAK_QEL_LINK_NAME norvak_qel_common)
endif()
if(NORVAK_QEL_BUILD_SHARED)
  set(NORVAK_QEL_PC_CFLAGS "")
else()
  set(NORVAK_QEL_PC_CFLAGS " -DNORVAK_QEL_STATIC")
endif()
# A Windows tree is unpacked anywhere, so its module names its prefix by its
# own place; elsewhere the prefix is the absolute one installed to.
set(NORVAK_QEL_PC_RELOCATE "")
if(WIN32)
  set(NORVAK_QEL_PC_RELOCATE "
  set(NORVAK_QEL_PC_PREFIX [=[\${pcfiledir}/../..]=])
  set(NORVAK_QEL_PC_LIBDIR [=[\${prefix}/${CMAKE_INSTALL_LIBDIR}]=])
  set(NORVAK_QEL_PC_INCLUDEDIR [=[\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}]=])")
endif()
# Written at install time, so that libdir is the absolute directory of the
# prefix actually installed to (cmake --install --prefix, CPack).
install(
  CODE "
  set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(NORVAK_QEL_LINK_NAME ${NORVAK_QEL_LINK_NAME})
  set(NORVAK_QEL_PC_CFLAGS [[${NORVAK_QEL_PC_CFLAGS}]])
  set(NORVAK_QEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(NORVAK_QEL_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(NORVAK_QEL_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  cmake_path(ABSOLUTE_PATH NORVAK_QEL_PC_LIBDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\"
             OUTPUT_VARIABLE NORVAK_QEL_PC_LIBDIR)
  cmake_path(ABSOLUTE_PATH NORVAK_QEL_PC_INCLUDEDIR BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\"
             OUTPUT_VARIABLE NORVAK_QEL_PC_INCLUDEDIR)
  set(NORVAK_QEL_PC_DIR \"\${NORVAK_QEL_PC_LIBDIR}/pkgconfig\")
  ${NORVAK_QEL_PC_RELOCATE}
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/norvak_qel_common.pc.in]]
                 [[${PROJECT_BINARY_DIR}/pkgconfig/norvak_qel_common.pc]] @ONLY)
  file(INSTALL [[${PROJECT_BINARY_DIR}/pkgconfig/norvak_qel_common.pc]]
       DESTINATION \"\${NORVAK_QEL_PC_DIR}\")
  "
  COMPONENT development)

set(CPACK_PACKAGE_NAME libnorvak-qel-common)
set(CPACK_PACKAGE_VENDOR "libnorvak_qel_common developers")
set(CPACK_PACKAGE_CONTACT "libnorvak_qel_common developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()
# Packages and CPack's staging tree go under the build tree, wherever cpack
# is started from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
configure_file(cmake/CPackPerGenerator.cmake.in ${PROJECT_BINARY_DIR}/CPackPerGenerator.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackPerGenerator.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends computed by dpkg-shlibdeps (dpkg-dev) from what the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
include(CPack)
