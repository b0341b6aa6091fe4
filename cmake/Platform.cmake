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
# Debian's python3 runs the build's checks (not a user's own interpreter on PATH).
find_program(ZJX_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Every deliverable is assembled by this one helper:
#   zjx_add_deliverable(<target> SHARED|PROGRAM|STANDIN [OUTPUT <file name without .so>]
#                       SOURCES <entry sources...> [OBJECTS <object libraries...>]
#                       [LIBS <libraries...>] [EXPORTS <symbols or patterns...>])
# SHARED: a library loaded by name (JNI library, plug-in, library a daemon loads). Built with
#   hidden visibility, --no-undefined and --exclude-libs,ALL, and a version script made from
#   EXPORTS, so it exports exactly its interface (mark those symbols ZJX_EXPORT or JNIEXPORT, and
#   define them in SOURCES or OBJECTS: symbols from static libraries are never exported). A test
#   (label platform) checks the dynamic symbol table against EXPORTS.
# PROGRAM: a program (daemon, tool), hidden visibility.
# STANDIN: a platform library of the phone that we stand in for (binder, properties, ...): a
#   shared library beside the deliverables that exports its whole interface; its users link it
#   instead of carrying a copy.
function(zjx_add_deliverable target kind)
  cmake_parse_arguments(D "" "OUTPUT" "SOURCES;OBJECTS;LIBS;EXPORTS" ${ARGN})
  if(NOT D_OUTPUT)
    set(D_OUTPUT ${target})
  endif()
  set(objects)
  foreach(lib ${D_OBJECTS})
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  if(kind STREQUAL "PROGRAM")
    add_executable(${target} ${D_SOURCES} ${objects})
    # Installed programs find the stand-in libraries beside the deliverables.
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/bin
      OUTPUT_NAME ${D_OUTPUT} CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${target} RUNTIME DESTINATION bin)
  elseif(kind STREQUAL "SHARED" OR kind STREQUAL "STANDIN")
    add_library(${target} SHARED ${D_SOURCES} ${objects})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${D_OUTPUT}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/lib INSTALL_RPATH "$ORIGIN")
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
    if(kind STREQUAL "SHARED")
      if(NOT D_EXPORTS)
        message(FATAL_ERROR "zjx_add_deliverable(${target}): a shared deliverable names its EXPORTS")
      endif()
      set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
      list(JOIN D_EXPORTS ";\n    " globals)
      file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")
      set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS ${map})
      target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL LINKER:--version-script=${map})
      if(ZJX_TESTS)
        add_test(NAME exports.${target}
          COMMAND ${ZJX_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/check-exports.py
                  $<TARGET_FILE:${target}> ${D_EXPORTS})
        set_tests_properties(exports.${target} PROPERTIES LABELS "platform;exports" TIMEOUT 60)
      endif()
    endif()
    install(TARGETS ${target} LIBRARY DESTINATION lib)
  else()
    message(FATAL_ERROR "zjx_add_deliverable(${target}): kind is SHARED, PROGRAM or STANDIN")
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/support/include)
  if(D_LIBS)
    target_link_libraries(${target} PRIVATE ${D_LIBS})
  endif()
endfunction()

# An internal library of a group's area whose objects a shared deliverable takes whole (through
# OBJECTS, so its exported symbols survive --exclude-libs) and whose archive the tests link:
#   zjx_add_area_library(<name> <folder> [PRIVATE_HEADERS] SOURCES ... [DEPS ...]
#                        [PRIVATE_DEPS ...])
# makes <name>_objects and <name>, compiled once, position independent and with hidden
# visibility; SOURCES are relative to <folder> (or absolute, for generated files). DEPS are
# handed on to whoever links the area, PRIVATE_DEPS only linked.
# PRIVATE_HEADERS: the area's folder is its own (PRIVATE); only <folder>/include, when the area
# has one, is published to the libraries above it. Without it (the older form) the whole folder
# is published.
function(zjx_add_area_library name folder)
  cmake_parse_arguments(L "PRIVATE_HEADERS" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources)
  foreach(source ${L_SOURCES})
    if(IS_ABSOLUTE ${source})
      list(APPEND sources ${source})
    else()
      list(APPEND sources ${folder}/${source})
    endif()
  endforeach()
  set(area_dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  add_library(${name}_objects OBJECT ${sources})
  set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  foreach(target ${name}_objects ${name})
    if(L_PRIVATE_HEADERS)
      target_include_directories(${target} PRIVATE ${area_dir})
      if(IS_DIRECTORY ${area_dir}/include)
        target_include_directories(${target} PUBLIC ${area_dir}/include)
      endif()
    else()
      target_include_directories(${target} PUBLIC ${area_dir})
    endif()
    target_link_libraries(${target} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  endforeach()
endfunction()

# Static programs cannot carry the sanitizer runtimes.
function(zjx_no_sanitize target)
  if(ZJX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    if(ZJX_FUZZ AND NOT ZJX_FUZZ_FULL)
      # The coverage counters need the runtime too.
      target_compile_options(${target} PRIVATE -fno-sanitize-coverage=inline-8bit-counters,pc-table)
    endif()
  endif()
endfunction()
