# Installation into the console's fixed paths, and the Debian package of the
# same tree.
#
# Every destination is absolute, taken from quorlcommon/Settings.h: the
# programs find their files there, never under an install prefix. So
# `DESTDIR=/some/stage cmake --install build` stages exactly the tree that
# `cpack -G DEB` packs. A program is installed once its target exists, so a
# program folder that lands later joins without a change here. Included at
# the end of the top-level CMakeLists.txt, after every target is defined.
#
# Left out on purpose: what the console provides (QUORL_RPM, the event and
# FRU tables, the VPD database files, the master-console files, the
# console's scripts), what the system writes (TopoDB, traces, logs), the
# simulators and stand-ins (they serve the tests and the demo from the
# source tree) and any boot-time start.

# Reads the path constant NAME (`constexpr const char* NAME = "value";`) out
# of Settings.h, so the install paths cannot drift from the paths the
# programs use.
file(READ ${PROJECT_SOURCE_DIR}/quorlcommon/Settings.h QUORL_SETTINGS_TEXT)
function(quorl_setting var name)
  if(NOT QUORL_SETTINGS_TEXT MATCHES "constexpr[^\n=;]*[ *]${name}(\\[\\])? *= *\"([^\"]*)\"")
    message(FATAL_ERROR "quorlcommon/Settings.h has no path ${name}")
  endif()
  string(REGEX REPLACE "/$" "" value "${CMAKE_MATCH_2}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()
quorl_setting(QUORL_INSTALL_BIN_DIR BIN_DIR)
quorl_setting(QUORL_INSTALL_DATA_DIR DATA_DIR)
quorl_setting(QUORL_INSTALL_QUORL_DATA_DIR QUORL_DATA_DIR)
quorl_setting(QUORL_INSTALL_LOG_DIR LOG_DIR)
quorl_setting(QUORL_INSTALL_TRACE_DIR TRACE_DIR)
quorl_setting(QUORL_INSTALL_TRACE_CONFIG TRACE_CONFIG_FILE)
quorl_setting(QUORL_INSTALL_COMMUNITY_FILE SNMP_COMMUNITY_FILE)
quorl_setting(QUORL_INSTALL_PLAXET_SCRIPT PLAXET_SCRIPT)
set(QUORL_INSTALL_MERVOLD_CONFIG ${QUORL_INSTALL_DATA_DIR}/mervold.config)

# Explicit modes everywhere, whatever the installing user's umask.
set(QUORL_MODE_0755 OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE)
set(QUORL_MODE_0644 OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(QUORL_MODE_0600 OWNER_READ OWNER_WRITE)

# Installed, plaxet must run the console's script and nothing else: a build
# whose script setting points elsewhere refuses to install, before anything
# is copied.
if(TARGET plaxet AND QUORL_PLAXET_SCRIPT
   AND NOT QUORL_PLAXET_SCRIPT STREQUAL QUORL_INSTALL_PLAXET_SCRIPT)
  install(CODE "message(FATAL_ERROR \"plaxet was built to run ${QUORL_PLAXET_SCRIPT}; \
an installed plaxet must run ${QUORL_INSTALL_PLAXET_SCRIPT}: configure with \
-DQUORL_PLAXET_SCRIPT= and build again\")")
endif()

# The system's two top folders and the ones the daemons read from and write
# to, each level made with its mode before anything goes into it (the
# install gives a mode only to the last level of a destination). /opt and
# /var are the host's own and are left as they are.
get_filename_component(QUORL_INSTALL_OPT_DIR ${QUORL_INSTALL_DATA_DIR} DIRECTORY)
get_filename_component(QUORL_INSTALL_VAR_DIR ${QUORL_INSTALL_LOG_DIR} DIRECTORY)
foreach(dir IN ITEMS ${QUORL_INSTALL_OPT_DIR} ${QUORL_INSTALL_BIN_DIR} ${QUORL_INSTALL_DATA_DIR}
                     ${QUORL_INSTALL_QUORL_DATA_DIR} ${QUORL_INSTALL_VAR_DIR}
                     ${QUORL_INSTALL_LOG_DIR} ${QUORL_INSTALL_TRACE_DIR})
  install(DIRECTORY DESTINATION ${dir} DIRECTORY_PERMISSIONS ${QUORL_MODE_0755})
endforeach()

# The programs, all in the one program folder.
set(QUORL_INSTALLED_PROGRAMS
    quorld quorlsmd quorltopod quorlfspd quorliod mervold
    quorl_stub set_quorl kandrel tobrin dravik_test)
foreach(program IN LISTS QUORL_INSTALLED_PROGRAMS)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${QUORL_INSTALL_BIN_DIR}
            PERMISSIONS ${QUORL_MODE_0755})
  endif()
endforeach()

# plaxet runs the switch-name script as root: owned by root (the install runs
# as root, the package says so itself) with the set-user-ID bit.
if(TARGET plaxet)
  install(TARGETS plaxet RUNTIME DESTINATION ${QUORL_INSTALL_BIN_DIR}
          PERMISSIONS ${QUORL_MODE_0755} SETUID)
endif()

# The configuration files that have defaults without them, written with
# exactly those defaults, and the community file as a template without a
# value (there is no built-in community; the file is root's alone).
function(quorl_install_config source path)
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(name ${path} NAME)
  install(FILES ${PROJECT_SOURCE_DIR}/config/${source} DESTINATION ${dir} RENAME ${name}
          PERMISSIONS ${ARGN})
endfunction()
quorl_install_config(mervold.config ${QUORL_INSTALL_MERVOLD_CONFIG} ${QUORL_MODE_0644})
quorl_install_config(NmTraceConfig ${QUORL_INSTALL_TRACE_CONFIG} ${QUORL_MODE_0644})
quorl_install_config(SnmpCommunity ${QUORL_INSTALL_COMMUNITY_FILE} ${QUORL_MODE_0600})

# The Debian package: the same tree, root-owned inside the archive, the
# configuration files as conffiles (an operator's edits survive upgrades and
# removal; purge deletes them), Depends from dpkg-shlibdeps. No maintainer
# scripts: the package starts nothing.
set(QUORL_PACKAGE_CONTACT "quorl maintainers <quorl-maintainers@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(QUORL_CONFFILES ${QUORL_INSTALL_MERVOLD_CONFIG} ${QUORL_INSTALL_TRACE_CONFIG}
    ${QUORL_INSTALL_COMMUNITY_FILE})
list(JOIN QUORL_CONFFILES "\n" QUORL_CONFFILES_TEXT)
file(WRITE ${PROJECT_BINARY_DIR}/package/conffiles "${QUORL_CONFFILES_TEXT}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "InfiniBand fabric manager for the cluster management console")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Daemons and tools that discover the switches and host channel adapters of a\n\
server cluster, keep the fabric topology, carry out the console applications'\n\
administration requests, report serviceable events and write the topology\n\
database file. Installs into /opt/qwt and /var/qwt, the console's fixed paths,\n\
and starts nothing: the hardware server, the switches and the console's\n\
scripts and tables come from the console.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Nothing of the package lies under a prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)

# The staged tree against the list of what an installed console holds. It
# installs the whole build, so it takes its turn with the demo's builds.
if(QUORL_BUILD_TESTS)
  find_program(QUORL_PYTHON3 python3)
  if(QUORL_PYTHON3)
    add_test(NAME install.staged_tree
             COMMAND ${QUORL_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/install/test_staged_tree.py)
    set_tests_properties(install.staged_tree PROPERTIES LABELS "system;install" TIMEOUT 300
                         RESOURCE_LOCK quorl_demo_build
                         ENVIRONMENT "QUORL_BUILD_DIR=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()
