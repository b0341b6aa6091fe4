# Imported targets for the platform libraries that Debian packages (the Android log, utils,
# cutils and nativehelper libraries, the JDK's JNI) and the deliverable helpers.

set(ANDROID_LIBDIR /usr/lib/x86_64-linux-gnu/android)
set(ANDROID_INCDIR /usr/include/android)

foreach(lib log utils cutils nativehelper base)
  add_library(android::${lib} SHARED IMPORTED GLOBAL)
  set_target_properties(android::${lib} PROPERTIES
    IMPORTED_LOCATION ${ANDROID_LIBDIR}/lib${lib}.so
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ANDROID_INCDIR}
    INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_INCDIR}
    INTERFACE_LINK_OPTIONS "LINKER:-rpath,${ANDROID_LIBDIR}")
endforeach()
# Debian's libutils is built for a newer platform: its headers expect these to be set.
set_property(TARGET android::utils APPEND PROPERTY INTERFACE_LINK_LIBRARIES android::log android::cutils)

# The JDK: jni.h for the natives, libjvm for hosts that create their own VM.
set(JAVA_HOME_DIR /usr/lib/jvm/java-17-openjdk-amd64)
find_program(JAVAC_PROGRAM javac HINTS ${JAVA_HOME_DIR}/bin REQUIRED)
find_program(JAVA_PROGRAM java HINTS ${JAVA_HOME_DIR}/bin REQUIRED)
add_library(jdk::jni INTERFACE IMPORTED GLOBAL)
set_target_properties(jdk::jni PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${JAVA_HOME_DIR}/include;${JAVA_HOME_DIR}/include/linux"
  INTERFACE_INCLUDE_DIRECTORIES "${JAVA_HOME_DIR}/include;${JAVA_HOME_DIR}/include/linux")

find_package(PkgConfig REQUIRED)

# A shared library loaded by name (JNI library, plug-in, library loaded by a daemon).
# OUTPUT is the file name without ".so": libbridges, acoustics.zjx_board, zjx-ril.
function(zjx_shared_deliverable target output)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/lib)
  install(TARGETS ${target} LIBRARY DESTINATION lib)
endfunction()

function(zjx_program_deliverable target)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/bin)
  install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()

# Static programs cannot carry the sanitizer runtimes.
function(zjx_no_sanitize target)
  if(ZJX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
