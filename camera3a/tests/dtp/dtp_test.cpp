// DTP tuning files: header checks, both byte orders, the merge rule within and across files,
// and the loader's refusal to read past the image it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ts_dtp.h"

namespace {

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
    std::vector<uint8_t> build(const std::vector<Record>& records, uint32_t version = 20401,
        int count_delta = 0, int size_delta = 0)
    {
        std::vector<uint8_t> out;
        out.push_back(big_ ? 0 : 1);
        out.insert(out.end(), {'D', 'T', 'P'});
        put32(out, 0x11111111);
        put32(out, version);
        for (int i = 0; i < 4; ++i)
            put32(out, 0x1000 + i);
        put32(out, 77); // tuning version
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
            out.insert(out.end(), 6, 0);
            put32(out, uint32_t(r.data.size()));
            out.insert(out.end(), r.data.begin(), r.data.end());
        }
        std::vector<uint8_t> size;
        put32(size, uint32_t(int(out.size()) + size_delta));
        std::copy(size.begin(), size.end(), out.begin() + 60);
        return out;
    }

private:
    void put32(std::vector<uint8_t>& o, uint32_t v)
    {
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

Record rec(uint8_t mode, uint16_t version, uint8_t tag)
{
    return Record{DTP_ALG_AE, 1, mode, 10, 20, version, {tag, tag, tag, tag}};
}

// The tag byte of the record that serves `mode`, or 0.
uint8_t serving(ts_dtp* list, uint32_t mode)
{
    const uint8_t* data = ts_find_record(list, DTP_ALG_AE, uint8_t(mode), 1, 10, 20);
    return data ? data[0] : 0;
}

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
    EXPECT_EQ(mask_of(list, 0xA1), 253u);
    EXPECT_EQ(mask_of(list, 0xA2), 2u);
    EXPECT_EQ(serving(list, 2), 0xA2);
    EXPECT_EQ(serving(list, 4), 0xA1);
    ts_dtp_free(list);
    // The opposite order: the older record overlapping a newer one is dropped.
    image = w.build({rec(2, 2, 0xB2), rec(255, 1, 0xB1)});
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    EXPECT_EQ(mask_of(list, 0xB1), 0xDEADu);
    EXPECT_EQ(serving(list, 4), 0);
    ts_dtp_free(list);
    // Equal versions and masks: the first one stays. A mask of 0 is kept and never found.
    image = w.build({rec(12, 3, 0xC1), rec(12, 3, 0xC2), rec(0, 1, 0xC3)});
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    EXPECT_EQ(serving(list, 4), 0xC1);
    EXPECT_EQ(mask_of(list, 0xC2), 0xDEADu);
    EXPECT_EQ(mask_of(list, 0xC3), 0u);
    EXPECT_EQ(serving(list, 0xFF), 0xC1);
    EXPECT_EQ(ts_get_tuning_version(list), 77u);
    ts_dtp_free(list);
    EXPECT_EQ(ts_get_tuning_version(nullptr), 0xFFFFu);
}

TEST(Dtp, LaterFileReplacesOnlyWithAHigherVersion)
{
    DtpWriter w;
    ts_dtp* list = nullptr;
    auto first = w.build({rec(255, 1, 0xD1)});
    ASSERT_EQ(ts_dtp_create(&list, first.data(), uint32_t(first.size())), 0);
    auto second = w.build({rec(12, 2, 0xD2), rec(2, 1, 0xD3)});
    ASSERT_EQ(ts_upload_dtp_file(list, second.data(), uint32_t(second.size())), 0);
    EXPECT_EQ(mask_of(list, 0xD1), 243u);
    EXPECT_EQ(serving(list, DTP_RECORD_MODE_PREVIEW), 0xD1) << "equal version 1 does not replace";
    EXPECT_EQ(serving(list, DTP_RECORD_MODE_CAP_HQ), 0xD2);
    EXPECT_EQ(serving(list, DTP_RECORD_MODE_CAP_HP), 0xD2);
    EXPECT_EQ(ts_upload_dtp_file(nullptr, second.data(), 1), -1);
    ts_dtp_free(list);
}

TEST(Dtp, BigEndianFilesReadTheSame)
{
    DtpWriter w(true);
    auto image = w.build({Record{DTP_ALG_AWB, 4, 2, 0x01020304, 7, 9, {0x00, 0x00, 0x4F, 0xB1}}});
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.begin() + 12),
        (std::vector<uint8_t>{0, 0, 0x4F, 0xB1}));
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    const uint8_t* data = ts_find_record(list, DTP_ALG_AWB, 2, 4, 0x01020304, 7);
    ASSERT_NE(data, nullptr);
    dtp_cursor cursor{data, data + 4, 0};
    EXPECT_EQ(list->ops.read32(&cursor), 20401u) << "record data is read in the file's order";
    EXPECT_EQ(list->format_version, 20401u);
    ts_dtp_free(list);
}

TEST(Dtp, BadImagesFailAndLeaveNoList)
{
    DtpWriter w;
    auto good = w.build({rec(2, 1, 0xE1)});
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"byte order 2",
            [&] {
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
        ts_dtp* list = reinterpret_cast<ts_dtp*>(1);
        EXPECT_EQ(ts_dtp_create(&list, c.image.data(), uint32_t(c.image.size())), 1) << c.what;
        EXPECT_EQ(list, nullptr) << c.what;
    }
    // A failed merge keeps the records merged before the failing point.
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, good.data(), uint32_t(good.size())), 0);
    auto partial = w.build({rec(4, 1, 0xE2), rec(8, 1, 0xE3)});
    partial.resize(partial.size() - 1);
    EXPECT_EQ(ts_upload_dtp_file(list, partial.data(), uint32_t(partial.size())), 1);
    EXPECT_EQ(serving(list, 4), 0xE2);
    EXPECT_EQ(serving(list, 8), 0);
    ts_dtp_free(list);
}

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
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(ts_dtp_process(list, DTP_ALG_SCENE, 3, 2, 0, 0, parse_first_word, &word), -1);
    ASSERT_NE(list->init_info, nullptr);
    EXPECT_EQ(list->init_info->status, uint32_t(TS_INIT_SUCCESS));
    ASSERT_NE(list->init_info->next, nullptr);
    EXPECT_EQ(list->init_info->next->status, uint32_t(TS_INIT_FAILED));
    EXPECT_EQ(ts_dtp_process(nullptr, 0, 0, 0, 0, 0, parse_first_word, &word), -1);
    ts_dtp_free(list);
}

} // namespace
