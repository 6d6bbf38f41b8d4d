# How the suite installs (`cmake --install`) and how it becomes a Debian package
# (`cpack -G DEB` in the build folder). The programs live beside the libraries and plug-ins
# in one private folder, /usr/lib/<multiarch>/corvantile, exactly as they stand together in
# the build's bin/ folder: each program finds the engine libraries, the categoriser, the
# sharing plug-in and the other programs beside its own file (/proc/self/exe names the file,
# not a link to it), so an installed program needs no search path of its own. /usr/bin holds
# links to the programs. Only the shared libraries, the plug-in and the programs are
# installed; the static libraries are the build's own.

# The package, its units and its scripts name the programs under /usr; a tree configured
# without a prefix of its own installs there too.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Where the suite installs" FORCE)
endif()
set(TZ_PACKAGE_PREFIX /usr)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TZ_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/corvantile)
else()
  set(TZ_INSTALL_LIBDIR lib/corvantile)
endif()
set(TZ_INSTALL_UNITDIR lib/systemd/system)
set(TZ_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(TZ_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

set(TZ_INSTALL_PROGRAMS corvantile lnm LNMNT TzManager LNMMonitor stopall ugwritelist)
set(TZ_INSTALL_LIBRARIES Corvantile LNM urlgrade icsapi32 TzUninstall)
foreach(target IN LISTS TZ_INSTALL_PROGRAMS TZ_INSTALL_LIBRARIES)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "cmake/Install.cmake: the deliverable ${target} is not built")
  endif()
endforeach()
# The build's own search path names folders of the build tree; an installed file keeps none.
install(TARGETS ${TZ_INSTALL_PROGRAMS} ${TZ_INSTALL_LIBRARIES}
        RUNTIME DESTINATION ${TZ_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${TZ_INSTALL_LIBDIR} NAMELINK_SKIP)
foreach(program IN LISTS TZ_INSTALL_PROGRAMS)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK \"../${TZ_INSTALL_LIBDIR}/${program}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ../${TZ_INSTALL_LIBDIR}/${program}\")")
endforeach()

# The link engine's unit is the one that "LNMNT -install" writes, made by the service host's
# own code for the installed program (its real path, as the program sees itself) and the
# folder root's engines keep their state in.
set(TZ_LNMNT_PROGRAM ${TZ_PACKAGE_PREFIX}/${TZ_INSTALL_LIBDIR}/LNMNT)
set(TZ_LNMNT_MACHINE_DIR /var/lib/brambleworks)
add_executable(tz_lnmnt_unit ${TZ_PACKAGING_DIR}/LnmNtUnit.cpp)
target_link_libraries(tz_lnmnt_unit PRIVATE tzlnmnt tzroot)
add_custom_command(OUTPUT ${TZ_PACKAGING_OUT}/LNMNT.service
                   COMMAND tz_lnmnt_unit ${TZ_LNMNT_PROGRAM} ${TZ_LNMNT_MACHINE_DIR} ${TZ_PACKAGING_OUT}/LNMNT.service
                   DEPENDS tz_lnmnt_unit
                   COMMENT "Writing the link engine's unit")
add_custom_target(tz_units ALL DEPENDS ${TZ_PACKAGING_OUT}/LNMNT.service)

configure_file(${TZ_PACKAGING_DIR}/corvantile.service.in ${TZ_PACKAGING_OUT}/corvantile.service @ONLY)
install(FILES ${TZ_PACKAGING_OUT}/corvantile.service ${TZ_PACKAGING_OUT}/LNMNT.service
        DESTINATION ${TZ_INSTALL_UNITDIR})

install(FILES ${TZ_PACKAGING_DIR}/Linkwatch.desktop ${TZ_PACKAGING_DIR}/TzManager.desktop
        DESTINATION share/applications)
install(FILES ${TZ_PACKAGING_DIR}/icons/linkwatch.png ${TZ_PACKAGING_DIR}/icons/tzmanager.png
        DESTINATION share/icons/hicolor/32x32/apps)

# The package: what it needs is read off its programs and libraries; the maintainer scripts
# make the service's user and folders and take the services down again on removal. The
# package ships no file under /etc: the engines keep their settings in the hives they write
# themselves, so there is no configuration file to list as a conffile.
foreach(script postinst prerm postrm)
  configure_file(${TZ_PACKAGING_DIR}/debian/${script}.in ${TZ_PACKAGING_OUT}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvantile)
set(CPACK_PACKAGE_VENDOR Brambleworks)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Caching HTTP proxy engine for a LAN, with its manager and link engine")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvantile is a caching HTTP proxy engine that runs as a service (corvantile.service),
with the TzManager program that configures it, the LNM dial-up link engine and its
service (LNMNT.service), the LNMMonitor tray program and the stopall tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${TZ_PACKAGE_PREFIX})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brambleworks <corvantile@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The suite's own libraries are found beside the programs, not among the system's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TZ_BIN_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nftables")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TZ_PACKAGING_OUT}/debian/postinst ${TZ_PACKAGING_OUT}/debian/prerm
                                       ${TZ_PACKAGING_OUT}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES OFF)
include(CPack)
