# SIM handling against the scripted modem. The dispatcher cases (server ready, poll threads),
# the stored-PIN re-entry (once per process) and the command-buffer case (handler records)
# run as processes of their own.
zjx_add_gtest(NAME ril_sim_test SOURCES ril_sim_test.cpp LIBS ril_core ril_modem_sim LABELS ril
              ARGS --gtest_filter=-SimTest.PinEntryPollsTheCardUntilTheRadioIsSimReady:SimTest.PollRepeatsWhileTheCardIsNotReadyAndStopsAtALockedCard:SimTest.RestartReentersTheStoredPinOnce:SimTest.FacilityLockListGivesPairsAndKeepsThePasswordOutOfTheLog WHOLE)
if(TARGET ril_sim_test)
  foreach(scenario PinEntryPollsTheCardUntilTheRadioIsSimReady
                   PollRepeatsWhileTheCardIsNotReadyAndStopsAtALockedCard
                   RestartReentersTheStoredPinOnce
                   FacilityLockListGivesPairsAndKeepsThePasswordOutOfTheLog)
    add_test(NAME ril_sim_${scenario} COMMAND ril_sim_test --gtest_filter=SimTest.${scenario})
    set_tests_properties(ril_sim_${scenario} PROPERTIES LABELS ril TIMEOUT 60
      ENVIRONMENT "ZJX_BUILD_DIR=${CMAKE_BINARY_DIR};ZJX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
