# Installation layout and the Debian package: `cpack` in the build folder
# builds quorvant_<version>_<arch>.deb.

set(QUORVANT_SYSTEMD_UNIT_DIR "/lib/systemd/system"
    CACHE PATH "Where the package puts the systemd unit")

# The packaged unit from the one unit template -install also writes from.
set(QV_ORIGIN "The Quorvant agent as the package installs it. \"quorvant -install\" writes\n# a unit of its own to /etc/systemd/system, which takes precedence over this\n# one; \"quorvant -remove\" deletes only that one.")
set(QV_AFTER_GROUP "")
set(QV_EXEC_START "/usr/sbin/quorvant")
set(QV_ENVIRONMENT "ALLUSERSPROFILE=/var/lib")
set(QV_DATA_FOLDER "-/var/lib/Balvix")
configure_file(${CMAKE_SOURCE_DIR}/packaging/quorvant.service.in
               ${CMAKE_BINARY_DIR}/packaging/quorvant.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvant.service
        DESTINATION ${QUORVANT_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvant-bridge.service
        DESTINATION ${QUORVANT_SYSTEMD_UNIT_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/Balvix
        DESTINATION share/doc/quorvant/examples)
# The sample configuration the package puts into an empty data folder; kept
# outside the documentation, which a system may leave out.
install(FILES ${CMAKE_SOURCE_DIR}/examples/Balvix/balvix.ini DESTINATION share/quorvant)

# Manual pages: the version filled in, then compressed as Debian wants them.
find_program(GZIP_PROGRAM gzip)
set(MAN_PAGES quorvant.8 quorvant-query.1 quorvant-gwsim.1 quorvant-bridge.1)
set(MAN_OUTPUTS)
foreach(page ${MAN_PAGES})
    configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    if(GZIP_PROGRAM)
        add_custom_command(
            OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
            COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_BINARY_DIR}/man/${page}
                    > ${CMAKE_BINARY_DIR}/man/${page}.gz
            DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
            COMMENT "Compressing ${page}")
        list(APPEND MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page}.gz)
        string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
        install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION share/man/man${section})
    endif()
endforeach()
add_custom_target(manpages ALL DEPENDS ${MAN_OUTPUTS})

# The package's copyright file and its changelog, compressed as Debian wants it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/quorvant)
if(GZIP_PROGRAM)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog
                > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
        COMMENT "Compressing the changelog")
    add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/quorvant)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Balvix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UPS-monitoring agent for the KLD347 network gateway")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvant is the background agent of the Balvix UPS-monitoring product. It takes\n"
    "the data of up to 32 UPS units (KORAX and VELDA families) from a KLD347\n"
    "network gateway on TCP port 799, computes each unit's status and answers\n"
    "the monitoring clients over UDP. The package holds the agent, its systemd\n"
    "unit, the monitoring client quorvant-query, the gateway simulator\n"
    "quorvant-gwsim, and quorvant-bridge with its systemd unit, which serves the\n"
    "units to NUT clients (upsc, upsmon) and Prometheus.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvant developers <quorvant@balvix.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link are found by dpkg-shlibdeps where it is
# installed (dpkg-dev); without it they are stated.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()
# Maintainer scripts: the data folder with its sample, the service's start
# and restart, and what a purge removes.
set(QUORVANT_MAINTAINER_SCRIPTS)
foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}
                   ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND QUORVANT_MAINTAINER_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUORVANT_MAINTAINER_SCRIPTS})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
