# Checks the symbols a built libVora.so exports: every one is a C name that the sources mark
# for export (VORA_EXPORT, VORA_API), none is a C++ symbol, and the EGL entry points are all there.
# With MACHINE set, the file must also be a 32-bit ELF shared object for that machine.
#   cmake -DNM=<nm> -DLIB=<libVora.so> -DSOURCE_DIR=<tree> [-DREADELF=<readelf> -DMACHINE=ARM] -P CheckExports.cmake
foreach(v NM LIB SOURCE_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "CheckExports: ${v} not given")
  endif()
endforeach()

if(DEFINED MACHINE)
  execute_process(COMMAND ${READELF} -h ${LIB} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "CheckExports: ${READELF} -h ${LIB} failed")
  endif()
  if(NOT header MATCHES "Class:[ \t]+ELF32" OR NOT header MATCHES "Type:[ \t]+DYN"
     OR NOT header MATCHES "Machine:[ \t]+${MACHINE}")
    message(FATAL_ERROR "CheckExports: ${LIB} is not a 32-bit ${MACHINE} shared object:\n${header}")
  endif()
endif()

# Names the sources mark for export.
file(GLOB_RECURSE sources ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/sim/*.h ${SOURCE_DIR}/sim/*.cpp ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp)
set(marked "")
foreach(f ${sources})
  file(READ ${f} content)
  if(NOT content MATCHES "VORA_(EXPORT|API)")
    continue()
  endif()
  # Declarations can span lines; ';' and '[' would break CMake lists, so both become '@'.
  string(REPLACE ";" "@" content "${content}")
  string(REPLACE "[" "@" content "${content}")
  string(REGEX REPLACE "#[ \t]*define[ \t]+VORA_(EXPORT|API)" "" content "${content}")
  string(REGEX MATCHALL "VORA_(EXPORT|API)[^@{(=#]*[(@=]" decls "${content}")
  foreach(d ${decls})
    if(d MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ \t\r\n]*[(@=]$")
      list(APPEND marked "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES marked)

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${NM} -D ${LIB} failed")
endif()
string(REPLACE "\n" ";" out "${out}")
set(exported "")
set(bad "")
foreach(line ${out})
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  list(APPEND exported "${name}")
  list(FIND marked "${name}" i)
  if(i EQUAL -1)
    list(APPEND bad "${name}")
  endif()
endforeach()
list(LENGTH exported n_exported)
if(n_exported EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${LIB} exports nothing")
endif()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "CheckExports: exported but not part of the public interface:\n  ${bad}")
endif()

# The EGL 1.4 entry points and the extension functions the library offers.
set(egl_entry_points eglGetError eglGetDisplay eglInitialize eglTerminate eglQueryString eglGetConfigs
  eglChooseConfig eglGetConfigAttrib eglCreateWindowSurface eglCreatePbufferSurface eglCreatePixmapSurface
  eglDestroySurface eglQuerySurface eglBindAPI eglQueryAPI eglWaitClient eglReleaseThread
  eglCreatePbufferFromClientBuffer eglSurfaceAttrib eglBindTexImage eglReleaseTexImage eglSwapInterval
  eglCreateContext eglDestroyContext eglMakeCurrent eglGetCurrentContext eglGetCurrentSurface
  eglGetCurrentDisplay eglQueryContext eglWaitGL eglWaitNative eglSwapBuffers eglCopyBuffers
  eglGetProcAddress eglCreateImageKHR eglDestroyImageKHR eglCreateSyncKHR eglDestroySyncKHR
  eglClientWaitSyncKHR eglSignalSyncKHR eglGetSyncAttribKHR eglLockSurfaceKHR eglUnlockSurfaceKHR)
set(missing "")
foreach(e ${egl_entry_points})
  list(FIND exported "${e}" i)
  if(i EQUAL -1)
    list(APPEND missing "${e}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "CheckExports: entry points not exported: ${missing}")
endif()
message(STATUS "CheckExports: ${LIB}: ${n_exported} symbols, all public")
