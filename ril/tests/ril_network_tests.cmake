# Network requests against the scripted modem on a pty.
zjx_add_gtest(NAME ril_network_test SOURCES ril_network_test.cpp
              LIBS ril_core ril_modem_sim LABELS ril)
