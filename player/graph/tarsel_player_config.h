// Player video limits: whether the platform decodes a video stream, and which decoder variant
// (plain, sw1, sw2, hw1, hw2) of its codec should.
#ifndef PLAYER_GRAPH_TARSEL_PLAYER_CONFIG_H
#define PLAYER_GRAPH_TARSEL_PLAYER_CONFIG_H

#include <cstdint>

class TarselGraphPlayerConfig {
public:
    virtual ~TarselGraphPlayerConfig();
    virtual int checkVideoCodec(uint32_t width, uint32_t height, int32_t codec, uint32_t profile,
        uint32_t level, int32_t interlaced);
    virtual int getSelectedTag() { return variant_; }
    virtual int limitResolution();
    virtual int checkH263() { return 0; }
    virtual int checkAVC() { return 0; }
    virtual int checkMPEG4();
    virtual int checkWMV();

protected:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int32_t codec_ = 0;
    uint32_t profile_ = 0;
    uint32_t level_ = 0;
    int32_t interlaced_ = 0;
    int32_t variant_ = 0;
};

class TarselGraphPlayerConfigOMAP3 : public TarselGraphPlayerConfig {
public:
    int limitResolution() override;
    int checkH263() override;
    int checkAVC() override;
    int checkMPEG4() override;
    int checkWMV() override;
    int IsResolutionSupported();
};

class TarselGraphPlayerConfigFactory {
public:
    static TarselGraphPlayerConfig* getPlayerConfig();
};

#endif
