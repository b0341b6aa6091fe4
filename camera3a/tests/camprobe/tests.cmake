# Tests of the camera test program.
