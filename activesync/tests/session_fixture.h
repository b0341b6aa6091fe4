// Fixture of the session half's in-process tests: an ActiveSync account in the email core
// library, fresh session files (redirected by the device simulator) and a loaded session
// record; helpers turn XML into the decoded element list and request bodies back into XML.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "eas_wbxml.h"

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the session record with this protocol version (-1 unknown, 0 2.5 ... 3 14.0).
  static void LoadSession(int32_t version);
  // An answer document as the engine's reader yields it (caller frees with EASXML_FreeXMLData).
  static EASXMLData* Doc(const std::string& xml);
  static std::string Wbxml(const std::string& xml);
  static std::string ToXml(const unsigned char* wbxml, uint32_t len);
  // Adds a folder (server id, parent, name, type) and returns its store id.
  static int32_t AddFolder(const char* sid, const char* parent, const char* name, int32_t type);
  static std::string FilesDir();
};
