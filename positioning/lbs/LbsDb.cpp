// Record databases over a caller's buffer. Whatever a file says is checked before it is used:
// the magic and version, a count no larger than the records read, and for the list kind links
// that form one chain over every record (a damaged chain is rebuilt in record order).
#include "LbsDb.h"

#include <cstring>
#include <vector>

#include "LbsCipher.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "zjx/base/byte_order.h"

namespace {

// The header starts with the 7 magic octets, then the version at octet 7 and the record count at
// octets 8 to 11, low octet first.
constexpr size_t kMagicLength = 7;

// The cipher covers the words of the file's length taken as a 16-bit number.
int cipher_span(size_t length) { return static_cast<int>(length & 0xffff); }

} // namespace

LbsDb::LbsDb(int file_kind, const char* magic, uint8_t version, size_t record_size,
    size_t header_size, const char* name)
    : file_kind_(file_kind),
      magic_(magic),
      version_(version),
      record_size_(record_size),
      header_size_(header_size),
      name_(name)
{ }

void LbsDb::SetBuffer(uint8_t* bytes, size_t capacity)
{
    // The caller keeps ownership of the bytes. A buffer with no room past the header counts as
    // none. With a 16-byte header and 20-byte records, 1000 bytes hold (1000 - 16) / 20 = 49
    // records, the last 4 bytes unused.
    if (!bytes || capacity <= header_size_) {
        buffer_ = nullptr;
        buffer_size_ = 0;
        capacity_ = 0;
    } else {
        buffer_ = bytes;
        buffer_size_ = capacity;
        capacity_ = static_cast<uint32_t>((capacity - header_size_) / record_size_);
    }
    Clear();
    // Clear() marks the database dirty, so the flag is dropped after it; otherwise a Save() right
    // after binding would write an empty file.
    dirty_ = false;
}

uint8_t* LbsDb::RecordAt(int index) const
{
    // The bound is the record count, not the capacity, so slots beyond the used ones give nullptr.
    // The sign is tested before the cast, which would turn -1 into a huge number.
    if (!buffer_ || index < 0 || static_cast<uint32_t>(index) >= count_)
        return nullptr;
    return buffer_ + header_size_ + static_cast<size_t>(index) * record_size_;
}

uint8_t* LbsDb::AllocRecord()
{
    if (!buffer_ || count_ >= capacity_)
        return nullptr;
    // The count goes up first because RecordAt() refuses an index that is not below it.
    ++count_;
    uint8_t* r = RecordAt(static_cast<int>(count_ - 1));
    // Clear() leaves old record bytes in place, so a slot may hold earlier data until it is zeroed
    // here.
    std::memset(r, 0, record_size_);
    dirty_ = true;
    return r;
}

void LbsDb::Clear()
{
    count_ = 0;
    dirty_ = true;
}

int LbsDb::Save(int instance)
{
    // Tested before the buffer, so a clean database without a buffer reports success; -3 needs a
    // dirty one, as after Clear() with nothing bound.
    if (!dirty_)
        return 0;
    if (!buffer_)
        return -3;
    if (LbsOsNvsFileOpen(file_kind_, instance, kLbsFileWrite) != 1) {
        LbsLog(0, "Open %s for write failed", name_);
        return -6;
    }
    // The buffer doubles as the file image: the header is filled in ahead of the records, and it
    // must be complete before the encipher call.
    std::memcpy(buffer_, magic_, kMagicLength);
    buffer_[kMagicLength] = version_;
    zjx::store_le32(buffer_ + kMagicLength + 1, count_);
    WriteHeaderExtra();
    size_t length = header_size_ + static_cast<size_t>(count_) * record_size_;
    // The buffer is enciphered in place for the write and deciphered again after it.
    if (!LbsDbEncipher(buffer_, cipher_span(length))) {
        LbsOsNvsFileClose(file_kind_, instance);
        LbsLog(0, "LBS database key not set");
        return -6;
    }
    int written = LbsOsNvsFileWrite(file_kind_, instance, buffer_, static_cast<int>(length));
    LbsOsNvsFileClose(file_kind_, instance);
    // Deciphered over the same span and before the write's result is checked, so a failed write
    // also leaves readable records in memory. The dirty flag then stays set and a later Save()
    // tries again.
    static_cast<void>(LbsDbDecipher(buffer_, cipher_span(length)));
    if (written != static_cast<int>(length)) {
        LbsLog(0, "Write %s failed", name_);
        return -6;
    }
    dirty_ = false;
    LbsLog(2, "Saved %d records/%d bytes of %s", static_cast<int>(count_), static_cast<int>(length),
        name_);
    return 0;
}

int LbsDb::Load(int instance)
{
    if (!buffer_)
        return -3;
    if (LbsOsNvsFileOpen(file_kind_, instance, kLbsFileRead) != 1) {
        LbsLog(2, "Open %s for read failed", name_);
        return -6;
    }
    // Read into a copy, so a refused file leaves the database as it was.
    std::vector<uint8_t> image(buffer_size_);
    int got = LbsOsNvsFileRead(file_kind_, instance, image.data(), static_cast<int>(image.size()));
    LbsOsNvsFileClose(file_kind_, instance);
    // Compared as signed numbers, so a negative read result is refused too. Passing this also
    // keeps the subtraction of the header size below from wrapping.
    if (got < static_cast<int>(header_size_) || got > static_cast<int>(image.size())) {
        LbsLog(2, "Invalid %s header", name_);
        return -6;
    }
    if (!LbsDbDecipher(image.data(), cipher_span(static_cast<size_t>(got)))) {
        LbsLog(0, "LBS database key not set");
        return -6;
    }
    if (std::memcmp(image.data(), magic_, kMagicLength) != 0) {
        LbsLog(0, "Incorrect %s DB magic number", name_);
        return -5;
    }
    uint8_t found = image[kMagicLength];
    if (found != version_) {
        LbsLog(1, "Incorrect %s DB version number %d vs. %d", name_, found, version_);
        return -6;
    }
    uint32_t claimed = zjx::load_le32(image.data() + kMagicLength + 1);
    // Only whole records count. With a 16-byte header and 20-byte records, 70 bytes hold 54 / 20 =
    // 2, so a claim of 3 is cut to 2. Records beyond the claim are ignored.
    uint32_t present
        = static_cast<uint32_t>((static_cast<size_t>(got) - header_size_) / record_size_);
    uint32_t count = claimed;
    if (present < claimed) {
        LbsLog(1, "Mismatched record count %d != %d(exp) ", static_cast<int>(present),
            static_cast<int>(claimed));
        count = present;
    }
    std::memcpy(buffer_, image.data(), static_cast<size_t>(got));
    count_ = count;
    // The count and the flag are set before ReadHeaderExtra(): the list kind checks its links
    // against the count and sets the flag again when it rebuilds them.
    dirty_ = false;
    ReadHeaderExtra();
    LbsLog(2, "Read %d bytes of %s (count=%d)", got, name_, static_cast<int>(count_));
    return 0;
}

// The header of 16 is the 12 common octets plus head and tail, two each. Every record holds its
// older link at link_offset_ and its newer link two octets on, as signed 16-bit indexes with -1
// for none.
LbsDbList::LbsDbList(int file_kind, const char* magic, uint8_t version, size_t record_size,
    const char* name, size_t link_offset)
    : LbsDb(file_kind, magic, version, record_size, 16, name), link_offset_(link_offset)
{ }

void LbsDbList::Clear()
{
    LbsDb::Clear();
    head_ = tail_ = -1;
}

int16_t LbsDbList::older_of(const uint8_t* r) const
{
    return static_cast<int16_t>(zjx::load_le16(r + link_offset_));
}
int16_t LbsDbList::newer_of(const uint8_t* r) const
{
    return static_cast<int16_t>(zjx::load_le16(r + link_offset_ + 2));
}

// The index must name a record in use, since RecordAt()'s result is not tested here.
void LbsDbList::SetLinks(int index, int16_t older, int16_t newer)
{
    uint8_t* r = RecordAt(index);
    zjx::store_le16(r + link_offset_, static_cast<uint16_t>(older));
    zjx::store_le16(r + link_offset_ + 2, static_cast<uint16_t>(newer));
}

// Walking from the tail with this ends at -1 after the oldest record; an index out of range also
// gives -1.
int LbsDbList::Older(int index) const
{
    const uint8_t* r = RecordAt(index);
    return r ? older_of(r) : -1;
}

// In the chain 0, 1, 2 from oldest to newest, unlinking 1 makes 2 the newer of 0 and 0 the older
// of 2. Unlinking a sole record sets both ends to -1. The count stays, so the caller must append
// the record again to keep the chain whole.
void LbsDbList::Unlink(int index)
{
    uint8_t* r = RecordAt(index);
    int16_t older = older_of(r), newer = newer_of(r);
    if (older >= 0)
        zjx::store_le16(RecordAt(older) + link_offset_ + 2, static_cast<uint16_t>(newer));
    else
        head_ = newer;
    if (newer >= 0)
        zjx::store_le16(RecordAt(newer) + link_offset_, static_cast<uint16_t>(older));
    else
        tail_ = older;
    SetLinks(index, -1, -1);
}

void LbsDbList::Append(int index)
{
    SetLinks(index, tail_, -1);
    if (tail_ >= 0)
        zjx::store_le16(RecordAt(tail_) + link_offset_ + 2, static_cast<uint16_t>(index));
    else
        head_ = static_cast<int16_t>(index);
    tail_ = static_cast<int16_t>(index);
}

int LbsDbList::NewRecord()
{
    // Links are signed 16-bit numbers, so a larger capacity would allow indexes they cannot hold.
    if (!buffer_ || capacity_ == 0 || capacity_ > 32767)
        return -1;
    int index;
    if (count_ < capacity_) {
        if (!AllocRecord())
            return -1;
        index = static_cast<int>(count_ - 1);
    } else {
        // A full list recycles its oldest record: with chain 0, 1, 2 the result is index 0 and the
        // chain becomes 1, 2, 0. Unlinking comes before the wipe because it reads the record's
        // links.
        index = head_;
        Unlink(index);
        std::memset(RecordAt(index), 0, RecordSize()); // the links are set again below
    }
    Append(index);
    dirty_ = true;
    return index;
}

void LbsDbList::MoveToTail(int index)
{
    if (!RecordAt(index) || index == tail_ || count_ < 2)
        return;
    Unlink(index);
    Append(index);
    dirty_ = true;
}

void LbsDbList::WriteHeaderExtra()
{
    zjx::store_le16(buffer_ + 12, static_cast<uint16_t>(head_));
    zjx::store_le16(buffer_ + 14, static_cast<uint16_t>(tail_));
}

bool LbsDbList::LinksAreWhole() const
{
    if (count_ == 0)
        return head_ == -1 && tail_ == -1;
    // Walking count_ steps from the tail without meeting a record twice proves that all of them
    // are on the chain; each newer link must also point back to the record just left.
    std::vector<bool> seen(count_, false);
    int16_t at = tail_, newer = -1;
    for (uint32_t steps = 0; steps < count_; ++steps) {
        if (at < 0 || static_cast<uint32_t>(at) >= count_ || seen[static_cast<size_t>(at)]
            || newer_of(RecordAt(at)) != newer)
            return false;
        seen[static_cast<size_t>(at)] = true;
        newer = at;
        at = older_of(RecordAt(at));
    }
    return at == -1 && newer == head_;
}

void LbsDbList::ReadHeaderExtra()
{
    head_ = static_cast<int16_t>(zjx::load_le16(buffer_ + 12));
    tail_ = static_cast<int16_t>(zjx::load_le16(buffer_ + 14));
    // Capped before the links are checked, because Append() stores indexes in 16 bits.
    if (count_ > 32767)
        count_ = 32767;
    if (LinksAreWhole())
        return;
    // A damaged chain (or a count cut short by a short file): the records are kept, in their
    // order in the file, oldest first.
    LbsLog(0, "%s: list links damaged, rebuilt", name());
    // With the ends reset, the first Append() makes record 0 the head, and each call overwrites
    // the record's stale links.
    head_ = tail_ = -1;
    for (uint32_t i = 0; i < count_; ++i)
        Append(static_cast<int>(i));
    dirty_ = true;
}
