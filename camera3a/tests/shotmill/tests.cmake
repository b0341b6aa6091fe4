# Tests of the still-capture library.
