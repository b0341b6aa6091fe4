// DTP tuning files: header checks, both byte orders, the merge rule within and across files,
// and the loader's refusal to read past the image it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtp_author.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"

namespace {

// The fields of one record that the tests vary; the writer fills the rest of its header with
// zeros. mode is a bit mask of camera modes, and data is copied byte for byte, so its byte order
// is up to the test.
struct Record {
    uint8_t algorithm, id, mode;
    uint32_t key1, key2;
    uint16_t version;
    std::vector<uint8_t> data;
};

// Writes a DTP file image the way the tuning tools do.
class DtpWriter {
public:
    explicit DtpWriter(bool big_endian = false) : big_(big_endian) { }
    // The two deltas make the header lie about the record count and the total size while the rest
    // of the image stays correct, which lets the bad-image cases damage one field at a time.
    std::vector<uint8_t> build(const std::vector<Record>& records, uint32_t version = 20401,
        int count_delta = 0, int size_delta = 0)
    {
        std::vector<uint8_t> out;
        // The first byte states the byte order: 1 for little-endian, 0 for big-endian. The loader
        // refuses the value 2.
        out.push_back(big_ ? 0 : 1);
        out.insert(out.end(), {'D', 'T', 'P'});
        put32(out, 0x11111111);
        put32(out, version);
        for (int i = 0; i < 4; ++i)
            put32(out, 0x1000 + i);
        put32(out, 77); // tuning version
        // The fields so far take 32 bytes. Zeros up to 56 put the record count at offset 56 and
        // the total size at 60, so the first record starts at 64.
        out.resize(56, 0);
        put32(out, uint32_t(int(records.size()) + count_delta));
        put32(out, 0); // total size, patched below
        for (const Record& r : records) {
            out.push_back(r.algorithm);
            out.push_back(0);
            out.push_back(r.id);
            out.push_back(r.mode);
            put32(out, r.key1);
            put32(out, r.key2);
            put32(out, 0);
            put32(out, 0);
            put16(out, r.version);
            // These zeros follow the version at offset 20 of the record header and bring the data
            // size to offset 28, which makes the header 32 bytes long.
            out.insert(out.end(), 6, 0);
            put32(out, uint32_t(r.data.size()));
            // No padding follows the data: the next record header starts at the very next byte,
            // even at an odd offset.
            out.insert(out.end(), r.data.begin(), r.data.end());
        }
        std::vector<uint8_t> size;
        put32(size, uint32_t(int(out.size()) + size_delta));
        // The total size is known only once every record is written. It goes through put32 as
        // well, so that it has the byte order of the file.
        std::copy(size.begin(), size.end(), out.begin() + 60);
        return out;
    }

private:
    void put32(std::vector<uint8_t>& o, uint32_t v)
    {
        // For 20401, which is 0x4FB1, this gives 00 00 4F B1 in a big-endian file and B1 4F 00 00
        // in a little-endian one.
        for (int i = 0; i < 4; ++i)
            o.push_back(uint8_t(big_ ? v >> (24 - 8 * i) : v >> (8 * i)));
    }
    void put16(std::vector<uint8_t>& o, uint16_t v)
    {
        o.push_back(uint8_t(big_ ? v >> 8 : v));
        o.push_back(uint8_t(big_ ? v : v >> 8));
    }
    bool big_;
};

// Algorithm, id and keys are fixed, so records made here compete for the same place and only mode
// and version decide between them. The tag fills all four data bytes and tells which record was
// found.
Record rec(uint8_t mode, uint16_t version, uint8_t tag)
{
    return Record{DTP_ALG_AE, 1, mode, 10, 20, version, {tag, tag, tag, tag}};
}

// The tag byte of the record that serves `mode`, or 0.
uint8_t serving(ts_dtp* list, uint32_t mode)
{
    // Mind the order of arguments: ts_find_record takes the mode before the id, while
    // ts_dtp_process takes the id before the mode. Both are small integers, so the compiler would
    // not notice a swap.
    const uint8_t* data = ts_find_record(list, DTP_ALG_AE, uint8_t(mode), 1, 10, 20);
    return data ? data[0] : 0;
}

// Walks the list itself instead of doing a lookup, so it also sees a record whose mask is 0. The
// value for "not in the list" cannot be mistaken for a mask, which is a single byte in the file.
uint32_t mask_of(ts_dtp* list, uint8_t tag)
{
    for (ts_dtp_record* r = list->records; r; r = r->next)
        if (r->data[0] == tag)
            return r->mode;
    return 0xDEAD;
}

TEST(Dtp, MergeWithinOneFile)
{
    DtpWriter w;
    ts_dtp* list = nullptr;
    // Wider mask first, newer narrower record second: the first gives up the overlap.
    auto image = w.build({rec(255, 1, 0xA1), rec(2, 2, 0xA2)});
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    // 255 without bit 2 leaves 253; the older record goes on serving every other mode.
    EXPECT_EQ(mask_of(list, 0xA1), 253u);
    EXPECT_EQ(mask_of(list, 0xA2), 2u);
    EXPECT_EQ(serving(list, 2), 0xA2);
    EXPECT_EQ(serving(list, 4), 0xA1);
    (void)ts_dtp_free(list);
    // The opposite order: the older record overlapping a newer one is dropped.
    image = w.build({rec(2, 2, 0xB2), rec(255, 1, 0xB1)});
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    EXPECT_EQ(mask_of(list, 0xB1), 0xDEADu);
    // The older record is dropped whole and not cut down to the free bits: mode 4 finds nothing,
    // although only bit 2 was in conflict.
    EXPECT_EQ(serving(list, 4), 0);
    (void)ts_dtp_free(list);
    // Equal versions and masks: the first one stays. A mask of 0 is kept and never found.
    image = w.build({rec(12, 3, 0xC1), rec(12, 3, 0xC2), rec(0, 1, 0xC3)});
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    EXPECT_EQ(serving(list, 4), 0xC1);
    EXPECT_EQ(mask_of(list, 0xC2), 0xDEADu);
    EXPECT_EQ(mask_of(list, 0xC3), 0u);
    // One common bit is enough for a lookup: 0xFF meets mask 12, but no mode can meet a mask of 0.
    EXPECT_EQ(serving(list, 0xFF), 0xC1);
    EXPECT_EQ(ts_get_tuning_version(list), 77u);
    (void)ts_dtp_free(list);
    EXPECT_EQ(ts_get_tuning_version(nullptr), 0xFFFFu);
}

TEST(Dtp, LaterFileReplacesOnlyWithAHigherVersion)
{
    DtpWriter w;
    ts_dtp* list = nullptr;
    auto first = w.build({rec(255, 1, 0xD1)});
    ASSERT_EQ(ts_dtp_create(&list, first.data(), uint32_t(first.size())), 0);
    // The two records test the two outcomes against version 1 in the list: version 2 takes its
    // modes over, and the equal version 1 does not.
    auto second = w.build({rec(12, 2, 0xD2), rec(2, 1, 0xD3)});
    ASSERT_EQ(ts_upload_dtp_file(list, second.data(), uint32_t(second.size())), 0);
    // The new record takes bits 4 and 8, so the old mask goes from 255 to 243.
    EXPECT_EQ(mask_of(list, 0xD1), 243u);
    EXPECT_EQ(serving(list, DTP_RECORD_MODE_PREVIEW), 0xD1) << "equal version 1 does not replace";
    EXPECT_EQ(serving(list, DTP_RECORD_MODE_CAP_HQ), 0xD2);
    EXPECT_EQ(serving(list, DTP_RECORD_MODE_CAP_HP), 0xD2);
    // Without a list the result is -1; an image that fails to load gives 1 instead.
    EXPECT_EQ(ts_upload_dtp_file(nullptr, second.data(), 1), -1);
    (void)ts_dtp_free(list);
}

TEST(Dtp, BigEndianFilesReadTheSame)
{
    DtpWriter w(true);
    // Record data is copied as it stands, so these four bytes are 20401 already written in
    // big-endian order.
    auto image = w.build({Record{DTP_ALG_AWB, 4, 2, 0x01020304, 7, 9, {0x00, 0x00, 0x4F, 0xB1}}});
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.begin() + 12),
        (std::vector<uint8_t>{0, 0, 0x4F, 0xB1}));
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    // The four bytes of key1 all differ, so a key read in the wrong byte order could not match
    // here.
    const uint8_t* data = ts_find_record(list, DTP_ALG_AWB, 2, 4, 0x01020304, 7);
    ASSERT_NE(data, nullptr);
    // The cursor ends after four bytes, exactly the data of this record, so one 32-bit read uses
    // it up.
    dtp_cursor cursor{data, data + 4, 0};
    EXPECT_EQ(list->ops.read32(&cursor), 20401u) << "record data is read in the file's order";
    EXPECT_EQ(list->format_version, 20401u);
    (void)ts_dtp_free(list);
}

TEST(Dtp, BadImagesFailAndLeaveNoList)
{
    DtpWriter w;
    auto good = w.build({rec(2, 1, 0xE1)});
    // Each row damages the valid image in one way or more. In the "total size 64" row the delta
    // cancels the real size, so the header claims to be the whole file.
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"byte order 2",
            [&] {
                // Each lambda runs at once and changes its own copy, so the other rows still start
                // from an intact image.
                auto i = good;
                i[0] = 2;
                return i;
            }()},
        {"magic",
            [&] {
                auto i = good;
                i[2] = 'X';
                return i;
            }()},
        {"old version", w.build({rec(2, 1, 0xE1)}, 20400)},
        {"total size 64", w.build({rec(2, 1, 0xE1)}, 20401, 0, -int(good.size()) + 64)},
        {"count past the end", w.build({rec(2, 1, 0xE1)}, 20401, 1, 0)},
        {"total size beyond the image", w.build({rec(2, 1, 0xE1)}, 20401, 1, 1000)},
        {"record data beyond the image", std::vector<uint8_t>(good.begin(), good.end() - 2)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
    };
    for (const Case& c : cases) {
        // The pointer starts out non-null, so the null check below proves that the failed call
        // itself cleared it.
        ts_dtp* list = reinterpret_cast<ts_dtp*>(1);
        EXPECT_EQ(ts_dtp_create(&list, c.image.data(), uint32_t(c.image.size())), 1) << c.what;
        EXPECT_EQ(list, nullptr) << c.what;
    }
    // A failed merge keeps the records merged before the failing point.
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, good.data(), uint32_t(good.size())), 0);
    auto partial = w.build({rec(4, 1, 0xE2), rec(8, 1, 0xE3)});
    // Cutting one byte leaves the last record with three of its four data bytes, while the record
    // before it is still complete.
    partial.resize(partial.size() - 1);
    EXPECT_EQ(ts_upload_dtp_file(list, partial.data(), uint32_t(partial.size())), 1);
    EXPECT_EQ(serving(list, 4), 0xE2);
    EXPECT_EQ(serving(list, 8), 0);
    (void)ts_dtp_free(list);
}

// Has the signature that ts_dtp_process expects of a parser. It reads through ops, so the same
// code works for files of both byte orders.
int parse_first_word(void* out, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    *static_cast<uint32_t*>(out) = ops->read32(cursor);
    return 0;
}

TEST(Dtp, ProcessHandsTheRecordToItsParserAndLogsTheRequest)
{
    DtpWriter w;
    auto image = w.build({Record{DTP_ALG_SCENE, 2, 255, 0, 0, 1, {0x78, 0x56, 0x34, 0x12}}});
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    uint32_t word = 0;
    EXPECT_EQ(ts_dtp_process(list, DTP_ALG_SCENE, 2, 2, 0, 0, parse_first_word, &word), 0);
    // The data 78 56 34 12 is little-endian, so the word comes out as 0x12345678 only if it is
    // read in the order of the file.
    EXPECT_EQ(word, 0x12345678u);
    // There is no record with id 3. The failed request is still logged, as the entries checked
    // next show.
    EXPECT_EQ(ts_dtp_process(list, DTP_ALG_SCENE, 3, 2, 0, 0, parse_first_word, &word), -1);
    ASSERT_NE(list->init_info, nullptr);
    // The log keeps the order of the requests: the success comes first and the failed lookup after
    // it.
    EXPECT_EQ(list->init_info->status, uint32_t(TS_INIT_SUCCESS));
    ASSERT_NE(list->init_info->next, nullptr);
    EXPECT_EQ(list->init_info->next->status, uint32_t(TS_INIT_FAILED));
    EXPECT_EQ(ts_dtp_process(nullptr, 0, 0, 0, 0, 0, parse_first_word, &word), -1);
    (void)ts_dtp_free(list);
}

} // namespace

namespace {

// Files written with the authoring tool.
std::vector<uint8_t> compiled(const std::string& text)
{
    // A compile error marks the test as failed but does not stop it; the caller goes on with
    // whatever the image then holds.
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
    return image;
}

// The mode is put in as text, so it can be a name such as CAP or a number such as 6. The id and
// keys are the ones first_byte() looks for, so change them together.
std::string ae_record(const char* mode, int version, const char* data)
{
    return std::string("record alg=AE id=1 mode=") + mode
        + " key1=2 key2=1 version=" + std::to_string(version) + "\n" + data + "\nend\n";
}

// 0 stands for "no record", so the records looked up with this need a first byte other than 0.
uint8_t first_byte(ts_dtp* list, uint8_t mode)
{
    const uint8_t* data = ts_find_record(list, DTP_ALG_AE, mode, 1, 2, 1);
    return data ? data[0] : 0;
}

TEST(DtpAuthor, WritesTheFileLayoutInBothOrders)
{
    auto le = compiled("file order=le tuning=7 words=1,2,3,4,5\n"
                       "record alg=AWB id=3 mode=PREVIEW key1=9 key2=8 version=513 word3=6\n"
                       "u16 258\nu8 7\ni16 -2\nend\n");
    // 64 bytes of file header, 32 of record header and 5 of data: two for the u16, one for the u8
    // and two for the i16.
    ASSERT_EQ(le.size(), 64u + 32 + 5);
    EXPECT_EQ(le[0], 1);
    EXPECT_EQ(std::string(le.begin() + 1, le.begin() + 4), "DTP");
    EXPECT_EQ(zjx::load_le32(&le[8]), 20401u);
    EXPECT_EQ(zjx::load_le32(&le[28]), 7u);
    EXPECT_EQ(zjx::load_le32(&le[56]), 1u);
    EXPECT_EQ(zjx::load_le32(&le[60]), le.size());
    // The record header starts at 64 with the algorithm, then a byte not checked here, the id and
    // the mode. The version follows at 64 + 20 and the data size at 64 + 28.
    EXPECT_EQ(le[64], 2);
    EXPECT_EQ(le[66], 3);
    EXPECT_EQ(le[67], 2);
    EXPECT_EQ(zjx::load_le16(&le[84]), 513);
    EXPECT_EQ(zjx::load_le32(&le[92]), 5u) << "data size";
    EXPECT_EQ(le[96], 0x02);
    EXPECT_EQ(le[97], 0x01);
    // The i16 sits at the odd offset 99, right after the u16 and the u8: values are packed without
    // alignment. -2 is stored as 0xFFFE.
    EXPECT_EQ(zjx::load_le16(&le[99]), 0xFFFE);
    auto be = compiled("file order=be\nrecord alg=AWB id=3 mode=PREVIEW key1=9 key2=8 version=1\n"
                       "u16 258\nend\n");
    EXPECT_EQ(be[0], 0);
    EXPECT_EQ(be[96], 0x01) << "the value stored as 0x01 0x02 in a big-endian file";
    EXPECT_EQ(be[97], 0x02);
    // The server reads it back as 258 in both.
    for (auto* image : {&le, &be}) {
        ts_dtp* list = nullptr;
        ASSERT_EQ(ts_dtp_create(&list, image->data(), uint32_t(image->size())), 0);
        // Mode 2 is the number behind PREVIEW in the text, and 3 is the id.
        const uint8_t* data = ts_find_record(list, DTP_ALG_AWB, 2, 3, 9, 8);
        ASSERT_NE(data, nullptr);
        dtp_cursor c{data, data + 2, 0};
        EXPECT_EQ(list->ops.read16(&c), 258u);
        (void)ts_dtp_free(list);
    }
}

TEST(DtpAuthor, RefusesBadText)
{
    const char* bad[] = {
        "record alg=AE id=1 mode=ALL\nend\n",                        // before file
        "file order=xx\n",                                           // order
        "file order=le\nrecord alg=ZZ id=1 mode=ALL\nend\n",         // algorithm
        "file order=le\nrecord alg=AE id=1 mode=ALL\nu8 256\nend\n", // value does not fit
        "file order=le\nrecord alg=AE id=1 mode=ALL\nu16 1\n",       // no end
        "file order=le\nu8 1\n",                                     // values outside a record
        "file order=le\nrecord alg=AE mode=ALL\nend\n",              // no id
    };
    for (const char* text : bad) {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(dtp_author_compile(text, &image, &error)) << text;
        // With start position 0, rfind can match only at the very beginning, so this checks that
        // the message opens with the word "line".
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

TEST(DtpServer, HeaderChecks)
{
    const std::string one = ae_record("ALL", 1, "u8 1");
    struct Case {
        const char* what;
        std::string text;
        // With a record count of 0, a total of 64 is refused and 65 is accepted, so the total has
        // to be larger than the header alone. In the row with total=80 the record ends at 64 + 33
        // = 97, and it is refused although the image holds all its bytes.
        int result;
    } cases[] = {
        {"version 20400", "file order=le format=20400\n" + one, 1},
        {"version 20402", "file order=le format=20402\n" + one, 1},
        {"version 20401", "file order=le format=20401\n" + one, 0},
        {"header only, total 64", "file order=le count=0 total=64\n", 1},
        {"total 65, no record", "file order=le count=0 total=65\n" + one, 0},
        {"a record beyond the total size", "file order=le total=80\n" + one, 1},
        {"a record size beyond the image",
            "file order=le\n" + ae_record("ALL", 1, "u8 1")
                + "record alg=AE id=2 mode=ALL size=1000\nu8 1\nend\n",
            1},
    };
    for (const Case& c : cases) {
        auto image = compiled(c.text);
        ts_dtp* list = nullptr;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), c.result) << c.what;
        (void)ts_dtp_free(list);
    }
}

TEST(DtpServer, OddSizesAndMergeAcrossFiles)
{
    // A 7-byte record: the next header is read right after it.
    auto odd = compiled("file order=le\n" + ae_record("PREVIEW", 1, "u8 1 2 3 4 5 6 7")
        + "record alg=AE id=1 mode=CAP-HQ key1=2 key2=1 version=1\nu8 9\nend\n");
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, odd.data(), uint32_t(odd.size())), 0);
    EXPECT_EQ(first_byte(list, 2), 1);
    // This record's header starts at 64 + 32 + 7 = 103. Rounding the data size up to an even
    // number would miss it.
    EXPECT_EQ(first_byte(list, 4), 9);
    (void)ts_dtp_free(list);

    struct Case {
        const char* what;
        std::string first, second;
        // In the last row the old mask 6 gives bit 4 to the newer record and keeps bit 2, so mode
        // 2 still finds the old byte 2. Mode 12 shares only bit 4 with the list, so it finds 3.
        std::vector<std::pair<uint8_t, uint8_t>> lookups; // mode mask, first data byte
        // The expected length of the list after both files. A record replaced in full does not add
        // one: the middle row ends with the new AE record and the AWB one.
        size_t records;
    } cases[] = {
        {"3 then 2: the older second file is stepped over", ae_record("CAP", 3, "u8 3"),
            ae_record("CAP", 2, "u8 2"), {{4, 3}}, 1},
        {"2 then 3: replaced in its place",
            ae_record("CAP", 2, "u8 2")
                + "record alg=AWB id=1 mode=ALL key1=0 key2=0 version=1\n"
                  "u8 7\nend\n",
            ae_record("CAP", 3, "u8 3"), {{4, 3}, {8, 3}}, 2},
        {"mask 6 then mask 4", ae_record("6", 2, "u8 2"), ae_record("CAP-HQ", 3, "u8 3"),
            {{4, 3}, {2, 2}, {12, 3}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = compiled("file order=le\n" + c.first);
        auto b = compiled("file order=le\n" + c.second);
        // The first text builds the list and the second is merged into it, so the order of the two
        // files matters.
        ASSERT_EQ(ts_dtp_create(&list, a.data(), uint32_t(a.size())), 0);
        ASSERT_EQ(ts_upload_dtp_file(list, b.data(), uint32_t(b.size())), 0);
        for (auto [mode, byte] : c.lookups)
            EXPECT_EQ(first_byte(list, mode), byte) << int(mode);
        size_t n = 0;
        for (ts_dtp_record* r = list->records; r; r = r->next)
            ++n;
        EXPECT_EQ(n, c.records);
        if (std::string(c.what).find("in its place") != std::string::npos) {
            // The replacement takes the place of the old AE record ahead of the AWB one; appended
            // at the end, it would leave AWB first.
            EXPECT_EQ(list->records->algorithm, uint32_t(DTP_ALG_AE)) << "first, as before";
        }
        (void)ts_dtp_free(list);
    }
    // Mask 6 v1 and mask 8 v3, then mask 255 v2: the first loses every bit, the new one is
    // stepped over, and mode 2 finds nothing.
    auto a
        = compiled("file order=le\n" + ae_record("6", 1, "u8 1") + ae_record("CAP-HP", 3, "u8 3"));
    auto b = compiled("file order=le\n" + ae_record("ALL", 2, "u8 2"));
    ASSERT_EQ(ts_dtp_create(&list, a.data(), uint32_t(a.size())), 0);
    ASSERT_EQ(ts_upload_dtp_file(list, b.data(), uint32_t(b.size())), 0);
    // The new record first takes bits 2 and 4 from the older one, then meets version 3 on bit 8
    // and is dropped whole, so nobody serves mode 2 any more.
    EXPECT_EQ(first_byte(list, 2), 0);
    // Mask 6 has lost all its bits, yet the record stays in the list, still in first place.
    EXPECT_EQ(list->records->mode, 0u);
    (void)ts_dtp_free(list);
}

// Returns 0 even if the record is too short, so the failure the test expects has to come from
// ts_dtp_process and not from this parser.
int read_two_words(void* out, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    auto* words = static_cast<uint32_t*>(out);
    words[0] = ops->read32(cursor);
    words[1] = ops->read32(cursor);
    return 0;
}

// Reads one table element; ts_dtp_read_table gets it as the parser for the single entries.
int read_byte(void* element, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    *static_cast<uint8_t*>(element) = uint8_t(ops->read8(cursor));
    return 0;
}

// A parser has just one output pointer, so this carries the list in and brings the table and the
// result of reading it out.
struct TableUser {
    ts_dtp* list;
    dtp_table* table;
    // The tests start it at -2, which is neither of the expected results, so a -2 left over means
    // that the parser did not run.
    int result;
};

int read_table(void* out, dtp_cursor* cursor, const dtp_reader_ops*)
{
    auto* user = static_cast<TableUser*>(out);
    user->result = ts_dtp_read_table(user->list, &user->table, cursor, 1, read_byte);
    // The outcome of the table goes into the result field and 0 is returned here, so a bad table
    // and a failed record lookup can be told apart.
    return 0;
}

TEST(DtpServer, LookupsTablesAndShortRecords)
{
    // In the two TUNING records the first data byte is the number of elements: three in the one
    // with key2=4, none in the one with key2=5. The FACES record has no data at all.
    auto image = compiled("file order=le\n" + ae_record("CAP", 1, "u32 5")
        + "record alg=TUNING id=1 mode=ALL key1=0 key2=4 version=1\nu8 3 10 20 30\nend\n"
        + "record alg=TUNING id=1 mode=ALL key1=0 key2=5 version=1\nu8 0 1\nend\n"
        + "record alg=SCENE id=1 mode=ALL key1=0 key2=0 version=1\nu8 1\nend\n"
        + "record alg=FACES id=1 mode=ALL key1=1 key2=0 version=1\nend\n");
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    uint32_t words[2] = {0, 0};
    // The parser wants eight bytes of a four-byte record: the record is refused.
    EXPECT_NE(ts_dtp_process(list, DTP_ALG_AE, 1, 12, 2, 1, read_two_words, words), 0);
    EXPECT_EQ(words[0], 5u);
    // The parser stores its second read too, so this 0 is what read32 gave at the end of the
    // record and not just the starting value.
    EXPECT_EQ(words[1], 0u) << "nothing read beyond the record";
    // Missing records: FAILED for one lookup, NOT FOUND for the other; a data size of 0 is
    // never stored.
    EXPECT_EQ(ts_dtp_process(list, DTP_ALG_FACES, 1, 255, 1, 0, read_two_words, words), -1);
    // A missing record makes ts_dtp_process return -1, but this variant returns 0, so its result
    // alone does not tell that nothing was parsed.
    EXPECT_EQ(ts_dtp_process_mem_alloc(list, DTP_ALG_GBCE, 1, 255, 2, 1, read_two_words, words), 0);
    EXPECT_EQ(ts_dtp_process(list, DTP_ALG_AE, 1, 12, 2, 1, nullptr, words), -1);
    uint32_t statuses[3] = {};
    int n = 0;
    // The bound on n keeps the loop inside the array of three, however long the log is.
    for (ts_init_info* e = list->init_info; e && n < 3; e = e->next)
        statuses[n++] = e->status;
    EXPECT_EQ(n, 3) << "an absent parser leaves no entry";
    // In order, the entries belong to the short AE record, the missing FACES record and the
    // missing GBCE record.
    EXPECT_EQ(statuses[0], uint32_t(TS_INIT_FAILED));
    EXPECT_EQ(statuses[1], uint32_t(TS_INIT_FAILED));
    EXPECT_EQ(statuses[2], uint32_t(TS_INIT_NOT_FOUND));
    EXPECT_EQ(ts_algo_info(list), 0);
    EXPECT_EQ(ts_algo_init_info(list), 0);

    TableUser user{list, nullptr, -2};
    EXPECT_EQ(ts_dtp_process(list, DTP_ALG_TUNING, 1, 2, 0, 4, read_table, &user), 0);
    EXPECT_EQ(user.result, 0);
    ASSERT_NE(user.table, nullptr);
    EXPECT_EQ(user.table->count, 3u);
    // The count byte is not one of the elements: they start at 10, so index 2 holds 30.
    EXPECT_EQ(user.table->elements[2], 30);
    EXPECT_EQ(ts_dtp_free_table(&user.table), 0);
    EXPECT_EQ(user.table, nullptr);
    // The first call set the pointer to null, and freeing a null table succeeds, so clean-up code
    // may run twice.
    EXPECT_EQ(ts_dtp_free_table(&user.table), 0);
    // Set up afresh, so that the null table and the result of -1 below come from this call alone.
    user = {list, nullptr, -2};
    (void)ts_dtp_process(list, DTP_ALG_TUNING, 1, 2, 0, 5, read_table, &user);
    EXPECT_EQ(user.result, -1) << "a count byte of 0";
    EXPECT_EQ(user.table, nullptr);

    // The names are padded with blanks on the left to nine and seven characters, so with the
    // closing null these buffers have no byte to spare.
    char alg[10], mode[8];
    ts_algo_name(2, alg);
    EXPECT_STREQ(alg, "      AWB");
    ts_algo_name(99, alg);
    EXPECT_STREQ(alg, "  UNKNOWN");
    ts_mode_name(12, mode);
    EXPECT_STREQ(mode, "    CAP");
    (void)ts_dtp_free(list);
    EXPECT_EQ(ts_algo_info(nullptr), -1);
}

} // namespace
