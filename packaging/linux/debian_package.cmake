# The agent keeps its data and log files beside its program, so it lives in a
# directory of its own that the service may write; the unit names that path.
set(QUORVEL_AGENT_DIRECTORY /opt/quorvel)

install(TARGETS QuorvelAgent RUNTIME DESTINATION ${QUORVEL_AGENT_DIRECTORY})
# The metrics endpoint, which the agent loads from its own directory.
install(TARGETS QuorvelHttp LIBRARY DESTINATION ${QUORVEL_AGENT_DIRECTORY})
install(TARGETS QuorvelRemote QuorvelPortReader QuorvelHistory RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/QuorvelAgent.service
        DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/config/agent.conf DESTINATION /etc/quorvel)

set(manPages QuorvelAgent.8 QuorvelRemote.1 QuorvelPortReader.1 QuorvelHistory.1)
foreach(page IN LISTS manPages)
  string(REGEX REPLACE ".*\\." "" section ${page})
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/linux/man/${page} > ${compressed}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/man/${page}
    VERBATIM)
  list(APPEND compressedPages ${compressed})
  install(FILES ${compressed} DESTINATION share/man/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressedPages})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The agent reads Samba's counters from its profile database, and runs smbstatus and testparm.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "samba")
set(CPACK_PACKAGE_DESCRIPTION
    "QuorvelAgent runs as a service on a Samba file server, samples its byte counters every\n\
10 seconds, keeps hour and day totals and an activity log, and streams a text report to one\n\
console. QuorvelRemote attaches to that report from any host; QuorvelHistory prints the\n\
totals kept.")
set(debian ${CMAKE_CURRENT_SOURCE_DIR}/linux/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian}/conffiles ${debian}/postinst ${debian}/prerm ${debian}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
