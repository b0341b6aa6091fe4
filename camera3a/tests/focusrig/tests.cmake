# Tests of the auto-focus framework library.
