# SPDX-License-Identifier: Apache-2.0
# pkg-config files written when they are installed, with the prefix of that
# install (`cmake --install --prefix P` included). An absolute libdir lets a
# host record it as its rpath: a path through lib/pkgconfig/.. would stop
# resolving once a runtime-only install leaves the development files out.
# DESTDIR staging keeps the final prefix, as packages need.
function(norvane_install_pkg_config template name)
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig-install/${name}.pc)
  install(CODE "
    set(NORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${template}\" \"${staged}\" @ONLY)")
  install(FILES ${staged} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
