# The navigation scenario generator for tests: an interface library that gives a test program
# navscen.h with the interpreter and script paths compiled in. Debian's interpreter runs it
# (numpy comes from Debian's python3-numpy).
add_library(navscen INTERFACE)
target_include_directories(navscen INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(navscen INTERFACE
  NAVSCEN_PYTHON="${ZJX_PYTHON3}"
  NAVSCEN_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/navscen.py")
