// The learned WLAN database: 28-octet access-point records inside one buffer that is also the
// file image, linked by 16-bit record numbers (1-based, 0 none) three ways at once: a
// left-leaning red-black tree by hardware address for look-ups, a most-recently-used list that
// picks the record to evict when the buffer is full, and a free list.
#ifndef TP_LBS_WLAN_LEARNED_DB_H
#define TP_LBS_WLAN_LEARNED_DB_H

#include <cstddef>
#include <cstdint>

#include "LbsDb.h"
#include "LbsWlanRecords.h"

constexpr int kLbsDbLearnedWlans = 4;

class LbsWlanLearnedDb : public LbsDb {
public:
    LbsWlanLearnedDb();

    // Empty: every record free, in number order.
    void Clear() override;
    // The slot (record number - 1) of the address, moved to the front of the list; or -1.
    int Find(const uint8_t mac[kLbsMacSize]);
    // Inserts the record (28 octets) or updates the one with its address (data fields only; it
    // moves to the front). When no record is free the least recently used one goes first. The
    // slot stored.
    int Store(const uint8_t* record);
    // Removes the address; false when it is not there.
    bool Delete(const uint8_t mac[kLbsMacSize]);
    // Records whose upload state is not sent.
    uint32_t UnsentCount() const;
    // Moves up to limit records (-1 all) from one upload state to another, least recently used
    // first; how many changed.
    int SetStatus(int from, int to, int limit);
    // Records in use; the least recently used slot and the next more recent one (-1 none).
    uint32_t Used() const;
    int Oldest() const { return last_ ? last_ - 1 : -1; }
    int Newer(int slot) const;
    // Whether the links form the three structures over every record.
    bool Check() const;
    uint16_t first() const { return first_; }
    uint16_t last() const { return last_; }
    uint16_t root() const { return root_; }
    uint16_t free_head() const { return free_; }
    static int StateOf(const uint8_t* record) { return record[26] & 3; }

protected:
    void WriteHeaderExtra() override;
    void ReadHeaderExtra() override;

private:
    uint8_t* R(uint16_t i) const;
    uint16_t Get(uint16_t i, size_t offset) const;
    void Put(uint16_t i, size_t offset, uint16_t value);
    uint16_t Left(uint16_t i) const { return Get(i, 20); }
    uint16_t Right(uint16_t i) const { return Get(i, 22); }
    uint16_t Prev(uint16_t i) const { return Get(i, 16); }
    uint16_t Next(uint16_t i) const { return Get(i, 18); }
    bool Red(uint16_t i) const;
    void SetRed(uint16_t i, bool red);
    int Compare(uint16_t i, const uint8_t* mac) const;
    uint16_t RotateLeft(uint16_t h);
    uint16_t RotateRight(uint16_t h);
    void FlipColours(uint16_t h);
    uint16_t FixUp(uint16_t h);
    uint16_t MoveRedLeft(uint16_t h);
    uint16_t MoveRedRight(uint16_t h);
    uint16_t Insert(uint16_t h, const uint8_t* record);
    uint16_t Remove(uint16_t h, const uint8_t* mac);
    uint16_t RemoveMin(uint16_t h);
    void Link(uint16_t a, uint16_t b);
    void Unlink(uint16_t i);
    void ToFront(uint16_t i);
    void SwapListPlaces(uint16_t a, uint16_t b);
    void Free(uint16_t i);
    void CopyData(uint16_t to, const uint8_t* from);
    int CountTree(
        uint16_t h, int depth, const uint8_t*& previous, bool& ok, uint32_t& budget) const;

    uint16_t root_ = 0, free_ = 0, first_ = 0, last_ = 0;
    uint16_t stored_ = 0;
};

#endif
