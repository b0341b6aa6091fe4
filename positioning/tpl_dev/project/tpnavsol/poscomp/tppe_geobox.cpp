// The box tables: decoding of the packed box records, the lookup of the box that holds a
// position and of the nearest box around it, and the built-in city box and low-altitude area
// data.
#include "tppe_geobox.h"

#include <algorithm>
#include <cmath>

#include "TpUtlMath.h"
#include "zjx/base/byte_order.h"

uint16_t TpPeGeoBoxRecord::Word(int i) const { return zjx::load_le16(bytes + 2 * i); }

uint16_t TpPeGeoBoxBucket::First() const { return zjx::load_le16(bytes); }
uint16_t TpPeGeoBoxBucket::Last() const { return zjx::load_le16(bytes + 2); }

namespace {

constexpr TpPeGeoBoxRecord Box(
    uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4, uint16_t w5)
{
    TpPeGeoBoxRecord r{};
    zjx::store_le16(r.bytes, w0);
    zjx::store_le16(r.bytes + 2, w1);
    zjx::store_le16(r.bytes + 4, w2);
    zjx::store_le16(r.bytes + 6, w3);
    zjx::store_le16(r.bytes + 8, w4);
    zjx::store_le16(r.bytes + 10, w5);
    return r;
}

constexpr TpPeGeoBoxBucket Bucket(uint16_t first, uint16_t last)
{
    TpPeGeoBoxBucket b{};
    zjx::store_le16(b.bytes, first);
    zjx::store_le16(b.bytes + 2, last);
    return b;
}

// Cosine of the latitude bands 0-15, 15-30, ... 75-90 degrees, scaling longitude distances.
constexpr float kBandCosine[6] = {0.991f, 0.924f, 0.793f, 0.609f, 0.383f, 0.13f};

// Degrees per metre along a meridian (1 / 111120).
constexpr float kDegreesPerMetre = 8.99928e-6f;

} // namespace

TpPeGeoBoxRecord TpPeEncodeGeoBoxRecord(const uint16_t words[6])
{
    return Box(words[0], words[1], words[2], words[3], words[4], words[5]);
}

TpPeGeoBoxBucket TpPeEncodeGeoBoxBucket(uint16_t first, uint16_t last)
{
    return Bucket(first, last);
}

void TpPeGeoBoxTable::DecodeBox(const TpPeGeoBoxRecord& record, TpPeGeoBox* box)
{
    const uint16_t w0 = record.Word(0);
    const int8_t southDeg = static_cast<int8_t>((w0 >> 9) - 50);
    const float lonDeg = static_cast<float>(w0 & 0xFF);
    box->minLat = static_cast<float>(southDeg) + static_cast<float>(record.Word(1)) * 0.0001f;
    box->maxLat = box->minLat + static_cast<float>(record.Word(3)) * 0.0001f;
    const float lon = lonDeg + static_cast<float>(record.Word(2)) * 0.0001f;
    box->minLon = (w0 & 0x100) != 0 ? -lon : lon;
    box->maxLon = box->minLon + static_cast<float>(record.Word(4)) * 0.0001f;
}

void TpPeGeoBoxTable::GetAltitude(
    const TpPeGeoBoxRecord& record, int16_t* altitude, uint8_t* accuracy)
{
    const uint16_t w5 = record.Word(5);
    *altitude = static_cast<int16_t>((w5 >> 4) - 100);
    *accuracy = static_cast<uint8_t>(((w5 & 0xF) + 1) * 5);
}

int32_t TpPeGeoBoxTable::GetCount() const { return count_; }

const TpPeGeoBoxRecord* TpPeGeoBoxTable::GetRecord(int32_t index) const
{
    return index >= 0 && index < count_ ? &records_[index] : nullptr;
}

int32_t TpPeGeoBoxTable::GetBucketCount() const { return bucketCount_; }

const TpPeGeoBoxBucket* TpPeGeoBoxTable::GetBucket(int32_t index) const
{
    return index >= 0 && index < bucketCount_ ? &buckets_[index] : nullptr;
}

int32_t TpPeGeoBoxTable::BucketOf(float lat) const
{
    // NaN rounds to 0 and finds no box in the bucket of latitude 0.
    const int64_t k = static_cast<int64_t>(TpRound(lat)) - baseLat_;
    return k >= 0 && k < bucketCount_ ? static_cast<int32_t>(k) : -1;
}

bool TpPeGeoBoxTable::BucketRange(int32_t bucket, int32_t* first, int32_t* last) const
{
    const TpPeGeoBoxBucket* b = GetBucket(bucket);
    if (b == nullptr || b->First() == 0)
        return false;
    *first = b->First() - 1;
    *last = std::min<int32_t>(b->Last(), count_) - 1;
    return *first <= *last;
}

int32_t TpPeGeoBoxTable::Find(float lat, float lon) const
{
    int32_t first = 0;
    int32_t last = -1;
    if (!BucketRange(BucketOf(lat), &first, &last))
        return -1;
    for (int32_t i = first; i <= last; ++i) {
        TpPeGeoBox b;
        DecodeBox(records_[i], &b);
        if (b.minLon < lon && lon < b.maxLon && b.minLat < lat && lat < b.maxLat)
            return i;
    }
    return -1;
}

int32_t TpPeGeoBoxTable::FindNearest(
    float lat, float lon, uint32_t radiusM, float* distanceDeg) const
{
    int32_t first = 0;
    int32_t last = -1;
    if (!BucketRange(BucketOf(lat), &first, &last))
        return -1;
    const int32_t band = std::clamp<int32_t>(TpFloor(std::fabs(lat) / 15.0f), 0, 5);
    const float c = kBandCosine[band];
    float best = static_cast<float>(radiusM) * kDegreesPerMetre;
    int32_t found = -1;
    for (int32_t i = first; i <= last; ++i) {
        TpPeGeoBox b;
        DecodeBox(records_[i], &b);
        const float a = std::min(std::fabs(lat - b.minLat), std::fabs(lat - b.maxLat));
        const float e = std::min(std::fabs(lon - b.minLon), std::fabs(lon - b.maxLon)) * c;
        float d;
        if (b.minLon < lon && lon < b.maxLon)
            d = a;
        else if (b.minLat < lat && lat < b.maxLat)
            d = e;
        else
            d = std::max(a, e) + 0.4f * std::min(a, e);
        if (d < best) {
            best = d;
            found = i;
        }
    }
    if (found >= 0)
        *distanceDeg = best;
    return found;
}

namespace {

// The city boxes, ordered by their southern edge so that each latitude bucket is one run of
// records. Records 1, 3 and 4 are the reference boxes; the others are well-known cities, each
// box drawn over fairly even ground, with the altitude above sea level typical of the box and an
// accuracy that covers the ground within it. The table has room for 364 boxes: the rows after
// the last city are zero, an empty box at latitude -50 that no bucket lists and no position can
// lie strictly inside.
constexpr TpPeGeoBoxRecord kCityBoxes[364] = {
    Box(0x1890, 1256, 8898, 809, 1053, 0x0862),  // Melbourne, 34 m +-15
    Box(0x1AAE, 1000, 7300, 600, 800, 0x08C9),   // Auckland, 40 m +-50
    Box(0x1C95, 6803, 1038, 342, 565, 0x2BF3),   // Canberra, 603 m +-20
    Box(0x1F3B, 536, 1376, 6871, 8371, 0x0862),  // Buenos Aires, 34 m +-15
    Box(0x1E8A, 600, 5500, 600, 1000, 0x0914),   // Adelaide, 45 m +-25
    Box(0x1F38, 800, 2200, 600, 800, 0x0875),    // Montevideo, 35 m +-30
    Box(0x2097, 1000, 1700, 600, 600, 0x0827),   // Sydney, 30 m +-40
    Box(0x2146, 5000, 7000, 700, 800, 0x2997),   // Santiago, 565 m +-40
    Box(0x2473, 200, 8200, 600, 800, 0x0785),    // Perth, 20 m +-30
    Box(0x2C98, 5000, 9900, 600, 700, 0x07D7),   // Brisbane, 25 m +-40
    Box(0x2E1B, 7600, 9900, 800, 1000, 0x73A7),  // Johannesburg, 1750 m +-40
    Box(0x301C, 2100, 1500, 800, 1000, 0x5A07),  // Pretoria, 1340 m +-40
    Box(0x352E, 4000, 7000, 1000, 1200, 0x3669), // Sao Paulo, 770 m +-50
    Box(0x401F, 1300, 0, 800, 1000, 0x6364),     // Harare, 1490 m +-25
    Box(0x452F, 1700, 9300, 800, 800, 0x4BAB),   // Brasilia, 1110 m +-60
    Box(0x441C, 5400, 2400, 800, 1000, 0x5644),  // Lusaka, 1280 m +-25
    Box(0x4B4D, 9000, 600, 800, 600, 0x0F07),    // Lima, 140 m +-40
    Box(0x566A, 7900, 7800, 900, 1000, 0x06B2),  // Jakarta, 7 m +-15
    Box(0x5A0F, 6400, 2600, 600, 800, 0x1865),   // Kinshasa, 290 m +-30
    Box(0x6024, 6900, 7900, 500, 600, 0x6FEB),   // Nairobi, 1690 m +-60
    Box(0x634E, 7600, 5100, 800, 400, 0xB689),   // Quito, 2820 m +-50
    Box(0x6667, 2700, 8200, 500, 500, 0x06E2),   // Singapore, 10 m +-15
    Box(0x6A65, 1200, 6700, 600, 600, 0x0A05),   // Kuala Lumpur, 60 m +-30
    Box(0x6D4A, 6000, 1600, 1200, 800, 0xA695),  // Bogota, 2565 m +-30
    Box(0x7003, 4300, 3300, 1200, 900, 0x06E2),  // Lagos, 10 m +-15
    Box(0x7626, 0, 7200, 600, 600, 0x9BAB),      // Addis Ababa, 2390 m +-60
    Box(0x7942, 4800, 9400, 300, 1000, 0x3E87),  // Caracas, 900 m +-40
    Box(0x786A, 7400, 6500, 800, 900, 0x06C1),   // Ho Chi Minh City, 8 m +-10
    Box(0x7A68, 5300, 8800, 700, 600, 0x06E1),   // Phnom Penh, 10 m +-10
    Box(0x7C4D, 9300, 5500, 900, 900, 0x3F25),   // Bangalore, 910 m +-30
    Box(0x7E50, 200, 2200, 1000, 700, 0x06B1),   // Chennai, 7 m +-10
    Box(0x7E64, 7000, 4700, 1000, 1000, 0x0661), // Bangkok, 2 m +-10
    Box(0x8078, 5600, 9700, 700, 500, 0x06E2),   // Manila, 10 m +-15
    Box(0x8220, 5200, 4900, 1000, 900, 0x1E02),  // Khartoum, 380 m +-15
    Box(0x8460, 7700, 1300, 800, 600, 0x0733),   // Yangon, 15 m +-20
    Box(0x864E, 3500, 4600, 900, 600, 0x2715),   // Hyderabad, 525 m +-30
    Box(0x8A48, 0, 8200, 1200, 800, 0x06E3),     // Mumbai, 10 m +-20
    Box(0x8B63, 3800, 1800, 1000, 1000, 0x9242), // Mexico City, 2240 m +-15
    Box(0x8C69, 9900, 8000, 700, 700, 0x06E1),   // Hanoi, 10 m +-10
    Box(0x9058, 5200, 3300, 1000, 700, 0x06C1),  // Kolkata, 8 m +-10
    Box(0x9271, 1000, 2400, 600, 900, 0x0733),   // Guangzhou, 15 m +-20
    Box(0x925A, 7200, 3700, 1000, 600, 0x06A1),  // Dhaka, 6 m +-10
    Box(0x942E, 6500, 6300, 1200, 1200, 0x2C65), // Riyadh, 610 m +-30
    Box(0x9443, 8300, 0, 1000, 1000, 0x06E3),    // Karachi, 10 m +-20
    Box(0x9679, 200, 5000, 600, 700, 0x06E2),    // Taipei, 10 m +-15
    Box(0x9637, 1900, 2700, 800, 700, 0x0691),   // Dubai, 5 m +-10
    Box(0x9750, 7300, 2300, 900, 500, 0x0661),   // Miami, 2 m +-10
    Box(0x9C4D, 5600, 2000, 1200, 600, 0x13B2),  // Delhi, 215 m +-15
    Box(0x9F5F, 7000, 4200, 1000, 900, 0x0731),  // Houston, 15 m +-10
    Box(0x9F5A, 9200, 1200, 700, 800, 0x0640),   // New Orleans, 0 m +-5
    Box(0xA01F, 0, 2000, 1000, 700, 0x07A2),     // Cairo, 22 m +-15
    Box(0xA072, 5400, 2500, 900, 1000, 0x07D3),  // Wuhan, 25 m +-20
    Box(0xA068, 6200, 300, 800, 800, 0x2582),    // Chengdu, 500 m +-15
    Box(0xA279, 1800, 4200, 1000, 1000, 0x0681), // Shanghai, 4 m +-10
    Box(0xA24A, 5000, 2900, 1000, 1000, 0x13B1), // Lahore, 215 m +-10
    Box(0xA560, 7400, 8400, 800, 800, 0x0F03),   // Dallas, 140 m +-20
    Box(0xA62C, 2700, 3200, 1000, 1100, 0x0871), // Baghdad, 35 m +-10
    Box(0xA770, 4000, 1200, 1200, 1200, 0x1B84), // Phoenix, 340 m +-25
    Box(0xA754, 7200, 4200, 700, 600, 0x19A5),   // Atlanta, 310 m +-30
    Box(0xA86C, 2200, 9000, 900, 1000, 0x1F93),  // Xi'an, 405 m +-20
    Box(0xA887, 6400, 4700, 800, 600, 0x0692),   // Osaka, 5 m +-15
    Box(0xAB61, 4300, 5700, 900, 1000, 0x1D63),  // Oklahoma City, 370 m +-20
    Box(0xAA8B, 6600, 7600, 600, 600, 0x0692),   // Tokyo, 5 m +-15
    Box(0xAD73, 1200, 2000, 800, 1000, 0x2E47),  // Las Vegas, 640 m +-40
    Box(0xB14D, 8700, 600, 400, 600, 0x0733),    // Washington, 15 m +-20
    Box(0xB369, 7000, 300, 800, 900, 0x6AE5),    // Denver, 1610 m +-30
    Box(0xB274, 8500, 3300, 1200, 1400, 0x0911), // Beijing, 45 m +-10
    Box(0xB503, 3900, 7100, 700, 500, 0x2F85),   // Madrid, 660 m +-30
    Box(0xB54A, 7000, 100, 1000, 600, 0x0733),   // New York, 15 m +-20
    Box(0xB56F, 7200, 9400, 500, 600, 0x56E3),   // Salt Lake City, 1290 m +-20
    Box(0xB645, 2500, 2000, 1000, 1300, 0x2265), // Tashkent, 450 m +-30
    Box(0xB757, 8300, 7000, 1000, 800, 0x11A1),  // Chicago, 182 m +-10
    Box(0xB60C, 8700, 4700, 600, 500, 0x0874),   // Rome, 35 m +-25
    Box(0xBB4F, 6400, 4200, 400, 600, 0x0C34),   // Toronto, 95 m +-25
    Box(0xBC1A, 3900, 500, 800, 1000, 0x0AF2),   // Bucharest, 75 m +-15
    Box(0xBD5D, 9400, 3100, 700, 900, 0x1633),   // Minneapolis, 255 m +-20
    Box(0xBE09, 4300, 1400, 700, 900, 0x0DE1),   // Milan, 122 m +-10
    Box(0xC213, 4700, 600, 600, 600, 0x0D01),    // Budapest, 108 m +-10
    Box(0xC26A, 9000, 8500, 400, 1200, 0x5A57),  // Ulaanbaatar, 1345 m +-40
    Box(0xC40B, 1100, 5300, 600, 800, 0x26C2),   // Munich, 520 m +-15
    Box(0xC410, 1800, 3400, 600, 700, 0x1133),   // Vienna, 175 m +-20
    Box(0xC402, 8300, 2900, 500, 800, 0x0914),   // Paris, 45 m +-25
    Box(0xC761, 8500, 2200, 1000, 1400, 0x14F1), // Winnipeg, 235 m +-10
    Box(0xC81E, 4200, 4400, 600, 900, 0x1049),   // Kyiv, 160 m +-50
    Box(0xCB72, 200, 1200, 600, 1000, 0x4927),   // Calgary, 1070 m +-40
    Box(0xCA47, 1000, 3800, 1000, 1200, 0x1C22), // Astana, 350 m +-15
    Box(0xCB00, 4800, 2000, 500, 1500, 0x0783),  // London, 20 m +-20
    Box(0xCC14, 2000, 9700, 600, 700, 0x0C83),   // Warsaw, 100 m +-20
    Box(0xCC04, 3400, 8600, 600, 800, 0x0640),   // Amsterdam, 0 m +-5
    Box(0xCC0D, 4800, 3300, 700, 1300, 0x08C3),  // Berlin, 40 m +-20
    Box(0xCF06, 3300, 3000, 400, 800, 0x0732),   // Dublin, 15 m +-15
    Box(0xCF71, 5000, 5600, 800, 1400, 0x2FD4),  // Edmonton, 665 m +-25
    Box(0xCE09, 5400, 9500, 400, 1000, 0x0732),  // Hamburg, 15 m +-15
    Box(0xCE1B, 8700, 5000, 700, 1200, 0x1405),  // Minsk, 220 m +-30
    Box(0xD252, 0, 8800, 600, 800, 0x0FA7),      // Novosibirsk, 150 m +-40
    Box(0xD20C, 6600, 5300, 400, 700, 0x06E2),   // Copenhagen, 10 m +-15
    Box(0xD225, 7200, 5700, 600, 1000, 0x0F54),  // Moscow, 145 m +-25
    Box(0xD418, 9300, 800, 400, 800, 0x06C1),    // Riga, 8 m +-10
    Box(0xDA12, 3100, 300, 400, 700, 0x0784),    // Stockholm, 20 m +-25
    Box(0xDA1E, 9000, 2500, 700, 1500, 0x0691),  // Saint Petersburg, 5 m +-10
    Box(0xDC18, 1500, 9100, 500, 700, 0x0733),   // Helsinki, 15 m +-20
};

// Bucket k: records whose latitude range, from the southern edge rounded down to the northern
// edge rounded to the nearest degree, covers latitude -39 + k. Bucket -34 also runs over
// Adelaide and Montevideo, which lie between Buenos Aires and the boxes further north.
constexpr TpPeGeoBoxBucket kCityBuckets[102] = {
    Bucket(0, 0), Bucket(1, 1), Bucket(2, 2), Bucket(3, 3),          // -39..-36
    Bucket(3, 6), Bucket(4, 8), Bucket(8, 8), Bucket(9, 9),          // -35..-32
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(10, 10),        // -31..-28
    Bucket(10, 11), Bucket(11, 12), Bucket(0, 0), Bucket(13, 13),    // -27..-24
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0),          // -23..-20
    Bucket(0, 0), Bucket(14, 14), Bucket(0, 0), Bucket(15, 16),      // -19..-16
    Bucket(16, 16), Bucket(0, 0), Bucket(17, 17), Bucket(17, 17),    // -15..-12
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0),          // -11..-8
    Bucket(18, 18), Bucket(18, 18), Bucket(19, 19), Bucket(19, 19),  // -7..-4
    Bucket(0, 0), Bucket(20, 20), Bucket(20, 21), Bucket(21, 21),    // -3..0
    Bucket(22, 22), Bucket(0, 0), Bucket(23, 23), Bucket(24, 24),    // 1..4
    Bucket(24, 24), Bucket(25, 25), Bucket(25, 25), Bucket(0, 0),    // 5..8
    Bucket(26, 26), Bucket(27, 28), Bucket(27, 29), Bucket(29, 30),  // 9..12
    Bucket(30, 32), Bucket(32, 33), Bucket(33, 34), Bucket(34, 35),  // 13..16
    Bucket(35, 36), Bucket(0, 0), Bucket(37, 38), Bucket(39, 39),    // 17..20
    Bucket(39, 39), Bucket(40, 40), Bucket(40, 42), Bucket(42, 44),  // 21..24
    Bucket(43, 47), Bucket(47, 47), Bucket(0, 0), Bucket(48, 48),    // 25..28
    Bucket(48, 50), Bucket(49, 53), Bucket(52, 55), Bucket(55, 56),  // 29..32
    Bucket(56, 59), Bucket(58, 61), Bucket(61, 63), Bucket(62, 64),  // 33..36
    Bucket(0, 0), Bucket(65, 65), Bucket(65, 67), Bucket(66, 70),    // 37..40
    Bucket(69, 73), Bucket(72, 73), Bucket(74, 74), Bucket(74, 76),  // 41..44
    Bucket(76, 77), Bucket(77, 77), Bucket(78, 79), Bucket(78, 82),  // 45..48
    Bucket(82, 83), Bucket(83, 84), Bucket(85, 87), Bucket(87, 90),  // 49..52
    Bucket(90, 94), Bucket(92, 94), Bucket(95, 97), Bucket(96, 98),  // 53..56
    Bucket(98, 98), Bucket(0, 0), Bucket(99, 100), Bucket(100, 101), // 57..60
    Bucket(0, 0), Bucket(0, 0),                                      // 61..62
};

// The low-altitude areas: land below or near sea level where a negative altitude is real.
constexpr TpPeGeoBoxRecord kLowAltitudeAreas[8] = {
    Box(0x0144, 3391, 6068, 2441, 5289, 0x07E7),   // -49.6609..-49.4168, -68.6068..-68.0779, 26 m
    Box(0x7C27, 7708, 9034, 19995, 13213, 0x06A7), // 12.7708..14.7703, 39.9034..41.2247, 6 m
    Box(0x9C19, 3827, 8424, 16883, 34621, 0x0837), // 28.3827..30.071, 25.8424..29.3045, 31 m
    Box(0xA023, 8207, 2434, 6831, 3617, 0x0817),   // 30.8207..31.5038, 35.2434..35.6051, 29 m
    Box(0xA223, 5042, 3581, 3736, 2913, 0x0827),   // 31.5042..31.8778, 35.3581..35.6494, 30 m
    Box(0xA223, 7628, 4925, 11903, 2266, 0x0837),  // 31.7628..32.9531, 35.4925..35.7191, 31 m
    Box(0xA574, 7180, 2271, 9521, 12019, 0x0517),  // 32.718..33.6701, -116.2271..-115.0252, -19 m
    Box(0xAB75, 7016, 6593, 13673, 13154, 0x0567), // 35.7016..37.0689, -117.6593..-116.3439, -14 m
};

// Latitudes -51..37.
constexpr TpPeGeoBoxBucket kLowAltitudeBuckets[89] = {
    Bucket(0, 0), Bucket(1, 1), Bucket(1, 1),                                           // -51..-49
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -48..-43
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -42..-37
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -36..-31
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -30..-25
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -24..-19
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -18..-13
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -12..-7
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -6..-1
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // 0..5
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // 6..11
    Bucket(2, 2), Bucket(2, 2), Bucket(2, 2), Bucket(2, 2), Bucket(0, 0), Bucket(0, 0), // 12..17
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // 18..23
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(3, 3), Bucket(3, 3), // 24..29
    Bucket(3, 4), Bucket(4, 6), Bucket(4, 7), Bucket(6, 7), Bucket(7, 7), Bucket(8, 8), // 30..35
    Bucket(8, 8), Bucket(8, 8),                                                         // 36..37
};

constexpr TpPeGeoBoxTable kCityBoxTable{364, kCityBoxes, 102, kCityBuckets, -39, 62};
constexpr TpPeGeoBoxTable kLowAltitudeAreaTable{
    8, kLowAltitudeAreas, 89, kLowAltitudeBuckets, -51, 37};

} // namespace

const TpPeGeoBoxTable& TpPeCityBoxTable() { return kCityBoxTable; }
const TpPeGeoBoxTable& TpPeLowAltitudeAreaTable() { return kLowAltitudeAreaTable; }
