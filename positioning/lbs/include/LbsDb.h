// The client's record databases: fixed-size records in a caller's buffer that holds the file
// image itself (a header of magic, version and count, then the records), saved and loaded
// whole through the platform's file callbacks and enciphered with the database key. The list
// kind keeps its records in least-recently-used order and recycles the oldest when full.
#ifndef TP_LBS_DB_H
#define TP_LBS_DB_H

#include <cstddef>
#include <cstdint>

// File kinds.
constexpr int kLbsDbLearnedCells = 1;
constexpr int kLbsDbDownloadedCells = 3;

class LbsDb {
public:
    LbsDb(int file_kind, const char* magic, uint8_t version, size_t record_size, size_t header_size,
        const char* name);
    virtual ~LbsDb() = default;

    // Attaches a buffer; too small a one (not above the header) leaves the database without
    // memory. The records start after the header; none are used.
    void SetBuffer(uint8_t* bytes, size_t capacity);
    bool HasMemory() const { return buffer_ != nullptr; }
    size_t HeaderSize() const { return header_size_; }
    size_t RecordSize() const { return record_size_; }
    // Records that fit (0 without memory).
    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const { return count_; }
    // The index-th used record, or null.
    uint8_t* RecordAt(int index) const;
    // A zeroed record after the used ones, or null when full.
    uint8_t* AllocRecord();
    virtual void Clear();
    bool dirty() const { return dirty_; }
    void MarkDirty() { dirty_ = true; }

    // 0; -6 when the file cannot be opened, read or written or has another version; -5 for
    // another magic; -3 without memory. A file with fewer records than its header claims
    // loads with the records present.
    [[nodiscard]] int Save(int instance);
    [[nodiscard]] int Load(int instance);
    const char* name() const { return name_; }

protected:
    virtual void WriteHeaderExtra() { }
    // Checks and takes what the kind keeps in the header after the count.
    virtual void ReadHeaderExtra() { }

    uint8_t* buffer_ = nullptr;
    size_t buffer_size_ = 0;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    bool dirty_ = false;

private:
    int file_kind_;
    const char* magic_;
    uint8_t version_;
    size_t record_size_;
    size_t header_size_;
    const char* name_;
};

// A list database: each record holds its links (by default at its start: offset 0 the older
// neighbour, offset 2 the newer one, -1 none); the head is the least recently used record, the tail the most
// recently used one.
class LbsDbList : public LbsDb {
public:
    LbsDbList(int file_kind, const char* magic, uint8_t version, size_t record_size,
        const char* name, size_t link_offset = 0);

    void Clear() override;
    int16_t head() const { return head_; }
    int16_t tail() const { return tail_; }
    // A new record at the tail: a zeroed one, or when full the head's, cleared but for its
    // links. -1 without memory.
    int NewRecord();
    void MoveToTail(int index);
    // Walks from the most recent record to the oldest; -1 at the end.
    int Newest() const { return tail_; }
    int Older(int index) const;
    // The links of a record.
    int16_t older_of(const uint8_t* record) const;
    int16_t newer_of(const uint8_t* record) const;

protected:
    void WriteHeaderExtra() override;
    void ReadHeaderExtra() override;

private:
    void Unlink(int index);
    void Append(int index);
    void SetLinks(int index, int16_t older, int16_t newer);
    bool LinksAreWhole() const;

    size_t link_offset_ = 0;
    int16_t head_ = -1, tail_ = -1;
};

#endif
