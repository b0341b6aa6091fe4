// Fixture of the session half's in-process tests (see the header).
#include "session_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <letterbase/letterbase.h>

#include "eas_dispatcher.h"
#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"

std::string SessionTest::FilesDir() {
  const char* dir = getenv("ASB_FILES_DIR");
  return dir ? dir : "";
}

void SessionTest::SetUp() {
  ASSERT_FALSE(FilesDir().empty()) << "ASB_FILES_DIR is not set";
  unlink((FilesDir() + "/session.eas").c_str());
  unlink((FilesDir() + "/uiconfig.eas").c_str());
  unlink((FilesDir() + "/pkg.dat").c_str());
  emEmailAccount_RemoveAll();
  ASSERT_GE(emEmailAccount_Add("127.0.0.1:9", 0, "alice", "s3cret", "CORP", EM_ACCOUNT_KIND_EAS), 0);
  SessionDBAdapt_InitDB();
  EASItemStore_Reset();
  EASEngine_LoadCmdTable();
  memset(g_stEmptyReq, 0, sizeof(int32_t) * 4);
  g_bSyncReqForMoreAvailable = 0;
  // Session globals that a finished session leaves reset.
  g_bFolderSync = 0;
  g_bFolderChange = 0;
  g_nFolderDBIndex = -1;
  g_enReqCode = 0;
  g_bSyncRespEmptyCmd = 0;
}

void SessionTest::TearDown() {
  EASMngr_FreeSessionData();
  EAS_freemem(&g_pcCollectionId);
  emEmailAccount_RemoveAll();
}

void SessionTest::LoadSession(int32_t version) {
  ASSERT_EQ(EASMngr_LoadSessionData(), 1);
  g_pstSessionData->enProtoVersion = version;
}

std::string SessionTest::Wbxml(const std::string& xml) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
      "\"http://www.microsoft.com/\">\n" + xml;
  unsigned char* out = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(EASCvt_Xml2Wbxml(doc.c_str(), static_cast<uint32_t>(doc.size()), &out, &len), 0) << xml;
  std::string bytes(reinterpret_cast<char*>(out), len);
  free(out);
  return bytes;
}

EASXMLData* SessionTest::Doc(const std::string& xml) {
  std::string bytes = Wbxml(xml);
  EASXMLData* d = EASCvt_WbxmlParser(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
  EXPECT_NE(d, nullptr) << xml;
  return d;
}

std::string SessionTest::ToXml(const unsigned char* wbxml, uint32_t len) {
  char* xml = nullptr;
  uint32_t n = 0;
  if (EASCvt_Wbxml2Xml(wbxml, len, &xml, &n, 1) != 0 || !xml) return std::string();
  // One line without the indentation, for plain substring checks.
  std::string out;
  bool lineStart = true;
  for (uint32_t i = 0; i < n; ++i) {
    if (xml[i] == '\n' || xml[i] == '\r') {
      lineStart = true;
      continue;
    }
    if (lineStart && (xml[i] == ' ' || xml[i] == '\t')) continue;
    lineStart = false;
    out += xml[i];
  }
  free(xml);
  return out;
}

int32_t SessionTest::AddFolder(const char* sid, const char* parent, const char* name, int32_t type) {
  return FolderAdapt_AddFolder(sid, parent, name, type);
}
