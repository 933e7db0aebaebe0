# The zip: the programs and the install text, CRLF for Notepad.
install(TARGETS QuorvelAgent QuorvelRemote QuorvelPortReader QuorvelHistory RUNTIME DESTINATION .)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/INSTALL.txt
               ${CMAKE_CURRENT_BINARY_DIR}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/INSTALL.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-win32)
