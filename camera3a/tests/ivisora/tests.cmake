# Tests of the camera client library.
