# SMS requests through the dispatcher against the scripted modem. The time-out case waits the
# real 5 s command time-out, so it runs as its own process beside the others.
zjx_add_gtest(NAME ril_sms_test SOURCES ril_sms_test.cpp LIBS ril_core ril_modem_sim LABELS ril
              ARGS --gtest_filter=-RilSmsTest.TimeOutCompletesWithError17 WHOLE)
if(TARGET ril_sms_test)
  add_test(NAME ril_sms_timeout_test COMMAND ril_sms_test
           --gtest_filter=RilSmsTest.TimeOutCompletesWithError17)
  set_tests_properties(ril_sms_timeout_test PROPERTIES LABELS ril TIMEOUT 60
    ENVIRONMENT "ZJX_BUILD_DIR=${CMAKE_BINARY_DIR};ZJX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
