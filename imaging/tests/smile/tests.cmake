# Tests of imaging_smile (included from ../CMakeLists.txt).
