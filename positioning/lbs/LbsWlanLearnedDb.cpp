// The learned WLAN database's three structures in one buffer: the tree's rotations, colour
// flips, insertion and deletion, the recency list's moves, the free list, and the check of a
// loaded image (any fault empties the database).
#include "LbsWlanLearnedDb.h"

#include <cstring>

#include "LbsLog.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr size_t kHeader = 20, kRecord = 28;
constexpr size_t kMac = 8, kColour = 24, kState = 26;
constexpr int kMaxDepth = 36;

} // namespace

LbsWlanLearnedDb::LbsWlanLearnedDb()
    : LbsDb(kLbsDbLearnedWlans, "VORNLWL", 4, kRecord, kHeader, "WLAN")
{ }

uint8_t* LbsWlanLearnedDb::R(uint16_t i) const { return buffer_ + kHeader + (i - 1u) * kRecord; }

uint16_t LbsWlanLearnedDb::Get(uint16_t i, size_t offset) const
{
    return zjx::load_le16(R(i) + offset);
}

void LbsWlanLearnedDb::Put(uint16_t i, size_t offset, uint16_t value)
{
    zjx::store_le16(R(i) + offset, value);
}

bool LbsWlanLearnedDb::Red(uint16_t i) const { return i != 0 && R(i)[kColour] == 1; }

void LbsWlanLearnedDb::SetRed(uint16_t i, bool red) { R(i)[kColour] = red ? 1 : 0; }

int LbsWlanLearnedDb::Compare(uint16_t i, const uint8_t* mac) const
{
    return std::memcmp(R(i) + kMac, mac, kLbsMacSize);
}

void LbsWlanLearnedDb::Clear()
{
    root_ = first_ = last_ = 0;
    count_ = capacity_;
    free_ = capacity_ > 0 ? 1 : 0;
    if (buffer_) {
        LbsLog(7, "Reseting WLAN Learned DB");
        for (uint32_t i = 1; i <= capacity_; ++i) {
            std::memset(R(static_cast<uint16_t>(i)), 0, kRecord);
            const uint16_t next = i < capacity_ ? static_cast<uint16_t>(i + 1) : 0;
            Put(static_cast<uint16_t>(i), 16, next);
            Put(static_cast<uint16_t>(i), 18, next);
        }
    }
    dirty_ = true;
}

void LbsWlanLearnedDb::WriteHeaderExtra()
{
    LbsLog(7, "Saving WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d, idxFirstFreeRecord=%d",
        first_, last_, root_, free_);
    zjx::store_le16(buffer_ + 12, first_);
    zjx::store_le16(buffer_ + 14, last_);
    zjx::store_le16(buffer_ + 16, root_);
    zjx::store_le16(buffer_ + 18, free_);
}

void LbsWlanLearnedDb::ReadHeaderExtra()
{
    first_ = zjx::load_le16(buffer_ + 12);
    last_ = zjx::load_le16(buffer_ + 14);
    root_ = zjx::load_le16(buffer_ + 16);
    free_ = zjx::load_le16(buffer_ + 18);
    LbsLog(7, "Loaded WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d, idxFirstFreeRecord=%d",
        first_, last_, root_, free_);
    if (!Check()) {
        LbsLog(7, "WLAN Learned DB is corrupted");
        Clear();
    }
}

uint16_t LbsWlanLearnedDb::RotateLeft(uint16_t h)
{
    const uint16_t x = Right(h);
    Put(h, 22, Left(x));
    Put(x, 20, h);
    SetRed(x, Red(h));
    SetRed(h, true);
    return x;
}

uint16_t LbsWlanLearnedDb::RotateRight(uint16_t h)
{
    const uint16_t x = Left(h);
    Put(h, 20, Right(x));
    Put(x, 22, h);
    SetRed(x, Red(h));
    SetRed(h, true);
    return x;
}

void LbsWlanLearnedDb::FlipColours(uint16_t h)
{
    SetRed(h, !Red(h));
    if (Left(h))
        SetRed(Left(h), !Red(Left(h)));
    if (Right(h))
        SetRed(Right(h), !Red(Right(h)));
}

uint16_t LbsWlanLearnedDb::FixUp(uint16_t h)
{
    if (Red(Right(h)) && !Red(Left(h)))
        h = RotateLeft(h);
    if (Red(Left(h)) && Red(Left(Left(h))))
        h = RotateRight(h);
    if (Red(Left(h)) && Red(Right(h)))
        FlipColours(h);
    return h;
}

uint16_t LbsWlanLearnedDb::MoveRedLeft(uint16_t h)
{
    FlipColours(h);
    if (Right(h) && Red(Left(Right(h)))) {
        Put(h, 22, RotateRight(Right(h)));
        h = RotateLeft(h);
        FlipColours(h);
    }
    return h;
}

uint16_t LbsWlanLearnedDb::MoveRedRight(uint16_t h)
{
    FlipColours(h);
    if (Left(h) && Red(Left(Left(h)))) {
        h = RotateRight(h);
        FlipColours(h);
    }
    return h;
}

void LbsWlanLearnedDb::Link(uint16_t a, uint16_t b)
{
    if (a)
        Put(a, 18, b);
    else
        first_ = b;
    if (b)
        Put(b, 16, a);
    else
        last_ = a;
}

void LbsWlanLearnedDb::Unlink(uint16_t i) { Link(Prev(i), Next(i)); }

void LbsWlanLearnedDb::ToFront(uint16_t i)
{
    if (i == first_)
        return;
    Unlink(i);
    Put(i, 16, 0);
    Put(i, 18, first_);
    if (first_)
        Put(first_, 16, i);
    else
        last_ = i;
    first_ = i;
    dirty_ = true;
}

void LbsWlanLearnedDb::SwapListPlaces(uint16_t a, uint16_t b)
{
    if (a == b)
        return;
    const uint16_t pa = Prev(a), na = Next(a), pb = Prev(b), nb = Next(b);
    if (na == b) {
        Link(pa, b);
        Link(b, a);
        Link(a, nb);
    } else if (nb == a) {
        Link(pb, a);
        Link(a, b);
        Link(b, na);
    } else {
        Link(pa, b);
        Link(b, na);
        Link(pb, a);
        Link(a, nb);
    }
}

void LbsWlanLearnedDb::Free(uint16_t i)
{
    Unlink(i);
    Put(i, 16, free_);
    Put(i, 18, free_);
    free_ = i;
    dirty_ = true;
    LbsLog(7,
        "Removed record from WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d, "
        "idxFirstFreeRecord=%d",
        first_, last_, root_, free_);
}

void LbsWlanLearnedDb::CopyData(uint16_t to, const uint8_t* from)
{
    uint8_t* r = R(to);
    std::memcpy(r, from, 8);           // latitude, longitude
    std::memcpy(r + 14, from + 14, 2); // altitude
    r[25] = from[25];                  // uncertainty code
    r[kState] = from[kState];
}

uint16_t LbsWlanLearnedDb::Insert(uint16_t h, const uint8_t* record)
{
    if (h == 0) {
        const uint16_t n = free_;
        free_ = Next(n);
        Put(n, 16, 0);
        Put(n, 18, first_);
        if (first_)
            Put(first_, 16, n);
        else
            last_ = n;
        first_ = n;
        Put(n, 20, 0);
        Put(n, 22, 0);
        SetRed(n, true);
        std::memcpy(R(n) + kMac, record + kMac, kLbsMacSize);
        CopyData(n, record);
        R(n)[27] = 0;
        dirty_ = true;
        stored_ = n;
        LbsLog(7,
            "Inserted new record to WLAN Learned DB: idxNew=%d, idxFirst=%d, idxLast=%d, "
            "idxRoot=%d, idxFirstFreeRecord=%d",
            n, first_, last_, root_, free_);
        return n;
    }
    const int c = std::memcmp(record + kMac, R(h) + kMac, kLbsMacSize);
    if (c < 0) {
        Put(h, 20, Insert(Left(h), record));
    } else if (c > 0) {
        Put(h, 22, Insert(Right(h), record));
    } else {
        CopyData(h, record);
        ToFront(h);
        dirty_ = true;
        stored_ = h;
        LbsLog(7,
            "Updated record in WLAN Learned DB: idx=%d, idxFirst=%d, idxLast=%d, idxRoot=%d, "
            "idxFirstFreeRecord=%d",
            h, first_, last_, root_, free_);
        return h;
    }
    return FixUp(h);
}

uint16_t LbsWlanLearnedDb::RemoveMin(uint16_t h)
{
    if (Left(h) == 0)
        return 0; // the caller frees the record
    if (!Red(Left(h)) && !Red(Left(Left(h))))
        h = MoveRedLeft(h);
    Put(h, 20, RemoveMin(Left(h)));
    return FixUp(h);
}

uint16_t LbsWlanLearnedDb::Remove(uint16_t h, const uint8_t* mac)
{
    if (h == 0)
        return 0;
    if (Compare(h, mac) <= 0) {
        if (Red(Left(h)))
            h = RotateRight(h);
        if (Compare(h, mac) == 0 && Right(h) == 0) {
            Free(h);
            return 0;
        }
        if (Right(h) && !Red(Right(h)) && !Red(Left(Right(h))))
            h = MoveRedRight(h);
        if (Compare(h, mac) != 0) {
            Put(h, 22, Remove(Right(h), mac));
        } else {
            uint16_t m = Right(h);
            while (Left(m))
                m = Left(m);
            // h takes m's address, data and place in the list; m's record is freed.
            SwapListPlaces(h, m);
            std::memcpy(R(h) + kMac, R(m) + kMac, kLbsMacSize);
            CopyData(h, R(m));
            Put(h, 22, RemoveMin(Right(h)));
            Free(m);
        }
    } else {
        if (Left(h) && !Red(Left(h)) && !Red(Left(Left(h))))
            h = MoveRedLeft(h);
        Put(h, 20, Remove(Left(h), mac));
    }
    return FixUp(h);
}

int LbsWlanLearnedDb::Find(const uint8_t mac[kLbsMacSize])
{
    uint16_t h = root_;
    for (int depth = 0; h != 0 && depth <= kMaxDepth; ++depth) {
        const int c = std::memcmp(mac, R(h) + kMac, kLbsMacSize);
        if (c == 0) {
            ToFront(h);
            LbsLog(7, "Found record in WLAN Learned DB: idx=%d", h);
            return h - 1;
        }
        h = c < 0 ? Left(h) : Right(h);
    }
    return -1;
}

int LbsWlanLearnedDb::Store(const uint8_t* record)
{
    if (!buffer_ || capacity_ == 0)
        return -1;
    if (free_ == 0 && last_ != 0) {
        uint8_t oldest[kLbsMacSize];
        std::memcpy(oldest, R(last_) + kMac, kLbsMacSize);
        (void)Delete(oldest);
    }
    stored_ = 0;
    root_ = Insert(root_, record);
    SetRed(root_, false);
    return stored_ ? stored_ - 1 : -1;
}

bool LbsWlanLearnedDb::Delete(const uint8_t mac[kLbsMacSize])
{
    const uint16_t before = free_;
    root_ = Remove(root_, mac);
    if (root_)
        SetRed(root_, false);
    return free_ != before;
}

uint32_t LbsWlanLearnedDb::Used() const
{
    uint32_t n = 0;
    for (uint16_t i = first_; i != 0 && n < capacity_; i = Next(i))
        ++n;
    return n;
}

int LbsWlanLearnedDb::Newer(int slot) const
{
    if (slot < 0 || static_cast<uint32_t>(slot) >= capacity_)
        return -1;
    const uint16_t p = Prev(static_cast<uint16_t>(slot + 1));
    return p ? p - 1 : -1;
}

uint32_t LbsWlanLearnedDb::UnsentCount() const
{
    uint32_t n = 0, steps = 0;
    for (uint16_t i = last_; i != 0 && steps < capacity_; i = Prev(i), ++steps)
        n += StateOf(R(i)) != 2;
    return n;
}

int LbsWlanLearnedDb::SetStatus(int from, int to, int limit)
{
    int changed = 0;
    uint32_t steps = 0;
    for (uint16_t i = last_; i != 0 && steps < capacity_ && (limit < 0 || changed < limit);
         i = Prev(i), ++steps) {
        uint8_t* r = R(i);
        if (StateOf(r) != from)
            continue;
        r[kState] = static_cast<uint8_t>((r[kState] & ~3) | (to & 3));
        ++changed;
    }
    dirty_ = true;
    return changed;
}

int LbsWlanLearnedDb::CountTree(
    uint16_t h, int depth, const uint8_t*& previous, bool& ok, uint32_t& budget) const
{
    if (h == 0)
        return 0;
    // Each record is visited once in a sound tree: a link drawn twice runs out the budget.
    if (budget == 0) {
        LbsLog(7, "Corrupted WLAN Learned DB: nodes are not in right order");
        ok = false;
        return 0;
    }
    --budget;
    if (h > count_) {
        LbsLog(7, "Corrupted WLAN Learned DB: idx=%d", h);
        ok = false;
        return 0;
    }
    if (depth > kMaxDepth) {
        LbsLog(7, "Corrupted WLAN Learned DB: BST is not balanced");
        ok = false;
        return 0;
    }
    const int left = CountTree(Left(h), depth + 1, previous, ok, budget);
    if (!ok)
        return 0;
    const uint8_t* mac = R(h) + kMac;
    const uint16_t right = Right(h);
    if ((previous && std::memcmp(mac, previous, kLbsMacSize) <= 0)
        || (right && right <= count_ && std::memcmp(mac, R(right) + kMac, kLbsMacSize) >= 0)) {
        LbsLog(7, "Corrupted WLAN Learned DB: nodes are not in right order");
        ok = false;
        return 0;
    }
    previous = mac;
    const int r = CountTree(right, depth + 1, previous, ok, budget);
    return ok ? left + 1 + r : 0;
}

bool LbsWlanLearnedDb::Check() const
{
    const uint32_t n = count_;
    uint32_t free_count = 0;
    for (uint16_t i = free_; i != 0; i = Next(i)) {
        if (i > n) {
            LbsLog(7, "Corrupted WLAN Learned DB: idxFree=%d", i);
            return false;
        }
        if (Prev(i) != Next(i)) {
            LbsLog(7, "Corrupted WLAN Learned DB: idxFree.prevIndex=%d, idxFree.nextIndex=%d",
                Prev(i), Next(i));
            return false;
        }
        if (++free_count > capacity_) {
            LbsLog(7, "Corrupted WLAN Learned DB: cyclic reference in free records list");
            return false;
        }
    }
    if (root_ == 0) {
        if (first_ != 0 || last_ != 0) {
            LbsLog(7, "Corrupted WLAN Learned DB: idxFirst=%d, idxLast=%d, idxRoot=%d", first_,
                last_, root_);
            return false;
        }
        return free_count == capacity_;
    }
    if (first_ == 0 || last_ == 0 || first_ > n || last_ > n) {
        LbsLog(7, "Corrupted WLAN Learned DB: idxFirst=%d, idxLast=%d", first_, last_);
        return false;
    }
    // The list's ends link nowhere: the walks that go to its end (from either side) stop there.
    if (Prev(first_) != 0 || Next(last_) != 0) {
        LbsLog(7, "Corrupted WLAN Learned DB: idxFirst.prevIndex=%d, idxLast.nextIndex=%d",
            Prev(first_), Next(last_));
        return false;
    }
    uint32_t listed = 1;
    for (uint16_t i = first_; i != last_; i = Next(i)) {
        const uint16_t next = Next(i);
        if (next == 0 || next > n) {
            LbsLog(7, "Corrupted WLAN Learned DB: idx=%d, idx.nextIndex=%d", i, next);
            return false;
        }
        if (Prev(next) != i) {
            LbsLog(
                7, "Corrupted WLAN Learned DB: idx=%d, idx.nextIndex.prevIndex=%d", i, Prev(next));
            return false;
        }
        if (++listed > capacity_) {
            LbsLog(7, "Corrupted WLAN Learned DB: numNodesInList=%d, numRecords=%d",
                static_cast<int>(listed), static_cast<int>(capacity_));
            return false;
        }
    }
    bool ok = true;
    const uint8_t* previous = nullptr;
    uint32_t budget = capacity_;
    const int in_tree = CountTree(root_, 0, previous, ok, budget);
    if (!ok || static_cast<uint32_t>(in_tree) != listed) {
        LbsLog(7, "Corrupted WLAN Learned DB: numNodesInTree=%d, numNodesInList=%d", in_tree,
            static_cast<int>(listed));
        return false;
    }
    if (listed + free_count != capacity_) {
        LbsLog(7, "Corrupted WLAN Learned DB: numNodesInTree=%d, numFreeRecords=%d, numRecords=%d",
            in_tree, static_cast<int>(free_count), static_cast<int>(capacity_));
        return false;
    }
    return true;
}
