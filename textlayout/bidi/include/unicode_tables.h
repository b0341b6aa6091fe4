// Character tables generated at build time from the Unicode Character Database (see
// tools/gen_unicode_tables.py): bidi classes, mirroring and bracket pairs, scripts.
#ifndef GLYPHKIT_UNICODE_TABLES_H
#define GLYPHKIT_UNICODE_TABLES_H

#include <stddef.h>
#include <stdint.h>

namespace glyphkit_tables {

// Class indexes of the bidi tables, in the generator's order.
enum BidiClass : uint8_t {
    kL,
    kR,
    kAL,
    kEN,
    kES,
    kET,
    kAN,
    kCS,
    kNSM,
    kBN,
    kB,
    kS,
    kWS,
    kON,
    kLRE,
    kLRO,
    kRLE,
    kRLO,
    kPDF,
    kLRI,
    kRLI,
    kFSI,
    kPDI,
    kClassCount
};

struct BidiRange {
    uint32_t first, last;
    uint8_t bidi_class;
};
struct MirrorPair {
    uint16_t character, mirror;
};
struct BracketPair {
    uint16_t character, pair;
    uint8_t opening;
};

extern const uint8_t kBidiBlockIndex[256];
extern const uint8_t kBidiBlocks[][256];
extern const BidiRange kBidiSupplementary[];
extern const size_t kBidiSupplementaryCount;
extern const MirrorPair kMirrorPairs[];
extern const size_t kMirrorPairCount;
extern const BracketPair kBracketPairs[];
extern const size_t kBracketPairCount;
extern const uint8_t kScriptBlockIndex[512];
extern const uint8_t kScriptBlocks[][128];

} // namespace glyphkit_tables

#endif
