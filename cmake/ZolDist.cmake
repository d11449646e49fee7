# The runtime tree build/dist, laid out as an installation:
#   dist/bin/zol                      the interpreter program (link to the binary directory)
#   dist/bin/bin.linux.x86_64/        programs, shared libraries, ca-bundle.crt
#   dist/bin/bin.linux.x86/norlun/    DICOM configuration files
#   dist/modules/                     interpreter modules and their description files
#   dist/lib/java/                    Java classes
set(ZOL_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(ZOL_DIST_BIN ${ZOL_DIST_DIR}/bin/bin.linux.x86_64)
set(ZOL_DIST_MODULES ${ZOL_DIST_DIR}/modules)
set(ZOL_DIST_CFG ${ZOL_DIST_DIR}/bin/bin.linux.x86/norlun)
set(ZOL_DIST_JAVA ${ZOL_DIST_DIR}/lib/java)
file(MAKE_DIRECTORY ${ZOL_DIST_BIN} ${ZOL_DIST_MODULES} ${ZOL_DIST_CFG} ${ZOL_DIST_JAVA})

# Environment every test runs with.
set(ZOL_TEST_ENV "ZOL_DIR=${ZOL_DIST_DIR}")

function(zol_dist_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ZOL_DIST_BIN}
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN")
endfunction()

function(zol_dist_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ZOL_DIST_BIN}
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN")
endfunction()

# zol_dist_module(target DESCRIPTION file): an interpreter module and its description file.
function(zol_dist_module target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ZOL_DIST_MODULES}
    BUILD_RPATH "\$ORIGIN/../bin/bin.linux.x86_64"
    INSTALL_RPATH "\$ORIGIN/../bin/bin.linux.x86_64")
  if(ARG_DESCRIPTION)
    get_filename_component(_name ${ARG_DESCRIPTION} NAME)
    configure_file(${ARG_DESCRIPTION} ${ZOL_DIST_MODULES}/${_name} COPYONLY)
  endif()
endfunction()

# zol_add_gtest(name SOURCES ... LIBS ...): a GoogleTest program registered with ctest.
function(zol_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${ARG_LIBS})
  # The environment goes in front of the program (discovery and runs alike):
  # a list in the ENVIRONMENT test property would be split apart.
  set(_env /usr/bin/env ${ZOL_TEST_ENV} ${ARG_ENV})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${ZOL_DIST_BIN}"
    CROSSCOMPILING_EMULATOR "${_env}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()

# zol_add_bench(name COMMAND cmd...): one comparison run by `make bench`.
function(zol_add_bench name)
  cmake_parse_arguments(ARG "" "" "COMMAND;DEPENDS" ${ARGN})
  add_custom_target(bench_${name}
    COMMAND ${CMAKE_COMMAND} -E env ${ZOL_TEST_ENV} ${ARG_COMMAND}
    DEPENDS ${ARG_DEPENDS}
    USES_TERMINAL)
  set_property(GLOBAL APPEND PROPERTY ZOL_BENCHES bench_${name})
endfunction()
