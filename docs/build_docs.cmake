# SPDX-License-Identifier: MIT
# Builds the API reference and checks its links; run by the docs target with
# -DDOXYFILE= -DGUIDE= -DGUIDE_COPY= -DHTML= -DPYTHON= -DPREPARE_GUIDE= -DCHECK_LINKS=
# -DSOURCE_DIR= -DBINARY_DIR=.
# Doxygen is looked for at every build, so installing it needs no reconfigure.
find_program(doxygen_program doxygen NO_CACHE)
if(NOT doxygen_program)
  message(FATAL_ERROR "docs: Doxygen not found; install doxygen (Debian: apt-get install doxygen) "
                      "and build the docs target again")
endif()

if(NOT PYTHON)
  message(FATAL_ERROR "docs: Python 3 not found at configure time; it prepares the guide for "
                      "the pages and checks their links")
endif()
execute_process(COMMAND ${PYTHON} ${PREPARE_GUIDE} ${GUIDE} ${GUIDE_COPY} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "docs: could not prepare ${GUIDE_COPY}")
endif()

file(REMOVE_RECURSE ${HTML})
execute_process(COMMAND ${doxygen_program} ${DOXYFILE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "docs: doxygen failed or warned (${status})")
endif()
# The front page is the guide, every section of it; and no page names where
# this machine keeps the sources or the build.
file(READ ${HTML}/index.html front_page)
file(STRINGS ${GUIDE} headings REGEX "^## ")
if(NOT headings)
  message(FATAL_ERROR "docs: ${GUIDE} has no sections")
endif()
foreach(heading ${headings})
  string(REGEX REPLACE "^## +" "" heading "${heading}")
  string(FIND "${front_page}" "${heading}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs: the front page lacks the guide's section \"${heading}\"")
  endif()
endforeach()
file(GLOB pages ${HTML}/*.html)
foreach(page ${pages})
  file(READ ${page} text)
  foreach(dir ${SOURCE_DIR} ${BINARY_DIR})
    string(FIND "${text}" "${dir}/" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "docs: ${page} names ${dir}")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${PYTHON} ${CHECK_LINKS} ${HTML} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "docs: dead links in ${HTML}")
endif()
