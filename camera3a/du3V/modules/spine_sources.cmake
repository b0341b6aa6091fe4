# The framework spine of the 3A server: OS abstraction, debug control and command line,
# the server core (mailbox protocol, main loop), platform configuration and DTP tuning data.
set(_spine ${CMAKE_CURRENT_LIST_DIR})
list(APPEND CAMERA3A_SOURCES
  ${_spine}/osal/osal_mailbox.cpp
  ${_spine}/osal/osal_thread.cpp
  ${_spine}/osal/osal_time.cpp
  ${_spine}/osal/osal_list.cpp
  ${_spine}/osal/osal_device.cpp
  ${_spine}/dbgctrl/zqt_dbg.cpp
  ${_spine}/dbgctrl/cmdline_dbg.cpp
  ${_spine}/cmdline/cmdline.cpp
  ${_spine}/dtp/ts_dtp.cpp
  ${_spine}/plfm/platform.cpp
  ${_spine}/server/icam_msg.cpp
  ${_spine}/server/icam_core.cpp
  ${_spine}/server/icam_cmd.cpp
  ${_spine}/server/icam_event.cpp
  ${_spine}/server/icam_cmdline.cpp
  ${_spine}/server/icam_client.cpp
)
list(APPEND CAMERA3A_INCLUDES ${_spine}/osal ${_spine}/dbgctrl ${_spine}/cmdline ${_spine}/server
     ${_spine}/plfm ${_spine}/dtp)
list(APPEND CAMERA3A_LIBS android::log platform_base)
