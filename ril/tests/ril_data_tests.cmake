# Data calls against scripted modems on the control channels of cids 1 and 2, with a stand-in of
# the init service that configures the network interface (answers through the property files).
zjx_add_gtest(NAME ril_data_test SOURCES ril_data_test.cpp
              LIBS ril_core ril_modem_sim LABELS ril)
