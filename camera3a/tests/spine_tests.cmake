# Tests of the framework spine: OS abstraction, debug control and command line, DTP files,
# platform configuration, and kelvard itself over its mailboxes against the simulated camera.
# camera3a_fw is linked whole so every module's debug variable is in the section.
set(_spine_fw "$<LINK_LIBRARY:WHOLE_ARCHIVE,camera3a_fw>")

zjx_add_gtest(NAME camera3a_spine_osal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_osal_test.cpp
              LIBS ${_spine_fw} platform_testing LABELS camera3a)
zjx_add_gtest(NAME camera3a_spine_dbgctrl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_dbgctrl_test.cpp
              LIBS ${_spine_fw} LABELS camera3a)
zjx_add_gtest(NAME camera3a_spine_dtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_dtp_test.cpp
              LIBS ${_spine_fw} LABELS camera3a)
zjx_add_gtest(NAME camera3a_spine_platform_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_platform_test.cpp
              LIBS ${_spine_fw} LABELS camera3a)

zjx_add_gtest(NAME camera3a_spine_kelvard_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_kelvard_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spine_rootfs.cpp
              LIBS camera3a_fw platform_sim_process platform_testing LABELS camera3a
              ENV "KELVARD=$<TARGET_FILE:kelvard>" "ZJX_DEVSIM_PRELOAD=${ZJX_DEVSIM_PRELOAD}")
add_dependencies(camera3a_spine_kelvard_test kelvard zjx_devsim)

# The request mailbox's frame reader and the unloaded server's dispatch, fed raw writes.
zjx_add_fuzz(NAME camera3a_mailbox_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine_mailbox_fuzz.cpp LIBS camera3a_fw
             SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds/mailbox LABELS camera3a)
