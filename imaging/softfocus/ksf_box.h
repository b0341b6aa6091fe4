// The box pass behind every blur of the soft focus engine: rows are read once each, summed into
// running column sums and written as box means (reciprocals scaled by 2^23, windows clipped at
// the edges). Rows are cached as they are read, so a pass may write over its own source.
#pragma once

#include <functional>

#include "quavix_types.h"

namespace ksfbox {

// read(k, row): fill row k (n x ch bytes); write(k, means): row k's means, once per row in
// order, after every source row up to k + down has been read.
using RowReader = std::function<void(MLong, MByte*)>;
using RowWriter = std::function<void(MLong, const MByte*)>;

[[nodiscard]] MRESULT Pass(MHandle arena, MLong rows, MLong n, MLong ch, MLong left, MLong right,
    MLong up, MLong down, const RowReader& read, const RowWriter& write);

// One plane blurred along motion direction 1..8 with a window of `length` samples: rows go to
// sink(row, effect, row as it was) in travel order (n samples of ch bytes each), each after the
// rows its rays reach have been read, so the sink may write over the source.
using MotionSink = std::function<void(MLong, const MByte*, const MByte*)>;
[[nodiscard]] MRESULT MotionPass(MHandle arena, const MByte* src, MLong srcLineBytes, MLong n,
    MLong rows, MLong ch, MLong direction, MLong length, const MotionSink& sink);

} // namespace ksfbox
