// Reader of the first row of a record buffer.
#include "VzRecord.h"

#include <cstring>

#include "zjx/base/byte_order.h"

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kFieldShort = 72;
constexpr size_t kFieldString = 584;
constexpr size_t kValueAt = 68;
constexpr size_t kTextAt = 66;
constexpr int16_t kKindString = 2;

int16_t readI16(const uint8_t* p) { return static_cast<int16_t>(zjx::load_le16(p)); }
int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(zjx::load_le32(p)); }

constexpr size_t kNameAt = 2;
constexpr size_t kNameRoom = 64;

// The field record at p (length bytes, inside the buffer).
VzRecordField fieldAt(const uint8_t* p, int16_t kind)
{
    VzRecordField field{kind, 0, nullptr, 0, nullptr, 0};
    field.name = reinterpret_cast<const char*>(p + kNameAt);
    const void* nameEnd = std::memchr(field.name, 0, kNameRoom - 1);
    field.nameLength = nameEnd != nullptr
        ? static_cast<uint32_t>(static_cast<const char*>(nameEnd) - field.name)
        : static_cast<uint32_t>(kNameRoom - 1);
    if (kind == kKindString) {
        // A text that fills its field without a NUL is cut to the field's 517 bytes.
        field.text = reinterpret_cast<const char*>(p + kTextAt);
        const void* end = std::memchr(field.text, 0, kFieldString - kTextAt - 1);
        field.textLength = end != nullptr
            ? static_cast<uint32_t>(static_cast<const char*>(end) - field.text)
            : static_cast<uint32_t>(kFieldString - kTextAt - 1);
    } else {
        field.value = readI32(p + kValueAt);
    }
    return field;
}

} // namespace

int32_t vzRecord_readAll(
    const uint8_t* bytes, size_t size, int32_t* fieldCount, VzRecordRowVisit visit, void* user)
{
    if (fieldCount != nullptr)
        *fieldCount = 0;
    if (bytes == nullptr || size < kHeader)
        return 0;
    const int16_t rows = readI16(bytes);
    const int16_t fields = readI16(bytes + 2);
    if (fieldCount != nullptr)
        *fieldCount = fields > 0 ? fields : 0;
    size_t at = kHeader;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t i = 0; i < fields; ++i) {
            if (at + 2 > size)
                return rows;
            const int16_t kind = readI16(bytes + at);
            if (kind < 1 || kind > 5)
                return rows;
            const size_t length = kind == kKindString ? kFieldString : kFieldShort;
            if (at + length > size)
                return rows;
            if (visit != nullptr)
                visit(user, r, i, fieldAt(bytes + at, kind));
            at += length;
        }
    return rows > 0 ? rows : 0;
}

int32_t vzRecord_readFirstRow(
    const uint8_t* bytes, size_t size, int32_t* target, VzRecordVisit visit, void* user)
{
    if (bytes == nullptr || size < kHeader)
        return 0;
    const int16_t fields = readI16(bytes + 2);
    if (fields < 1 || kHeader + kFieldShort > size)
        return 0;
    // The target is a 72-byte field; its kind word is not read.
    size_t at = kHeader;
    if (target != nullptr)
        *target = readI32(bytes + at + kValueAt);
    at += kFieldShort;
    for (int32_t i = 1; i < fields; ++i) {
        if (at + 2 > size)
            break;
        const int16_t kind = readI16(bytes + at);
        const size_t length = kind == kKindString ? kFieldString : kFieldShort;
        if (at + length > size)
            break;
        const VzRecordField field = fieldAt(bytes + at, kind);
        if (visit != nullptr)
            visit(user, field);
        at += length;
    }
    return fields;
}
