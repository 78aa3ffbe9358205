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

# Every file of dist/ (re-globbed at build time, so new files are picked up), and the editor's
# digest table and the collaboration library's digest when they exist.
file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dist_dir}/*)
list(SORT dist_files)
file(GLOB digest_file CONFIGURE_DEPENDS ${QUARN_EDITOR_FILE_DIGESTS} ${QUARN_COLLAB_LIBRARY_DIGEST})
set(embedded_source ${generated_dir}/embedded_files.cpp)
add_custom_command(
  OUTPUT ${embedded_source}
  COMMAND quarn-embed ${embedded_source} ${dist_dir}
    --set QUARN_CONTENT_NETWORK_BASE=${QUARN_CONTENT_NETWORK_BASE}
    --set QUARN_FONT_SERVICE_BASE=${QUARN_FONT_SERVICE_BASE}
    --set QUARN_FONT_FILES_BASE=${QUARN_FONT_FILES_BASE}
    --set QUARN_WEB_HOST=${QUARN_WEB_HOST}
    --set-json QUARN_EDITOR_FILE_DIGESTS=${QUARN_EDITOR_FILE_DIGESTS}
    --set-json QUARN_COLLAB_LIBRARY_DIGEST=${QUARN_COLLAB_LIBRARY_DIGEST}
    ${dist_files}
  DEPENDS quarn-embed ${dist_files} ${digest_file}
  COMMENT "Embedding the front-end files"
  VERBATIM)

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

set(icon_source ${generated_dir}/window_icon.cpp)
add_custom_command(
  OUTPUT ${icon_source}
  COMMAND quarn-icon source ${icon_source} ${dist_dir}/static/img/logo.svg
  DEPENDS quarn-icon ${dist_dir}/static/img/logo.svg
  COMMENT "Rendering the window icon"
  VERBATIM)

# The generated table and icon, shared by the program and the shell tests.
add_library(quarn_desktop_assets STATIC ${embedded_source} ${icon_source})
target_link_libraries(quarn_desktop_assets PUBLIC quarn_desktop_core)

file(GLOB shell_sources CONFIGURE_DEPENDS ${shell_dir}/src/shell/*.cpp)
add_library(quarn_shell STATIC ${shell_sources})
target_include_directories(quarn_shell PUBLIC ${shell_dir}/include)
target_compile_definitions(quarn_shell PRIVATE QUARN_AUTHORS="${QUARN_AUTHORS}")
target_link_libraries(quarn_shell PUBLIC quarn_desktop_core quarn_desktop_assets PkgConfig::SHELL_GUI)

add_executable(quarn-desktop ${shell_dir}/src/main.cpp)
target_link_libraries(quarn-desktop PRIVATE quarn_shell)
if(QUARN_AUTOMATION)
  target_compile_definitions(quarn-desktop PRIVATE QUARN_AUTOMATION=1)
endif()

if(QUARN_TESTS)
  file(GLOB shell_test_sources CONFIGURE_DEPENDS ${shell_dir}/src/shell/tests/*.cpp)
  if(shell_test_sources)
    add_executable(shell_tests ${shell_test_sources})
    target_link_libraries(shell_tests PRIVATE quarn_shell GTest::gtest GTest::gtest_main GTest::gmock)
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
        ENVIRONMENT "QUARN_APP=$<TARGET_FILE:quarn-desktop>;QUARN_FAKE_PORTAL=$<TARGET_FILE:quarn-fake-portal>;QUARN_X_INPUT=$<TARGET_FILE:quarn-x-input>;QUARN_EDITOR_PORT=${QUARN_TEST_EDITOR_PORT};QUARN_EDITOR_SERVER=shared"
        FIXTURES_REQUIRED e2e_editor_server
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
