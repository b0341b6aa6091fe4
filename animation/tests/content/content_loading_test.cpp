// Content loading: local files through the host file entries (plain, partial "YHF" reads kept
// open for later), buffers in place or copied, ZIP archives with stored entries, the base URL
// and the copies that data users take when a content goes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "player_fixture.h"

namespace {

using swfw::ByteWriter;
using swfw::Bytes;
using swfw::tag;

// Each test gets a directory of its own, and files made through write() are recorded so that
// TearDown can remove them. The base fixture's TearDown runs first, while the files still exist on
// disk.
class LoadingTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/animation-loading-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    PlayerTest::TearDown();
    // rmdir refuses a directory that still holds entries, so the files go first. A file created
    // without write() would not be in the list and would leave the directory behind.
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(dir.c_str());
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the bytes, so a caller can hand the returned path straight to the player.
    std::fclose(f);
    files.push_back(path);
    return path;
  }
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(LoadingTest, OpensAFileAndNotifiesTheHost) {
  const std::string path = write("movie.swf", movieWith({tag(2, swfw::defineShape(1))}, 6, swfw::Form::Compressed));
  ASSERT_EQ(hn_player_open_file(player, path.c_str()), 0);
  EXPECT_EQ(host.notifications.back(), kHNNotifyOpened);
  EXPECT_EQ(host.openFiles, 0);  // the whole file was read: nothing kept open
  EXPECT_STREQ(main()->url, path.c_str());
  EXPECT_EQ(player->playing, 1);
  EXPECT_NE(element(1), nullptr);
}

TEST_F(LoadingTest, FileErrors) {
  EXPECT_EQ(hn_player_open_file(player, (dir + "/missing.swf").c_str()), kHNErrFile);
  // A header takes eight bytes: three for the signature, one for the version and four for the
  // length. These seven stop inside the length word.
  EXPECT_EQ(hn_player_open_file(player, write("short.swf", Bytes{'F', 'W', 'S', 6, 1, 2, 3}).c_str()), kHNErrMalformed);
  Bytes yhf = movieWith({}, 6, swfw::Form::Own);
  // The length word is little-endian and this sets its low two bytes, so the movie must stay under
  // 255 bytes. Beyond that the cast would wrap and the claimed size would be smaller than the
  // file.
  yhf[4] = static_cast<uint8_t>(yhf.size() + 1);  // the size word claims more than the file
  yhf[5] = 0;
  EXPECT_EQ(hn_player_open_file(player, write("long.yhf", yhf).c_str()), kHNErrMalformed);
  // Ten more bytes are allowed on top of what the player already holds, which is too few to load
  // even an empty movie.
  host.allocLimit = host.allocatedBytes + 10;
  EXPECT_EQ(hn_player_open_file(player, write("ok.swf", movieWith({})).c_str()), kHNErrNoMemory);
  // The cap is lifted again so that the rest of the test and the teardown can allocate.
  host.allocLimit = UINT64_MAX;
  EXPECT_EQ(hn_player_open_file(nullptr, "x"), kHNErrNoPlayer);
  // None of the failures above may leave a host file entry open, whether the open stopped at the
  // header, the size check or an allocation.
  EXPECT_EQ(host.openFiles, 0);
}

TEST_F(LoadingTest, OwnFileKeepsTheRestForLazyReads) {
  // The stored sound block lies after the stream; the file stays open for it.
  const Bytes block = ByteWriter().u16(0).u8(0x02).u8(0x0A).u32(5).u8(0x77).u8(0x66).bytes;
  swfw::Movie m;
  // The body is the sound id, the block's offset from the end of the stream, and its length. The
  // block is 10 bytes: 2 unread, codec, format, a 4-byte sample count and 2 bytes of sound, hence
  // the data length of 2 below.
  m.add(tag(515, ByteWriter().u16(2).u32(0).u32(static_cast<uint32_t>(block.size())).bytes));
  m.add(swfw::showFrame()).add(swfw::endTag());
  const std::string path = write("lazy.yhf", m.file(swfw::Form::Own, block));
  ASSERT_EQ(hn_player_open_file(player, path.c_str()), 0);
  EXPECT_EQ(host.openFiles, 1);
  auto* sound = elementAs<YLElementSound>(2, kYLElementSound);
  ASSERT_NE(sound, nullptr);
  // Until the first play the element knows just where its block lies. That is why the host file
  // must stay open and why the type changes after play().
  EXPECT_EQ(sound->audioType, kTelvaneAudioLazy);
  EXPECT_EQ(sound->play(0, 1, player), 1);  // reads the block through the host now
  EXPECT_EQ(sound->audioType, kTelvaneAudioMP3);
  EXPECT_EQ(sound->sampleCount, 5u);
  ASSERT_EQ(sound->dataLength, 2u);
  EXPECT_EQ(sound->data[0], 0x77);
  hn_player_close(player);
  EXPECT_EQ(host.openFiles, 0);
}

TEST_F(LoadingTest, BufferInPlaceOrCopied) {
  const Bytes bytes = movieWith({tag(2, swfw::defineShape(1))});
  ASSERT_EQ(hn_player_open_buffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), true), 0);
  // Pointer identity is the point here: with the flag true the content reads the caller's memory,
  // which must then outlive it. With false the pointer has to differ.
  EXPECT_EQ(main()->data, bytes.data());
  EXPECT_STREQ(main()->url, "BUFFER");
  // No close comes between the opens. Opening again replaces the current content, and main() then
  // returns the new one.
  ASSERT_EQ(hn_player_open_buffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), false), 0);
  EXPECT_NE(main()->data, bytes.data());
  // The 5 is the length of "a.swf" without its terminator.
  _vzString url{kVZStringUTF8, 0, 5, "a.swf"};
  ASSERT_EQ(vzCore_openBuffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &url), 0);
  EXPECT_STREQ(main()->url, "a.swf");
  EXPECT_EQ(player->core->looping, 1);
}

TEST_F(LoadingTest, ArchivesWithStoredEntries) {
  // Shape id 7 marks this movie, so finding element 7 later proves that the main entry was parsed
  // and not another one.
  const Bytes movie = movieWith({tag(2, swfw::defineShape(7))});
  // The 8 passed for the deflated case is ZIP's method number for deflate, while the other
  // archives store their entries. The last case has 20 bytes, fewer than the 22 that a ZIP end
  // record needs. "main.yhf" holds an ordinary movie, so the entry's name does not decide the form
  // of its bytes.
  struct Case {
    const char* what;
    Bytes zip;
    int32_t result;
  } cases[] = {
      {"stored main.swf", swfw::zipArchive({{"a.txt", Bytes{1}}, {"main.swf", movie}}), 0},
      {"capital letters", swfw::zipArchive({{"MAIN.SWF", movie}}), 0},
      {"own form name", swfw::zipArchive({{"main.yhf", movie}}), 0},
      {"deflated entry", swfw::zipArchive({{"main.swf", movie}}, 8), kHNErrMalformed},
      {"no main entry", swfw::zipArchive({{"other.swf", movie}}), kHNErrMalformed},
      {"20 bytes", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kHNErrMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open(c.zip), c.result) << c.what;
    if (c.result == 0) {
      ASSERT_NE(player->core->archive, nullptr) << c.what;
      EXPECT_NE(element(7), nullptr) << c.what;
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      // The first lookup has to match both "main.swf" and "MAIN.SWF", so a leading "./" and letter
      // case make no difference. The second serves the archive whose entry is "main.yhf".
      EXPECT_TRUE(player->core->archive->getContent("./main.swf", &data, &length) ||
                  player->core->archive->getContent("main.yhf", &data, &length));
      EXPECT_EQ(length, movie.size());
    }
    hn_player_close(player);
  }
}

TEST_F(LoadingTest, ArchiveEntryPastTheEndIsRefused) {
  Bytes zip = swfw::zipArchive({{"main.swf", movieWith({})}});
  // Central directory record's compressed size made larger than the archive.
  const size_t central = zip.size() - 22 - 46 - 8;
  // The offset counts back from the end: 22 bytes of end record, 46 of fixed central header and 8
  // for the name "main.swf". A different entry name would change the 8. Byte 20 of the header
  // starts the compressed size, which becomes at least 65535.
  zip[central + 20] = 0xFF;
  zip[central + 21] = 0xFF;
  EXPECT_EQ(open(zip), kHNErrMalformed);
}

TEST_F(LoadingTest, BaseUrl) {
  struct Case {
    const char* url;
    const char* kept;
  } cases[] = {{"http://host/dir/file.swf", "http://host/dir/"},
               {"https://h/a", "https://h/"},
               {"ftp://host/dir/file.swf", nullptr},
               {"file.swf", nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(hn_player_set_base_url(player, c.url), 0);
    if (c.kept == nullptr) {
      EXPECT_EQ(player->baseURL, nullptr) << c.url;
    } else {
      ASSERT_NE(player->baseURL, nullptr) << c.url;
      EXPECT_STREQ(YLString_text(player->baseURL), c.kept);
    }
  }
  EXPECT_EQ(vzCore_setBaseURL(player, nullptr), 0);
  EXPECT_EQ(player->baseURL, nullptr);
}

TEST_F(LoadingTest, DataUserKeepsItsBytesWhenTheContentGoes) {
  const Bytes movie = movieWith({tag(14, swfw::defineSound(1, 0x2B, Bytes{9, 8, 7}))});
  ASSERT_EQ(open(movie), 0);
  auto* sound = elementAs<YLElementSound>(1, kYLElementSound);
  // A stream whose data end exactly at the end of the sound's bytes inside the content.
  YLContentDataUser user{sound->data, sound->dataLength, nullptr};
  // The list holds the address of a local variable, so the entry has to be removed before this
  // test returns.
  YLPtrArray_insert(&player->dataUsers, &user);
  hn_player_close(player);
  // Closing frees the content that sound->data pointed into, and the sound with it. From here on
  // only the user's own copy may be read.
  ASSERT_NE(user.ownedCopy, nullptr);
  EXPECT_EQ(user.data, user.ownedCopy);
  EXPECT_EQ(std::memcmp(user.data, "\x09\x08\x07", 3), 0);
  // The copy belongs to the data user. It leaves the list first, so the player no longer refers to
  // it when its bytes are freed.
  YLPtrArray_remove(&player->dataUsers, &user);
  YLMemoryManager::free(user.ownedCopy);
}

TEST_F(LoadingTest, DummyContentSprite) {
  ASSERT_EQ(open(movieWith({})), 0);
  YLContentDummy* dummy = yl_new<YLContentDummy>(player->heap, player->core);
  ASSERT_NE(dummy, nullptr);
  YLElementSprite* sprite = dummy->getDummySprite();
  ASSERT_NE(sprite, nullptr);
  // The sprite is made once and kept, so a second call must return the same pointer.
  EXPECT_EQ(dummy->getDummySprite(), sprite);
  EXPECT_EQ(sprite->loadedFrames, 1);
  EXPECT_EQ(dummy->level, kYLLevelSpecial);
  yl_delete(static_cast<YLContent*>(dummy));
}

TEST_F(LoadingTest, ImageSizeWithoutDecodingPixels) {
  write("pic.timg", TestHost_makeImage(7, 3, false, 0));
  hn_player_set_base_url(player, nullptr);
  int32_t width = 0, height = 0;
  // This call reports success as 1 and failure as 0, the reverse of the open functions, where 0
  // means success.
  EXPECT_EQ(vzCore_getImageSize(player, (dir + "/pic.timg").c_str(), &width, &height), 1);
  EXPECT_EQ(width, 7);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(vzCore_getImageSize(player, (dir + "/none.timg").c_str(), &width, &height), 0);
}

TEST_F(LoadingTest, FindFontByNameAndStyle) {
  // Both fonts are called "Sans", so style alone can tell them apart. Byte 2 of the body follows
  // the two-byte id and holds the flags, and its lowest bit is bold.
  ASSERT_EQ(open(movieWith({tag(48, swfw::defineFont2(1, "Sans", {'a'}, false, false, false)),
                            tag(48, ByteWriter().raw([] { Bytes b = swfw::defineFont2(2, "Sans", {'a'}, false, false, false); b[2] |= 0x01; return b; }()).bytes)})),
            0);
  YLString* name = YLString_new("Sans", player->heap);
  EXPECT_EQ(player->core->findFont(main(), name, false, false), element(1));
  EXPECT_EQ(player->core->findFont(main(), name, true, false), element(2));
  // A style that no font has gives null instead of falling back to a font with the same name.
  EXPECT_EQ(player->core->findFont(main(), name, false, true), nullptr);
  YLString_unref(name);
}

}  // namespace
