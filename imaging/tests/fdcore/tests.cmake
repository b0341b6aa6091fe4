# Tests of imaging_fdcore (included from ../CMakeLists.txt).
