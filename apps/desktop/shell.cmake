# The window shell and the application program: GTK 3 + WebKitGTK 4.1, the embedded front-end
# table generated from dist/, the window icon rendered from the logo, and the window tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SHELL_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-2.0)
pkg_check_modules(SHELL_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(SHELL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(SHELL_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(QUARN_AUTHORS "Quarn Desktop developers" CACHE STRING "The maker's name in the package information")

set(shell_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(dist_dir ${PROJECT_SOURCE_DIR}/dist)
set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${generated_dir})

# Build-time tools; never linked into the program.
add_executable(quarn-embed ${shell_dir}/tools/embed.cpp)
target_link_libraries(quarn-embed PRIVATE PkgConfig::SHELL_BROTLIENC PkgConfig::SHELL_GLIB nlohmann_json::nlohmann_json)
add_executable(quarn-icon ${shell_dir}/tools/icon.cpp)
target_link_libraries(quarn-icon PRIVATE PkgConfig::SHELL_PIXBUF)

# The packaging icons under icons/ (not used by the program): `cmake --build <dir> --target quarn-bundle-icons`.
set(icons_dir ${shell_dir}/icons)
add_custom_target(quarn-bundle-icons
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icons_dir}
  COMMAND quarn-icon png ${icons_dir}/32x32.png ${dist_dir}/static/img/logo.svg 32
  COMMAND quarn-icon png ${icons_dir}/128x128.png ${dist_dir}/static/img/logo.svg 128
  COMMAND quarn-icon png ${icons_dir}/128x128@2x.png ${dist_dir}/static/img/logo.svg 256
  COMMAND quarn-icon icns ${icons_dir}/icon.icns ${dist_dir}/static/img/logo.svg
  COMMAND quarn-icon ico ${icons_dir}/icon.ico ${dist_dir}/static/img/logo.svg
  DEPENDS quarn-icon
  COMMENT "Rendering the packaging icons into apps/desktop/icons"
  VERBATIM)

# Every file of dist/ (re-globbed at build time, so new files are picked up), and the editor's
# digest table and the collaboration library's digest when they exist.
file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dist_dir}/*)
list(SORT dist_files)
file(GLOB digest_file CONFIGURE_DEPENDS ${QUARN_EDITOR_FILE_DIGESTS} ${QUARN_COLLAB_LIBRARY_DIGEST})

# The editor package, fetched from the npm registry as its lock file pins it, for the programs
# that carry it built in.
set(editor_package_dir ${CMAKE_BINARY_DIR}/editor-package)
set(editor_package_lock ${PROJECT_SOURCE_DIR}/tools/editor-package/package-lock.json)
set(editor_package_stamp ${editor_package_dir}/installed.stamp)
function(quarn_editor_package)
  if(TARGET quarn-editor-package)
    return()
  endif()
  find_program(QUARN_NPM npm REQUIRED)
  file(MAKE_DIRECTORY ${editor_package_dir})
  add_custom_command(
    OUTPUT ${editor_package_stamp}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/tools/editor-package/package.json ${editor_package_lock} ${editor_package_dir}
    COMMAND ${QUARN_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${editor_package_stamp}
    WORKING_DIRECTORY ${editor_package_dir}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/editor-package/package.json ${editor_package_lock}
    COMMENT "Fetching the editor package (npm ci)"
    VERBATIM)
  add_custom_target(quarn-editor-package DEPENDS ${editor_package_stamp})
endfunction()

# The window icon, shared by every program built here and by the shell tests.
set(icon_source ${generated_dir}/window_icon.cpp)
add_custom_command(
  OUTPUT ${icon_source}
  COMMAND quarn-icon source ${icon_source} ${dist_dir}/static/img/logo.svg
  DEPENDS quarn-icon ${dist_dir}/static/img/logo.svg
  COMMENT "Rendering the window icon"
  VERBATIM)
add_library(quarn_window_icon STATIC ${icon_source})
target_link_libraries(quarn_window_icon PUBLIC quarn_desktop_core)

file(GLOB shell_sources CONFIGURE_DEPENDS ${shell_dir}/src/shell/*.cpp)
add_library(quarn_shell STATIC ${shell_sources})
target_include_directories(quarn_shell PUBLIC ${shell_dir}/include)
target_compile_definitions(quarn_shell PRIVATE QUARN_AUTHORS="${QUARN_AUTHORS}")
target_link_libraries(quarn_shell PUBLIC quarn_desktop_core quarn_window_icon PkgConfig::SHELL_GUI)

# One program: the front-end table with the content network's address put in, and the editor
# package's table, built in when that address is the application's own origin (else empty).
#   quarn_desktop_program(TARGET CONTENT_BASE FONT_SERVICE FONT_FILES [CHANGE_BYTE file])
function(quarn_desktop_program target content_base font_service font_files)
  cmake_parse_arguments(ARG "" "CHANGE_BYTE" "" ${ARGN})
  set(dir ${generated_dir}/${target})
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${dir}/embedded_files.cpp
    COMMAND quarn-embed ${dir}/embedded_files.cpp ${dist_dir}
      --set QUARN_CONTENT_NETWORK_BASE=${content_base}
      --set QUARN_FONT_SERVICE_BASE=${font_service}
      --set QUARN_FONT_FILES_BASE=${font_files}
      --set QUARN_WEB_HOST=${QUARN_WEB_HOST}
      --set-json QUARN_EDITOR_FILE_DIGESTS=${QUARN_EDITOR_FILE_DIGESTS}
      --set-json QUARN_COLLAB_LIBRARY_DIGEST=${QUARN_COLLAB_LIBRARY_DIGEST}
      ${dist_files}
    DEPENDS quarn-embed ${dist_files} ${digest_file}
    COMMENT "Embedding the front-end files (${target})"
    VERBATIM)
  if(content_base STREQUAL QUARN_APP_ORIGIN)
    quarn_editor_package()
    # A changed copy comes after the whole table, whose compressed files it then takes from the cache.
    set(change)
    get_property(earlier GLOBAL PROPERTY quarn_editor_tables)
    if(ARG_CHANGE_BYTE)
      set(change --change-byte ${ARG_CHANGE_BYTE})
    else()
      set(earlier)
      set_property(GLOBAL APPEND PROPERTY quarn_editor_tables ${dir}/editor_files.cpp)
    endif()
    add_custom_command(
      OUTPUT ${dir}/editor_files.cpp ${dir}/editor_files.cpp.bin
      COMMAND quarn-embed --editor ${dir}/editor_files.cpp
        ${editor_package_dir}/node_modules/monaco-editor/min/vs ${QUARN_EDITOR_FILE_DIGESTS}
        --cache ${editor_package_dir}/compressed ${change}
      DEPENDS quarn-embed ${editor_package_stamp} ${QUARN_EDITOR_FILE_DIGESTS} ${earlier}
      COMMENT "Compressing the editor package (${target})"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${dir}/editor_files.cpp ${dir}/editor_files.cpp.bin
      COMMAND quarn-embed --editor ${dir}/editor_files.cpp
      DEPENDS quarn-embed
      COMMENT "Writing the empty editor package table (${target})"
      VERBATIM)
  endif()
  # The table's object holds the blob's bytes, which the compiler does not see as an input.
  set_source_files_properties(${dir}/editor_files.cpp PROPERTIES OBJECT_DEPENDS ${dir}/editor_files.cpp.bin)
  add_library(${target}_assets STATIC ${dir}/embedded_files.cpp ${dir}/editor_files.cpp)
  target_link_libraries(${target}_assets PUBLIC quarn_desktop_core)
  add_executable(${target} ${shell_dir}/src/main.cpp)
  target_link_libraries(${target} PRIVATE quarn_shell ${target}_assets)
  if(QUARN_AUTOMATION)
    target_compile_definitions(${target} PRIVATE QUARN_AUTOMATION=1)
  endif()
endfunction()

quarn_desktop_program(quarn-desktop ${QUARN_CONTENT_NETWORK_BASE} ${QUARN_FONT_SERVICE_BASE} ${QUARN_FONT_FILES_BASE})

if(QUARN_TESTS)
  file(GLOB shell_test_sources CONFIGURE_DEPENDS ${shell_dir}/src/shell/tests/*.cpp)
  if(shell_test_sources)
    add_executable(shell_tests ${shell_test_sources})
    target_link_libraries(shell_tests PRIVATE quarn_shell quarn-desktop_assets GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(shell_tests PRIVATE
      QUARN_TEST_DIST_DIR="${dist_dir}"
      QUARN_TEST_APP="$<TARGET_FILE:quarn-desktop>"
      QUARN_TEST_CONTENT_NETWORK_BASE="${QUARN_CONTENT_NETWORK_BASE}"
      QUARN_TEST_FONT_SERVICE_BASE="${QUARN_FONT_SERVICE_BASE}"
      QUARN_TEST_FONT_FILES_BASE="${QUARN_FONT_FILES_BASE}"
      QUARN_TEST_WEB_HOST="${QUARN_WEB_HOST}"
      QUARN_TEST_EDITOR_FILE_DIGESTS="${QUARN_EDITOR_FILE_DIGESTS}"
      QUARN_TEST_COLLAB_LIBRARY_DIGEST="${QUARN_COLLAB_LIBRARY_DIGEST}")
    add_dependencies(shell_tests quarn-desktop)
    include(GoogleTest)
    gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60)
  endif()

  # Window tests: each tests/e2e/*.test.js is one test, and they run side by side, next to the C++
  # tests. What they share, the loopback editor server on the content network's port, is started
  # once for the run as a fixture; a launch that needs its own server gets one on a free port.
  if(QUARN_AUTOMATION)
    # A stand-in for the desktop portal, so the colour-scheme tests need no real desktop.
    add_executable(quarn-fake-portal ${shell_dir}/tools/fake_portal.cpp)
    target_link_libraries(quarn-fake-portal PRIVATE PkgConfig::SHELL_GUI)
    # Real pointer and key input on the test display, for the menus and dialogs of the window.
    pkg_check_modules(SHELL_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
    add_executable(quarn-x-input ${shell_dir}/tools/x_input.cpp)
    target_link_libraries(quarn-x-input PRIVATE PkgConfig::SHELL_XTEST)
    # The default build's sources (the editor package built in, the public font service), and
    # the same with one byte of a built-in editor file changed, which the page must refuse.
    quarn_desktop_program(quarn-desktop-builtin ${QUARN_APP_ORIGIN} ${QUARN_FONT_SERVICE_DEFAULT} ${QUARN_FONT_FILES_DEFAULT})
    quarn_desktop_program(quarn-desktop-builtin-changed ${QUARN_APP_ORIGIN} ${QUARN_FONT_SERVICE_DEFAULT} ${QUARN_FONT_FILES_DEFAULT}
      CHANGE_BYTE editor/editor.main.js)
    set(QUARN_TEST_EDITOR_PORT 47613 CACHE STRING "Loopback port the window tests serve the editor package on (the content network's port)")
    find_program(QUARN_NODE node REQUIRED)
    set(e2e_dir ${PROJECT_SOURCE_DIR}/tests/e2e)
    set(editor_server_pid ${CMAKE_CURRENT_BINARY_DIR}/e2e-editor-server.pid)
    add_test(NAME e2e.editor-server.start
      COMMAND ${QUARN_NODE} lib/editor-server.js start ${editor_server_pid}
      WORKING_DIRECTORY ${e2e_dir})
    add_test(NAME e2e.editor-server.stop
      COMMAND ${QUARN_NODE} lib/editor-server.js stop ${editor_server_pid}
      WORKING_DIRECTORY ${e2e_dir})
    set_tests_properties(e2e.editor-server.start PROPERTIES
      FIXTURES_SETUP e2e_editor_server ENVIRONMENT "QUARN_EDITOR_PORT=${QUARN_TEST_EDITOR_PORT}" TIMEOUT 60)
    set_tests_properties(e2e.editor-server.stop PROPERTIES
      FIXTURES_CLEANUP e2e_editor_server ENVIRONMENT "QUARN_EDITOR_PORT=${QUARN_TEST_EDITOR_PORT}" TIMEOUT 60)
    file(GLOB e2e_tests CONFIGURE_DEPENDS ${e2e_dir}/*.test.js)
    foreach(test_file ${e2e_tests})
      get_filename_component(test_name ${test_file} NAME_WE)
      add_test(NAME e2e.${test_name}
        COMMAND ${QUARN_NODE} --test --test-concurrency=1 ${test_file}
        WORKING_DIRECTORY ${e2e_dir})
      set_tests_properties(e2e.${test_name} PROPERTIES
        ENVIRONMENT "QUARN_APP=$<TARGET_FILE:quarn-desktop>;QUARN_APP_BUILTIN=$<TARGET_FILE:quarn-desktop-builtin>;QUARN_APP_BUILTIN_CHANGED=$<TARGET_FILE:quarn-desktop-builtin-changed>;QUARN_FAKE_PORTAL=$<TARGET_FILE:quarn-fake-portal>;QUARN_X_INPUT=$<TARGET_FILE:quarn-x-input>;QUARN_EDITOR_PORT=${QUARN_TEST_EDITOR_PORT};QUARN_EDITOR_SERVER=shared"
        FIXTURES_REQUIRED e2e_editor_server
        # The long ones: started ahead of the C++ tests when ctest has no timings of its own yet.
        COST 100
        TIMEOUT 900)
      # A test file that cannot run beside the others names its lock in a line of its own:
      #   // ctest-resource-lock: <name> (why)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${test_file})
      file(STRINGS ${test_file} lock_lines REGEX "^// ctest-resource-lock: [A-Za-z0-9_.-]+")
      foreach(line ${lock_lines})
        string(REGEX REPLACE "^// ctest-resource-lock: ([A-Za-z0-9_.-]+).*" "\\1" lock "${line}")
        set_property(TEST e2e.${test_name} APPEND PROPERTY RESOURCE_LOCK ${lock})
      endforeach()
    endforeach()
  endif()
endif()
