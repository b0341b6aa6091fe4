// Command packets: every command the measurement engine sends to the chip. A packet is built
// on its builder's stack against the packet context (it takes the sender's single frame
// buffer), filled through bit-field setters, serialised into a frame, sent once and destroyed.
// One class per fixed packet id; the payload layouts are the chip's.
#pragma once

#include <cstdint>

#include "TpMeAsicPckt.h"
#include "TpMeCrc8.h"
#include "TpUtlPatchBase.h"

// Address families (the 6-bit address base of a packet).
constexpr uint8_t TP_ME_FAM_BLOCK = 0x00;
constexpr uint8_t TP_ME_FAM_REG = 0x01;
constexpr uint8_t TP_ME_FAM_CHANNEL = 0x21;
constexpr uint8_t TP_ME_FAM_GLOBAL = 0x2F;
constexpr uint8_t TP_ME_FAM_AUX = 0x30;
constexpr uint8_t TP_ME_FAM_SYS = 0x38;

// The 36-byte wake-up block sent raw before packet traffic.
extern const uint8_t TP_ME_WAKE_UP[36];
// The chip's confirmation word (packets 22 and 27) and write tag (packet 23).
constexpr uint32_t TP_ME_CONFIRM_WORD = 0x5A5AC3C3;
constexpr uint16_t TP_ME_WRITE_TAG = 0xC0DE;

class TpMeCmdPckt : public TpUtlPatchBase {
public:
    TpMeCmdPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint8_t base, uint16_t words);
    // Second form with an explicit address flag (register-block packets).
    TpMeCmdPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint8_t base, uint16_t words, bool addressFlag);
    ~TpMeCmdPckt() override = default;
    TpMeCmdPckt(const TpMeCmdPckt&) = delete;
    TpMeCmdPckt& operator=(const TpMeCmdPckt&) = delete;

    virtual uint8_t TxSeqSlot(uint8_t address) const;
    virtual void SetWordCount(uint16_t n);
    virtual uint16_t GetWordCount() const { return m_words; }
    virtual void Send(uint8_t offset) { Serialise(offset, false); }
    // Builds the frame in the sender's buffer and sends it.
    virtual void Serialise(uint8_t offset, bool timed);
    // The header-only request frame for this packet's id.
    virtual void SendRequest(uint8_t offset);
    virtual void SendWakeUp();
    virtual void SendZeros(uint16_t n);
    // The bit-field rule: the value must fit the mask (negative values whose high bits are all
    // set fit any field that reaches the mask's top).
    virtual void SetBits(int64_t value, uint16_t word, uint32_t shift, uint32_t mask);
    virtual void SetEntryBits(int64_t value, uint16_t word, uint32_t index, uint32_t width,
        uint32_t shift, uint32_t mask);
    virtual void DiscardChannel(uint8_t slot);

    void SendTimed(uint8_t offset) { Serialise(offset, true); }
    void SendGlobal() { Send(0); }
    void SendRequestGlobal() { SendRequest(0); }

    // Generic setters of the start-up's packets (word index i).
    void SetWordAt(uint16_t i, uint32_t v) { SetBits(v, i, 0, 0xFFFFFFFFu); }
    void SetBitAt(uint16_t i, uint32_t bit, bool on) { SetBits(on ? 1 : 0, i, bit, 1); }
    void SetB8L20(uint16_t i, uint32_t v) { SetBits(v, i, 8, 0xFFFFF); }
    void StoreKeepLowByte(uint16_t i, uint32_t v);
    void StoreKeepBits5And6(uint16_t i, uint32_t v);
    void StoreMark(uint16_t i, uint32_t v);
    void SetBit0KeepLowByte(uint16_t i, uint32_t v);

    uint32_t GetPayloadWord(uint16_t i) const { return i < m_words ? m_payload[i] : 0; }
    uint8_t GetId() const { return m_id; }
    uint8_t GetBase() const { return m_base; }

protected:
    TpMeAsicPcktCtx* m_ctx;
    uint16_t m_words;
    uint8_t m_id;
    uint8_t m_base;
    uint8_t m_addressFlag = 0;
    TpMeCrc8 m_crc;
    uint32_t* m_payload;
    uint8_t* m_buffer;
    uint16_t m_capacity; // payload words the lent buffer holds
    uint8_t m_entry = 0;

private:
    void Take(uint16_t words);
};

// Packets of the channel family whose sending restarts the channel's response sequence.
class TpMeChanRestartPckt : public TpMeCmdPckt {
public:
    TpMeChanRestartPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint16_t words)
        : TpMeCmdPckt(ctx, id, TP_ME_FAM_CHANNEL, words)
    { }
    void Send(uint8_t channel) override;
};

class TpMeCmdPckt00 : public TpMeChanRestartPckt {
public:
    explicit TpMeCmdPckt00(TpMeAsicPcktCtx* ctx) : TpMeChanRestartPckt(ctx, 0, 1) { }
};

class TpMeBulkPckt : public TpMeCmdPckt {
public:
    explicit TpMeBulkPckt(TpMeAsicPcktCtx* ctx) : TpMeCmdPckt(ctx, 0, TP_ME_FAM_BLOCK, 123) { }
};

class TpMeCmdPckt01 : public TpMeCmdPckt {
public:
    TpMeCmdPckt01(TpMeAsicPcktCtx* ctx, uint32_t value);
};

class TpMeCmdPckt02 : public TpMeCmdPckt {
public:
    TpMeCmdPckt02(TpMeAsicPcktCtx* ctx, uint32_t a, uint32_t b, uint32_t c);
    TpMeCmdPckt02(TpMeAsicPcktCtx* ctx, uint32_t a) : TpMeCmdPckt02(ctx, a, 0xFFFF, 0) { }
};

struct TpMeBinProgram {
    uint32_t svId = 0;
    uint8_t flag = 0;
    uint32_t v3 = 0;
    uint32_t v4 = 0;
    uint32_t w0 = 0;
    uint8_t f[5] = {};
};

class TpMeCmdPckt03 : public TpMeChanRestartPckt {
public:
    TpMeCmdPckt03(TpMeAsicPcktCtx* ctx, const TpMeBinProgram& program);
};

struct TpMeCfgBlock {
    uint32_t f[17] = {};
};

class TpMeCmdPckt04 : public TpMeCmdPckt {
public:
    TpMeCmdPckt04(TpMeAsicPcktCtx* ctx, const TpMeCfgBlock& block);
};

class TpMeCmdPckt05 : public TpMeCmdPckt {
public:
    TpMeCmdPckt05(TpMeAsicPcktCtx* ctx, uint8_t a, uint16_t b, uint8_t c, uint16_t d, uint32_t e);
};

class TpMeCmdPckt06 : public TpMeChanRestartPckt {
public:
    TpMeCmdPckt06(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint16_t c, uint8_t d, uint16_t e,
        uint16_t f, uint32_t g);
};

class TpMeCmdPckt08 : public TpMeCmdPckt {
public:
    explicit TpMeCmdPckt08(TpMeAsicPcktCtx* ctx);
};

class TpMeCmdPckt09 : public TpMeCmdPckt {
public:
    TpMeCmdPckt09(TpMeAsicPcktCtx* ctx, bool extended);
    void AddChannel(uint32_t channel);

private:
    bool m_extended;
};

class TpMeCmdPckt10 : public TpMeCmdPckt {
public:
    TpMeCmdPckt10(TpMeAsicPcktCtx* ctx, uint8_t a, float b);
};

class TpMeCmdPckt11 : public TpMeCmdPckt {
public:
    TpMeCmdPckt11(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint32_t c);
};

struct TpMeTrkLoopParams {
    uint8_t f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0, f6 = 0;
    uint16_t f7 = 0;
    uint8_t f8 = 0;
    uint16_t f9 = 0, f10 = 0, f11 = 0, f12 = 0, f13 = 0;
    uint8_t f14 = 1;
    uint32_t f15 = 0;
    uint8_t f16 = 0, f17 = 0, f18 = 0, f19 = 0, f20 = 0, f21 = 0, f22 = 0, f23 = 0;
    uint32_t f24 = 0;
    bool hasF25 = false;
    uint32_t f25 = 0;
    bool hasF26 = false;
    uint32_t f26 = 0;
    uint16_t f27 = 0, f28 = 0;
};

class TpMeCmdPckt12 : public TpMeChanRestartPckt {
public:
    TpMeCmdPckt12(TpMeAsicPcktCtx* ctx, const TpMeTrkLoopParams& p, bool variant);
    void Send(uint8_t channel) override;
};

class TpMeCmdPckt13 : public TpMeCmdPckt {
public:
    TpMeCmdPckt13(TpMeAsicPcktCtx* ctx, bool a, bool b);
};

struct TpMeRfRow {
    uint32_t a = 0; // group id
    uint32_t b = 0; // row index
    uint32_t entries[3] = {};
    uint8_t g[3] = {};
    uint32_t h = 0; // limits
    uint32_t i = 0;
};

class TpMeCmdPckt14 : public TpMeCmdPckt {
public:
    TpMeCmdPckt14(TpMeAsicPcktCtx* ctx, const TpMeRfRow& row);
    void SetTopBit(bool v) { SetBits(v ? 1 : 0, 0, 31, 1); }
};

class TpMeCmdPckt15 : public TpMeChanRestartPckt {
public:
    explicit TpMeCmdPckt15(TpMeAsicPcktCtx* ctx) : TpMeChanRestartPckt(ctx, 15, 1) { }
    void PushWord(uint32_t v);
    void SetEB0L16(uint32_t v) { SetBits(v, m_entry, 0, 0xFFFF); }
    void SetEB16L8(uint32_t v) { SetBits(v, m_entry, 16, 0xFF); }
    void SetEB23L1(uint32_t v) { SetBits(v, m_entry, 23, 1); }
    void SetEB24L3(uint32_t v) { SetBits(v, m_entry, 24, 7); }
    void SetEB27L1(uint32_t v) { SetBits(v, m_entry, 27, 1); }
    void SetWord(uint16_t i, uint32_t v) { SetWordAt(i, v); }

private:
    bool m_grown = false;
};

class TpMeCmdPckt16 : public TpMeCmdPckt {
public:
    TpMeCmdPckt16(
        TpMeAsicPcktCtx* ctx, uint16_t a, uint8_t b, uint8_t c, uint8_t d, bool e, int32_t value);
};

class TpMeWordPckt : public TpMeCmdPckt {
public:
    TpMeWordPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint8_t base, uint32_t value)
        : TpMeCmdPckt(ctx, id, base, 1)
    {
        SetWordAt(0, value);
    }
};

class TpMeCmdPckt17 : public TpMeWordPckt {
public:
    TpMeCmdPckt17(TpMeAsicPcktCtx* ctx, uint32_t v)
        : TpMeWordPckt(ctx, 17, TP_ME_FAM_CHANNEL, v) { }
};
class TpMeCmdPckt18 : public TpMeWordPckt {
public:
    TpMeCmdPckt18(TpMeAsicPcktCtx* ctx, uint32_t v) : TpMeWordPckt(ctx, 18, TP_ME_FAM_GLOBAL, v) { }
};
class TpMeCmdPckt19 : public TpMeCmdPckt {
public:
    TpMeCmdPckt19(TpMeAsicPcktCtx* ctx, uint16_t v) : TpMeCmdPckt(ctx, 19, TP_ME_FAM_CHANNEL, 1)
    {
        SetBits(v, 0, 0, 0xFFFF);
    }
};

class TpMeCmdPckt20 : public TpMeChanRestartPckt {
public:
    TpMeCmdPckt20(
        TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint16_t c, uint32_t d, uint16_t e, uint16_t f);
};

class TpMeCmdPckt22 : public TpMeCmdPckt {
public:
    TpMeCmdPckt22(TpMeAsicPcktCtx* ctx, bool confirm) : TpMeCmdPckt(ctx, 22, TP_ME_FAM_GLOBAL, 1)
    {
        SetWordAt(0, confirm ? TP_ME_CONFIRM_WORD : 0);
    }
};

class TpMeCmdPckt23 : public TpMeCmdPckt {
public:
    // n data bytes written at offset a of the chip's patch memory.
    TpMeCmdPckt23(TpMeAsicPcktCtx* ctx, uint16_t a, const uint8_t* bytes, uint16_t n);
};

class TpMeCmdPckt24 : public TpMeCmdPckt {
public:
    explicit TpMeCmdPckt24(TpMeAsicPcktCtx* ctx) : TpMeCmdPckt(ctx, 24, TP_ME_FAM_GLOBAL, 1) { }
    TpMeCmdPckt24(TpMeAsicPcktCtx* ctx, uint16_t a, uint16_t b);
};

class TpMeCmdPckt25 : public TpMeCmdPckt {
public:
    TpMeCmdPckt25(TpMeAsicPcktCtx* ctx, bool flag, double t, uint32_t svId);
};

class TpMeCmdPckt26 : public TpMeCmdPckt {
public:
    TpMeCmdPckt26(TpMeAsicPcktCtx* ctx, bool flag);
};

class TpMeCmdPckt27 : public TpMeWordPckt {
public:
    explicit TpMeCmdPckt27(TpMeAsicPcktCtx* ctx)
        : TpMeWordPckt(ctx, 27, TP_ME_FAM_GLOBAL, TP_ME_CONFIRM_WORD)
    { }
};
class TpMeCmdPckt28 : public TpMeWordPckt {
public:
    TpMeCmdPckt28(TpMeAsicPcktCtx* ctx, uint32_t v = 0)
        : TpMeWordPckt(ctx, 28, TP_ME_FAM_CHANNEL, v)
    { }
};

class TpMeCmdPckt29 : public TpMeCmdPckt {
public:
    // Main form: modes 0, 1, 4, 3 -> 1, 3, 2, 0.
    TpMeCmdPckt29(TpMeAsicPcktCtx* ctx, double t, uint32_t mode);
    // Form with a parameter byte: modes 0, 1, 2, 3 -> 1, 3, 5, 0.
    TpMeCmdPckt29(TpMeAsicPcktCtx* ctx, double t, uint32_t mode, uint8_t parameter);
    void Send(uint8_t channel) override { SendTimed(channel); }
};

class TpMeCmdPckt31 : public TpMeCmdPckt {
public:
    TpMeCmdPckt31(TpMeAsicPcktCtx* ctx, uint32_t a);
    TpMeCmdPckt31(TpMeAsicPcktCtx* ctx, uint32_t a, uint32_t b);
};

class TpMeCmdPckt32 : public TpMeCmdPckt {
public:
    TpMeCmdPckt32(TpMeAsicPcktCtx* ctx, bool flag);
};

class TpMeCmdPckt38 : public TpMeCmdPckt {
public:
    TpMeCmdPckt38(TpMeAsicPcktCtx* ctx, uint32_t selector, const uint32_t* words, uint32_t n);
};

class TpMeCmdPckt42 : public TpMeCmdPckt {
public:
    TpMeCmdPckt42(TpMeAsicPcktCtx* ctx, uint32_t selector, uint32_t n)
        : TpMeCmdPckt(ctx, 42, TP_ME_FAM_GLOBAL, 1)
    {
        SetWordAt(0, (((n - 1) << 8) & 0x3FF) | (selector & 3));
    }
};

class TpMeCmdPckt43 : public TpMeWordPckt {
public:
    TpMeCmdPckt43(TpMeAsicPcktCtx* ctx, uint32_t v) : TpMeWordPckt(ctx, 43, TP_ME_FAM_GLOBAL, v) { }
};
class TpMeCmdPckt45 : public TpMeWordPckt {
public:
    TpMeCmdPckt45(TpMeAsicPcktCtx* ctx, uint32_t v) : TpMeWordPckt(ctx, 45, TP_ME_FAM_GLOBAL, v) { }
};

class TpMeCmdPckt46 : public TpMeCmdPckt {
public:
    TpMeCmdPckt46(TpMeAsicPcktCtx* ctx, uint32_t a, bool b, bool c, uint32_t d);
};

class TpMeCmdPckt49 : public TpMeCmdPckt {
public:
    TpMeCmdPckt49(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint8_t c)
        : TpMeCmdPckt(ctx, 49, TP_ME_FAM_CHANNEL, 1)
    {
        SetWordAt(0, a | (b << 8) | (static_cast<uint32_t>(c) << 16));
    }
};

class TpMeEcpuFeaturesCtrl : public TpMeCmdPckt {
public:
    explicit TpMeEcpuFeaturesCtrl(TpMeAsicPcktCtx* ctx);
};

class TpMeCmdPckt51 : public TpMeCmdPckt {
public:
    TpMeCmdPckt51(TpMeAsicPcktCtx* ctx, uint8_t a, double b);
};

class TpMeCmdPckt52 : public TpMeCmdPckt {
public:
    TpMeCmdPckt52(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint32_t c);
    // Aided form: velocity in m/s and GLONASS frequency number k (-8 = not GLONASS).
    TpMeCmdPckt52(TpMeAsicPcktCtx* ctx, float velocity, int32_t k);
};

class TpMeCmdPckt53 : public TpMeCmdPckt {
public:
    TpMeCmdPckt53(TpMeAsicPcktCtx* ctx, uint8_t a, uint32_t b, uint32_t c, uint8_t d, uint8_t e);
};

class TpMeCmdPckt54 : public TpMeCmdPckt {
public:
    TpMeCmdPckt54(TpMeAsicPcktCtx* ctx, int32_t k);
};

class TpMeCmdPckt55 : public TpMeCmdPckt {
public:
    TpMeCmdPckt55(TpMeAsicPcktCtx* ctx, int32_t k, bool b, uint8_t c);
};

class TpMeCmdPckt56 : public TpMeCmdPckt {
public:
    TpMeCmdPckt56(TpMeAsicPcktCtx* ctx, const uint32_t words[4]);
    void SetFlag(bool on);
};

class TpMeCmdPckt58 : public TpMeCmdPckt {
public:
    explicit TpMeCmdPckt58(TpMeAsicPcktCtx* ctx) : TpMeCmdPckt(ctx, 58, TP_ME_FAM_GLOBAL, 1) { }
};

// Register block packets (0x01 plus block offset).
class TpMeRegPckt : public TpMeCmdPckt {
public:
    TpMeRegPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint16_t words)
        : TpMeCmdPckt(ctx, id, TP_ME_FAM_REG, words, id != 35 && id != 36)
    { }
    void SetWord(uint16_t i, uint32_t v) { SetWordAt(i, v); }
    void PutWord(uint16_t i, uint32_t v) { SetWordAt(i, v); }
    void SetWordPair(uint16_t i, uint32_t a, uint32_t b)
    {
        SetWordAt(i, a);
        SetWordAt(i + 1, b);
    }
    void SetB24L8(uint16_t i, uint32_t v) { SetBits(v, i, 24, 0xFF); }
    void SetB24L8Minus1(uint16_t i, uint32_t v)
    {
        SetBits(static_cast<int64_t>(v) - 1, i, 24, 0xFF);
    }
    void SetB24L6(uint16_t i, uint32_t v) { SetBits(v, i, 24, 0x3F); }
    void SetB24L3(uint16_t i, uint32_t v) { SetBits(v, i, 24, 7); }
    void SetB18L6(uint16_t i, uint32_t v) { SetBits(v, i, 18, 0x3F); }
    void SetB8L4(uint16_t i, uint32_t v) { SetBits(v, i, 8, 0xF); }
    void SetBit(uint16_t i, uint32_t bit, bool v) { SetBits(v ? 1 : 0, i, bit, 1); }
    void SetB0L16OrB16(uint16_t i, uint32_t n);
    void SetB0L8AndB14(uint16_t i, uint32_t n);
    void SetB16L8AndB15(uint16_t i, uint32_t n);
};

// Caller-filled packets of the system block, auxiliary block and block families.
class TpMeSysPckt : public TpMeCmdPckt {
public:
    TpMeSysPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint16_t words)
        : TpMeCmdPckt(ctx, id, TP_ME_FAM_SYS, words)
    { }
};
class TpMeAuxPckt : public TpMeCmdPckt {
public:
    TpMeAuxPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint16_t words);
};
class TpMeBlkPckt : public TpMeCmdPckt {
public:
    TpMeBlkPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint16_t words)
        : TpMeCmdPckt(ctx, id, TP_ME_FAM_BLOCK, words)
    { }
};
