# SPDX-License-Identifier: MIT
# Run by CPack after it has made the .deb packages, to finish what it leaves
# undone, and builds each package it changes again from the same files and
# control archive:
# - "Multi-Arch: same" in the control file of each package
#   NORVAK_QEL_MULTIARCH_SAME names and of its -dbgsym package: CPack writes
#   no Multi-Arch field;
# - in each -dbgsym package, an md5sums file of the package's own paths
#   (CPack writes those of its staging tree) and the doc folder that of the
#   package whose debug symbols it holds, a link, as dh_strip makes it.
# Expects NORVAK_QEL_MULTIARCH_SAME, NORVAK_QEL_DPKG_DEB and CPack's
# CPACK_PACKAGE_FILES.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  string(REGEX REPLACE "-dbgsym$" "" stripped_package ${package})
  set(multiarch OFF)
  if(stripped_package IN_LIST NORVAK_QEL_MULTIARCH_SAME)
    set(multiarch ON)
  endif()
  set(dbgsym OFF)
  if(name MATCHES "\\.ddeb$")
    set(dbgsym ON)
  endif()
  if(NOT multiarch AND NOT dbgsym)
    continue()
  endif()
  set(tree ${file}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${NORVAK_QEL_DPKG_DEB} --raw-extract ${file} ${tree}
                  COMMAND_ERROR_IS_FATAL ANY)
  if(multiarch)
    # CPack ends the paragraph with an empty line, after which dpkg would read
    # a second paragraph.
    file(READ ${tree}/DEBIAN/control control)
    string(STRIP "${control}" control)
    if(NOT control MATCHES "(^|\n)Multi-Arch:")
      file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: same\n")
    endif()
  endif()
  if(dbgsym)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(md5sums "")
    foreach(path IN LISTS files)
      file(MD5 ${tree}/${path} md5)
      string(APPEND md5sums "${md5}  ${path}\n")
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${stripped_package} ${tree}/usr/share/doc/${package} SYMBOLIC)
  endif()
  # Owned by root as CPack made it, compressed as CPack compressed it.
  execute_process(COMMAND ${NORVAK_QEL_DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
