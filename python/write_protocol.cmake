# SPDX-License-Identifier: MIT
# Writes the package's _protocol.py to NORVAK_QEL_PROTOCOL_MODULE from the
# public headers. Included by python/CMakeLists.txt at configure time; setup.py
# runs it as cmake -DNORVAK_QEL_PROTOCOL_MODULE=FILE -P write_protocol.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ProtocolFacts.cmake)
norvak_qel_format_protocol_facts(NORVAK_QEL_PROTOCOL_FACTS_PY "    \"{name}\": {value},\n")
norvak_qel_configure_protocol_file(${CMAKE_CURRENT_LIST_DIR}/norvak_qel/_protocol.py.in
                                   ${NORVAK_QEL_PROTOCOL_MODULE})
