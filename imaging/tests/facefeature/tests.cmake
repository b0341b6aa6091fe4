# Tests of imaging_facefeature (included from ../CMakeLists.txt).
