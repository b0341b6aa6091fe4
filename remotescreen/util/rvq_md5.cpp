// MD5 message digest as RFC 1321 defines it, over OpenSSL's EVP interface; the session's
// password check runs on it. The caller's 88-byte record keeps its layout and holds no pointer:
// it names one of a fixed set of digest contexts that this library owns and reuses, so a
// record that is started and never finished costs nothing beyond its slot, which a later
// start takes back (the least recently used one) when every slot is busy.
#include "rvq_util.h"

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t MAGIC = 0x52564d35; // marks a started record
constexpr int SLOTS = 32;

struct Slot {
    EVP_MD_CTX* context = nullptr; // made on first use, kept for the process's life
    uint64_t ticket = 0;           // of the record that holds the slot; 0 when free
    uint64_t used = 0;             // when it was last fed, for taking back the oldest
};

struct Pool {
    std::mutex lock;
    Slot slots[SLOTS];
    uint64_t clock = 0;
    // Fetched once: starting a context with a fetched digest leaves the library's per-thread
    // error state alone (an implicit fetch at every start would make one on each thread that
    // digests, which the library keeps until the thread ends).
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    ~Pool()
    {
        for (Slot& slot : slots) {
            EVP_MD_CTX_free(slot.context);
        }
        EVP_MD_free(md5);
    }
};

// Made when the library is loaded, so that the crypto library is set up (and its clean-up at
// exit registered) before any caller's own exit handlers: threads that a caller ends at exit
// then end while the crypto library can still release what it keeps for them.
Pool loaded_pool;

Pool& pool() { return loaded_pool; }

// What a started record holds: state[0] the slot, state[1..2] its ticket, state[3] MAGIC.
uint64_t ticket_of(const RvqMd5Context* context)
{
    return uint64_t{context->state[1]} | uint64_t{context->state[2]} << 32;
}

// The slot the record still holds, or null (never started, finished, or taken back).
Slot* held(Pool& p, const RvqMd5Context* context)
{
    if (context->state[3] != MAGIC || context->state[0] >= SLOTS) {
        return nullptr;
    }
    Slot& slot = p.slots[context->state[0]];
    return slot.ticket != 0 && slot.ticket == ticket_of(context) ? &slot : nullptr;
}

void release(Slot* slot) { slot->ticket = 0; }

} // namespace

extern "C" {

void RVQ_MD5_Start(RvqMd5Context* context)
{
    memset(context, 0, sizeof(*context));
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    int chosen = 0;
    for (int i = 0; i < SLOTS; i++) {
        const Slot& slot = p.slots[i];
        if (slot.ticket == 0) {
            chosen = i;
            break;
        }
        if (slot.used < p.slots[chosen].used) {
            chosen = i;
        }
    }
    Slot& slot = p.slots[chosen];
    if (slot.context == nullptr) {
        slot.context = EVP_MD_CTX_new();
    }
    if (slot.context == nullptr || p.md5 == nullptr
        || EVP_DigestInit_ex(slot.context, p.md5, nullptr) != 1) {
        return; // the record stays unstarted: its digest is all zeros
    }
    slot.ticket = ++p.clock;
    slot.used = slot.ticket;
    context->state[0] = static_cast<uint32_t>(chosen);
    context->state[1] = static_cast<uint32_t>(slot.ticket);
    context->state[2] = static_cast<uint32_t>(slot.ticket >> 32);
    context->state[3] = MAGIC;
}

void RVQ_MD5_Update(RvqMd5Context* context, const uint8_t* data, uint32_t length)
{
    // The message length in bits, low and high words, as the record has always kept it.
    uint32_t low = context->bits[0] + (length << 3);
    if (low < context->bits[0]) {
        context->bits[1]++;
    }
    context->bits[0] = low;
    context->bits[1] += length >> 29;
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    Slot* slot = held(p, context);
    if (slot == nullptr) {
        return;
    }
    slot->used = ++p.clock;
    if (length > 0 && EVP_DigestUpdate(slot->context, data, length) != 1) {
        release(slot);
    }
}

void RVQ_MD5_Finish(uint8_t digest[16], RvqMd5Context* context)
{
    memset(digest, 0, 16);
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> guard(p.lock);
        if (Slot* slot = held(p, context); slot != nullptr) {
            unsigned int size = 0;
            uint8_t out[EVP_MAX_MD_SIZE];
            if (EVP_DigestFinal_ex(slot->context, out, &size) == 1 && size == 16) {
                memcpy(digest, out, 16);
            }
            release(slot);
        }
    }
    memset(context, 0, sizeof(*context));
}

} // extern "C"
