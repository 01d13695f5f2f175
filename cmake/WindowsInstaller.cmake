# The setup program quorvant-<version>-setup.exe, made with NSIS's makensis
# from the cross-built programs: `cmake --build build-win --target installer`.

find_program(MAKENSIS_PROGRAM makensis)
if(NOT MAKENSIS_PROGRAM)
    message(STATUS "makensis not found: no setup program")
    return()
endif()

set(INSTALLER_DIR ${CMAKE_BINARY_DIR}/installer)
set(INSTALLER_FILE ${INSTALLER_DIR}/quorvant-${PROJECT_VERSION}-setup.exe)
set(INSTALLER_SCRIPT ${CMAKE_SOURCE_DIR}/packaging/windows/quorvant.nsi)
# Windows editors expect CR LF in the sample configuration.
configure_file(${CMAKE_SOURCE_DIR}/examples/Balvix/balvix.ini ${INSTALLER_DIR}/balvix.ini
               @ONLY NEWLINE_STYLE CRLF)

add_custom_command(
    OUTPUT ${INSTALLER_FILE}
    COMMAND ${MAKENSIS_PROGRAM} -V2 -WX -NOCD
            -DVERSION=${PROJECT_VERSION}
            -DAGENT_EXE=$<TARGET_FILE:quorvant>
            -DQUERY_EXE=$<TARGET_FILE:quorvant-query>
            -DGWSIM_EXE=$<TARGET_FILE:quorvant-gwsim>
            -DSAMPLE_INI=${INSTALLER_DIR}/balvix.ini
            -DOUTFILE=${INSTALLER_FILE}
            ${INSTALLER_SCRIPT}
    DEPENDS ${INSTALLER_SCRIPT} ${INSTALLER_DIR}/balvix.ini quorvant quorvant-query quorvant-gwsim
    COMMENT "Making the setup program quorvant-${PROJECT_VERSION}-setup.exe"
    VERBATIM)
add_custom_target(installer DEPENDS ${INSTALLER_FILE})
