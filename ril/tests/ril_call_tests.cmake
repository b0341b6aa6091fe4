# Call control handlers and call state indications, against the scripted modem on a pty pair.
zjx_add_gtest(NAME ril_call_test SOURCES ril_call_test.cpp LIBS ril_core ril_modem_sim LABELS ril)
