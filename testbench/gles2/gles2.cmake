# The GLES2 API test program in two variants: gles2_api_main_suite against this system's EGL
# (libVora) with Mesa's OpenGL ES 2.0, and gles2_api_main_suite_mesa against Mesa's EGL and
# OpenGL ES 2.0 (GLVND) under Xvfb, which checks the suites against an independent implementation.
set(_g2 ${CMAKE_CURRENT_LIST_DIR})
find_library(GLES2_GLESV2_LIBRARY GLESv2)
find_library(GLES2_EGL_LIBRARY EGL)

function(_gles2_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${_g2}/framework ${_g2}/helpers ${_g2}/suites
    ${CMAKE_SOURCE_DIR}/testbench/egl_helper ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(${name} PUBLIC EGL_NO_PLATFORM_SPECIFIC_TYPES=1)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_libraries(${name} PUBLIC unit_framework)
endfunction()

# Configurations, command line and GL value names: no graphics library needed.
_gles2_library(gles2_config ${_g2}/framework/gl2_framework_parameters.cpp ${_g2}/framework/gles_helpers.cpp)
# Colours, pixel reads, check forms and shader files: of the graphics library only glGetIntegerv.
_gles2_library(gles2_color ${_g2}/framework/gl2_framework_color.cpp ${_g2}/framework/gl2_framework_files.cpp)
target_link_libraries(gles2_color PUBLIC gles2_config)
# Fixture, drawing helpers and the twelve suites.
file(GLOB _g2_suites CONFIGURE_DEPENDS ${_g2}/suites/*.cpp)
_gles2_library(gles2_suites ${_g2}/framework/gl2_framework.cpp ${_g2}/framework/gl2_framework_fixture_egl.cpp
  ${_g2_suites})
target_link_libraries(gles2_suites PUBLIC gles2_color)
# The helpers no program links: YUV texture tools, API test utilities, immediate-mode emulation.
_gles2_library(gles2_api_helpers ${_g2}/helpers/yuv_texture_tools.cpp ${_g2}/helpers/api_tests_utils.cpp
  ${_g2}/helpers/egl_image_tools.cpp ${_g2}/framework/gles_begin.cpp)
target_link_libraries(gles2_api_helpers PUBLIC gles2_color)

# Native windows come from the window helper library: its framebuffer-window layer for this
# system's EGL, its X11 layer for Mesa's.
if(GLES2_GLESV2_LIBRARY AND TARGET egl_helper_fbdev)
  add_executable(gles2_api_main_suite ${_g2}/gles2_api_main_suite.cpp)
  target_compile_options(gles2_api_main_suite PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_libraries(gles2_api_main_suite PRIVATE gles2_suites egl_helper_fbdev unit_framework Vora
    ${GLES2_GLESV2_LIBRARY})
endif()
if(GLES2_GLESV2_LIBRARY AND GLES2_EGL_LIBRARY AND TARGET egl_helper)
  add_executable(gles2_api_main_suite_mesa ${_g2}/gles2_api_main_suite.cpp)
  target_compile_options(gles2_api_main_suite_mesa PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_libraries(gles2_api_main_suite_mesa PRIVATE gles2_suites egl_helper unit_framework
    ${GLES2_EGL_LIBRARY} ${GLES2_GLESV2_LIBRARY})
endif()

# gles2_check(NAME name PROGRAM target EXIT status [ARGS a...] [MATCH re...] [NOMATCH re...] [ENV e...]
#             [LOG file] [XVFB depth])
# With XVFB the program runs under a private Xvfb display of that depth (skipped without Xvfb).
function(gles2_check)
  cmake_parse_arguments(A "" "NAME;PROGRAM;EXIT;LOG;XVFB" "ARGS;MATCH;NOMATCH;ENV" ${ARGN})
  if(NOT TARGET ${A_PROGRAM})
    return()
  endif()
  string(REPLACE ";" " " _args "${A_ARGS}")
  string(REPLACE ";" "|;|" _match "${A_MATCH}")
  string(REPLACE ";" "|;|" _nomatch "${A_NOMATCH}")
  set(_xvfb)
  if(A_XVFB)
    set(_xvfb ${_g2}/scripts/run_xvfb.sh ${A_XVFB})
  endif()
  add_test(NAME ${A_NAME}
    COMMAND ${_xvfb} ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${A_PROGRAM}> "-DARGS=${_args}"
      -DEXPECTED_EXIT=${A_EXIT} "-DMATCH=${_match}" "-DNOMATCH=${_nomatch}" -DLOG=${A_LOG}
      -P ${_g2}/scripts/check_output.cmake
    WORKING_DIRECTORY ${_g2})
  set_tests_properties(${A_NAME} PROPERTIES LABELS testbench TIMEOUT 120 SKIP_RETURN_CODE 77)
  # Mesa's driver, loaded and unloaded at run time, leaves allocations the leak checker cannot
  # attribute (as for the configuration runs below).
  if(A_XVFB AND VORA_SANITIZE MATCHES "address")
    list(APPEND A_ENV "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(A_ENV)
    set_tests_properties(${A_NAME} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

# Against this system's EGL: no configuration serves the fixture, so nothing runs; the summary
# says so with the skipped runs and the configurations not served.
gles2_check(NAME gles2_this_egl_empty_run PROGRAM gles2_api_main_suite EXIT 0 ENV VORA_NEVERBLIT=1
  LOG ${VORA_TESTBENCH_LOGS}/gles2_api_main_suite@run.log
  MATCH "EGL init failed on test glDepthFunc" "EGL init failed on test EGLImage-AEI03" "All 0 tests passed.[1-9][0-9]* tests skipped"
        "All 12 suites passed" "Configurations: 0 served, 7 not served"
        "Not served: 'FBO' \\( 128x128 5650 FBO \\) - "
  NOMATCH "Running test")
# The configuration options, on the listing (no window system needed).
foreach(_p gles2_api_main_suite gles2_api_main_suite_mesa)
  gles2_check(NAME ${_p}_config_fbo PROGRAM ${_p} EXIT 0 ARGS --config=FBO --list-fixtures
    MATCH "--test=\"AGE19-glClear\" --fixture=6" NOMATCH "--fixture=[012345]")
  gles2_check(NAME ${_p}_config_unknown PROGRAM ${_p} EXIT 1 ARGS --config=Commandline
    MATCH "No match on config '--config=Commandline'" "Fixture 7: = '32bit_16x' \\( 128x128 8888 16xFSAA \\)")
  gles2_check(NAME ${_p}_format_three_digits PROGRAM ${_p} EXIT 1 ARGS --format=565
    MATCH "Format parameters need to be 4 digits, one for each bitplane.")
  gles2_check(NAME ${_p}_list_configs PROGRAM ${_p} EXIT 0 ARGS --list-configs
    MATCH "Fixture 3: = 'Khronos_non_standard_resolution' \\( 47x113 5650 \\)" "Fixture 6: = 'FBO' \\( 128x128 5650 FBO \\)")
endforeach()

# Against Mesa under Xvfb, custom windows too small for some probes of a suite: the suite draws as
# usual, warns and leaves those checks out, instead of reading beside the picture or in the wrong
# quadrant.
foreach(_size 1x1 4x3)
  string(REPLACE "x" ";" _wh ${_size})
  list(GET _wh 0 _w)
  list(GET _wh 1 _h)
  gles2_check(NAME gles2_mesa_stencil_window_${_size} PROGRAM gles2_api_main_suite_mesa EXIT 0 XVFB 16
    ARGS --width=${_w} --height=${_h} --suite=glStencilOp
    MATCH "Warn: glStencilOp.* test needs a resolution of at least 4x4 for the quadrant checks" "All 1 tests passed"
    NOMATCH "Fail:")
endforeach()
gles2_check(NAME gles2_mesa_depth_bands_window_7x2 PROGRAM gles2_api_main_suite_mesa EXIT 0 XVFB 16
  ARGS --width=7 --height=2 --suite=glDepthFunc
  MATCH "Warn: glDepthFunc.* test needs a resolution of at least 3 rows for the band checks" "All 1 tests passed"
  NOMATCH "Fail:")
gles2_check(NAME gles2_mesa_buffer_data_window_10x10 PROGRAM gles2_api_main_suite_mesa EXIT 0 XVFB 16
  ARGS --width=10 --height=10 --suite=glBufferData
  MATCH "Warn: glBufferData.* test checks only the probes inside the drawn square at this resolution"
    "All 1 tests passed"
  NOMATCH "Fail:")
gles2_check(NAME gles2_mesa_cube_faces_window_2x1 PROGRAM gles2_api_main_suite_mesa EXIT 0 XVFB 16
  ARGS --width=2 --height=1 --suite=glTexImage2D4
  MATCH "Warn: glTexImage2D4.* test needs a resolution of at least 2x2 for the pixel checks" "All 1 tests passed"
  NOMATCH "Fail:")

# Against Mesa under Xvfb: every configuration on its own, at depth 16 and at depth 24.
if(TARGET gles2_api_main_suite_mesa)
  foreach(_depth 16 24)
    add_test(NAME gles2_mesa_depth${_depth}
      COMMAND ${_g2}/scripts/run_xvfb.sh ${_depth} ${_g2}/scripts/mesa_configs.sh
        $<TARGET_FILE:gles2_api_main_suite_mesa> depth${_depth} ${VORA_TESTBENCH_LOGS}
      WORKING_DIRECTORY ${_g2})
    set_tests_properties(gles2_mesa_depth${_depth} PROPERTIES LABELS testbench TIMEOUT 600 SKIP_RETURN_CODE 77)
    # Mesa's driver, loaded and unloaded at run time, leaves allocations the leak checker cannot
    # attribute; the program's own memory is checked by the other runs.
    if(VORA_SANITIZE MATCHES "address")
      set_tests_properties(gles2_mesa_depth${_depth} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endforeach()
endif()
