// Video limits of the OMAP3 decoders and the decoder variant each stream needs.
#include "tarsel_player_config.h"

#include <android/log.h>

#define CFG_LOG(...)                                                                               \
    __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-PlayerConfigOMAP3", __VA_ARGS__)

namespace {

constexpr int kUnsupportedResolution = -52;
constexpr int kUnsupportedProfile = -50;
constexpr uint32_t kMax = 0x7FFFFFFF;

enum : int32_t { kH263 = 3, kMPEG4 = 4, kWMV = 5, kRV = 6, kAVC = 7 };
enum : int32_t { kPlain = 0, kSw1 = 1, kSw2 = 2, kHw1 = 3 };

uint64_t area(uint32_t w, uint32_t h) { return static_cast<uint64_t>(w) * h; }

} // namespace

TarselGraphPlayerConfig::~TarselGraphPlayerConfig() = default;

int TarselGraphPlayerConfig::checkVideoCodec(uint32_t width, uint32_t height, int32_t codec,
    uint32_t profile, uint32_t level, int32_t interlaced)
{
    width_ = width;
    height_ = height;
    codec_ = codec;
    profile_ = profile;
    level_ = level;
    interlaced_ = interlaced;
    if (limitResolution() != 0) {
        return kUnsupportedResolution;
    }
    switch (codec) {
    case kH263:
        return checkH263();
    case kMPEG4:
        return checkMPEG4();
    case kWMV:
        return checkWMV();
    case kAVC:
        return checkAVC();
    default:
        return 0;
    }
}

int TarselGraphPlayerConfig::limitResolution()
{
    if (width_ == 0 || height_ == 0 || width_ > 1920 || height_ > 1080) {
        return kUnsupportedResolution;
    }
    return 0;
}

int TarselGraphPlayerConfig::checkMPEG4()
{
    variant_ = (profile_ >= 0x7F000002 && profile_ <= 0x7F000004) ? kSw2 : kHw1;
    return 0;
}

int TarselGraphPlayerConfig::checkWMV()
{
    if (profile_ != 8) {
        variant_ = kSw1;
    }
    return 0;
}

int TarselGraphPlayerConfigOMAP3::limitResolution()
{
    if (width_ == 0 || height_ == 0 || width_ > 1280 || height_ > 1280
        || area(width_, height_) > 921600) {
        CFG_LOG("Don't Supported this resolution, width=%lu, height=%lu",
            static_cast<unsigned long>(width_), static_cast<unsigned long>(height_));
        return kUnsupportedResolution;
    }
    return 0;
}

int TarselGraphPlayerConfigOMAP3::IsResolutionSupported()
{
    if (width_ > 720 || height_ > 720 || area(width_, height_) > 414720) {
        variant_ = kHw1;
    }
    uint32_t minimum = 0;
    switch (codec_) {
    case kH263:
    case kMPEG4:
        minimum = 16;
        break;
    case kWMV:
    case kAVC:
        minimum = 32;
        break;
    case kRV:
    default:
        break;
    }
    if (width_ < minimum || height_ < minimum) {
        CFG_LOG(" unsupported resolution, it's too small");
        return kUnsupportedResolution;
    }
    return 0;
}

int TarselGraphPlayerConfigOMAP3::checkWMV()
{
    if (IsResolutionSupported() == kUnsupportedResolution) {
        return kUnsupportedResolution;
    }
    if (profile_ != 8) {
        variant_ = kSw1;
        return 0;
    }
    if (width_ > 720 || height_ > 720 || area(width_, height_) > 414720) {
        return kUnsupportedResolution;
    }
    variant_ = kPlain;
    return 0;
}

int TarselGraphPlayerConfigOMAP3::checkAVC()
{
    if (IsResolutionSupported() == kUnsupportedResolution) {
        return kUnsupportedResolution;
    }
    const uint64_t a = area(width_, height_);
    if (width_ <= 864 && height_ <= 864 && a <= 497664) {
        variant_ = (width_ <= 720 && height_ <= 720 && a <= 414720) ? kPlain : kHw1;
    }
    const bool baseline = profile_ == 1;
    if ((profile_ == 0 && level_ != 0) || (profile_ == kMax && level_ != kMax)
        || (baseline && (level_ > 0x200 || a >= 414720))
        || (profile_ != 0 && profile_ != kMax && !baseline)) {
        variant_ = kHw1;
    }
    return 0;
}

int TarselGraphPlayerConfigOMAP3::checkMPEG4()
{
    if (IsResolutionSupported() == kUnsupportedResolution) {
        return kUnsupportedResolution;
    }
    if (profile_ >= 0x7F000002 && profile_ <= 0x7F000005) {
        variant_ = interlaced_ != 0 ? kHw1 : kSw2;
        return 0;
    }
    variant_ = kSw2;
    bool refused;
    if (profile_ == 0) {
        refused = level_ != 0;
    } else if (profile_ == kMax) {
        refused = level_ != kMax;
    } else if (profile_ == 1) {
        refused = level_ > 0x80;
    } else if (profile_ == 0x8000) {
        refused = level_ > 0x80 || level_ == 0x40;
    } else {
        refused = true;
    }
    if (refused) {
        CFG_LOG("[checkMPEG4] unsupported m_nProfile or m_nLevel");
        return kUnsupportedProfile;
    }
    return 0;
}

int TarselGraphPlayerConfigOMAP3::checkH263()
{
    if (IsResolutionSupported() == kUnsupportedResolution) {
        return kUnsupportedResolution;
    }
    if (width_ > 864 || height_ > 864 || area(width_, height_) > 497664) {
        return kUnsupportedResolution;
    }
    variant_ = kPlain;
    bool refused;
    if (profile_ == 1) {
        refused = level_ > 0x80;
    } else if (profile_ == 0) {
        refused = level_ != 0;
    } else if (profile_ == kMax) {
        refused = level_ != kMax;
    } else {
        refused = true;
    }
    if (refused) {
        CFG_LOG("[checkH263] unsupported m_nProfile or m_nLevel");
        return kUnsupportedProfile;
    }
    return 0;
}

TarselGraphPlayerConfig* TarselGraphPlayerConfigFactory::getPlayerConfig()
{
    return new TarselGraphPlayerConfigOMAP3();
}
