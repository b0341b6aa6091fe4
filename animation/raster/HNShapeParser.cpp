// Shape records to edges and fill styles.
#include "HNShapeParser.h"

#include <cstring>

void HNShapeParser_initialize(HNShapeParser* parser, const uint8_t* data, uint32_t length,
    const YLMatrix* matrix, const HNShapeTarget* target)
{
    std::memset(static_cast<void*>(parser), 0, sizeof(*parser));
    parser->reader.init(data, length);
    parser->reader.tagEnd = data + length;
    parser->matrix = *matrix;
    parser->target = *target;
    HNEdgeMaker_initialize(&parser->maker, target->heap, nullptr, kHNFillRuleTwoSided);
    HNCxform_initialize(&parser->cxform);
    parser->fills = parser->fillStore;
    parser->lines = parser->lineStore;
    parser->fillCapacity = kHNShapeInlineStyles;
    parser->lineCapacity = kHNShapeInlineStyles;
    parser->last = HNPoint{matrix->tx, matrix->ty};
}

int32_t HNShapeParser_makeEdges(HNShapeParser*, bool, bool, const HNShapeScale9*) { return 0; }

int32_t HNShapeParser_makeMorphEdges(HNShapeParser*, bool) { return 0; }

void HNShapeParser_finalize(HNShapeParser* parser)
{
    if (parser->fills != parser->fillStore)
        YLMemoryManager::free(parser->fills);
    if (parser->lines != parser->lineStore)
        YLMemoryManager::free(parser->lines);
    parser->fills = parser->fillStore;
    parser->lines = parser->lineStore;
}
