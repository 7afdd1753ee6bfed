# SPDX-License-Identifier: MIT
# Installs the package where the Python of the install prefix finds it. Run
# by `cmake --install` (and so by CPack) after python/CMakeLists.txt has set
# NORVAK_QEL_PACKAGE_SOURCE, NORVAK_QEL_PROTOCOL_MODULE (the generated
# _protocol.py), NORVAK_QEL_INSTALL_PYTHON, NORVAK_QEL_SITE_DIR,
# NORVAK_QEL_LIBRARY_DIR, NORVAK_QEL_FOR_WINDOWS, NORVAK_QEL_WORK_DIR and
# NORVAK_QEL_VERSION. The place depends on the prefix, which is known only
# now: CPack installs the .deb under /usr whatever prefix the build was
# configured with.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NORVAK_QEL_SITE_DIR)
  set(site "${NORVAK_QEL_SITE_DIR}")
elseif(prefix STREQUAL "/usr")
  # Debian's Python 3, every version of it, takes packages from here.
  set(site lib/python3/dist-packages)
elseif(NORVAK_QEL_FOR_WINDOWS)
  set(site Lib/site-packages)
elseif(NORVAK_QEL_INSTALL_PYTHON)
  # The interpreter's own site directory under the prefix when it has one
  # (Debian's /usr/local/lib/python3.X/dist-packages), else the directory
  # its install scheme gives for that prefix.
  set(ask [[
import os, site, sys, sysconfig
prefix = os.path.normpath(sys.argv[1])
for path in site.getsitepackages():
    relative = os.path.relpath(path, prefix)
    if relative.split(os.sep)[0].lower() == "lib":
        break
else:
    scheme = "nt" if os.name == "nt" else "posix_prefix"
    path = sysconfig.get_path("purelib", scheme, {"base": prefix, "platbase": prefix})
    relative = os.path.relpath(path, prefix)
print(relative.replace(os.sep, "/"))
]])
  execute_process(COMMAND "${NORVAK_QEL_INSTALL_PYTHON}" -c "${ask}" "${prefix}"
                  OUTPUT_VARIABLE site RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR site STREQUAL "")
    message(FATAL_ERROR "${NORVAK_QEL_INSTALL_PYTHON} could not name its site directory "
                        "under ${prefix}; set NORVAK_QEL_PYTHON_SITE_DIR")
  endif()
else()
  message(FATAL_ERROR "No Python to name the site directory under ${prefix}; set "
                      "NORVAK_QEL_PYTHON_SITE_DIR or NORVAK_QEL_PYTHON")
endif()

cmake_path(ABSOLUTE_PATH site BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE destination)
cmake_path(ABSOLUTE_PATH NORVAK_QEL_LIBRARY_DIR BASE_DIRECTORY "${prefix}" NORMALIZE
           OUTPUT_VARIABLE library_dir)
# Relative, so that the tree still works once moved whole, as when a package
# is unpacked somewhere else.
cmake_path(RELATIVE_PATH library_dir BASE_DIRECTORY "${destination}/norvak_qel")

file(INSTALL "${NORVAK_QEL_PACKAGE_SOURCE}" DESTINATION "${destination}"
     PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN "_installed.py" EXCLUDE
     PATTERN "*.in" EXCLUDE)
# Away from the headers, the package takes the protocol's facts from here.
file(INSTALL "${NORVAK_QEL_PROTOCOL_MODULE}" DESTINATION "${destination}/norvak_qel")
# One staging file per destination: installs to several prefixes may run at once.
string(MD5 staging "$ENV{DESTDIR}${destination}")
set(staging "${NORVAK_QEL_WORK_DIR}/${staging}")
file(WRITE "${staging}/_installed.py"
     "# Written by cmake --install: where the library was installed with the package,\n"
     "# and the version of both.\n"
     "LIBRARY_DIR = \"${library_dir}\"\n"
     "VERSION = \"${NORVAK_QEL_VERSION}\"\n")
file(INSTALL "${staging}/_installed.py" DESTINATION "${destination}/norvak_qel")
