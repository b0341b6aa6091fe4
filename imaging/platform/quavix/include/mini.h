// Configuration files of the platform base: categories ([name]) holding name=value entries.
// A file is opened into an in-memory document of category and entry nodes that remembers
// where each line lies in the file, so that closing it rewrites only what changed.
#pragma once

#include "mstream.h"
#include "quavix_types.h"

// Kinds of value a query carries.
#define MINI_VALUE_INT 1    // value points at a 32-bit integer (first valueSize bytes used)
#define MINI_VALUE_STRING 2 // value points at a narrow string buffer of valueSize bytes

// The caller's query. On the phone these are five 32-bit words; here the two names and the
// value stay pointers of the host's width, in the same order.
typedef struct _tag_MIniQuery {
    MChar* category; // 0 means "default" for reading and writing
    MChar* name;
    MPVoid value;
    MLong valueType; // MINI_VALUE_INT or MINI_VALUE_STRING
    MLong valueSize;
} MIniQuery;

// Line kinds reported by the line classifier.
#define MINI_LINE_CATEGORY 10
#define MINI_LINE_ENTRY 11
#define MINI_LINE_COMMENT 20
#define MINI_LINE_EMPTY 30
#define MINI_LINE_INVALID 40
#define MINI_LINE_INCOMPLETE 50

// Node states; the last two count as absent for reading and enumeration.
#define MINI_STATE_READ 0
#define MINI_STATE_CHANGED 1
#define MINI_STATE_ADDED 2
#define MINI_STATE_REMOVED 3
#define MINI_STATE_ADDED_REMOVED 4

// Internal codes of reading and rewriting (0 = success).
#define MINI_ERR_SHORT_WRITE 110
#define MINI_ERR_SHORT_READ 111
#define MINI_ERR_TMP_CREATE 112
#define MINI_ERR_TMP_COPY 113
#define MINI_ERR_LINE_TOO_LONG 200

#define MINI_WINDOW_SIZE 2048
#define MINI_CATE_BLOCK 8
#define MINI_NAME_BLOCK 128

typedef struct _tag_MIniNameNode {
    MChar* name;  // one heap allocation: name, 0, value, 0 (0 for an entry without text)
    MChar* value; // inside the same allocation as name
    MLong lineStart;
    MLong lineEnd;
    MLong state;
    struct _tag_MIniNameNode* next;
} MIniNameNode;

typedef struct _tag_MIniCateNode {
    MChar* name;     // heap string
    MLong lineStart; // header line's first byte; 0 and 0 for a category added in memory
    MLong lineEnd;   // byte after the header line's end
    MLong state;
    MIniNameNode* firstEntry;
    struct _tag_MIniCateNode* next;
} MIniCateNode;

// Pool blocks of nodes; the first of each kind lives inside the document.
typedef struct _tag_MIniCateBlock {
    MIniCateNode nodes[MINI_CATE_BLOCK];
    MLong used;
    struct _tag_MIniCateBlock* next;
} MIniCateBlock;

typedef struct _tag_MIniNameBlock {
    MIniNameNode nodes[MINI_NAME_BLOCK];
    MLong used;
    struct _tag_MIniNameBlock* next;
} MIniNameBlock;

typedef struct _tag_MIniDoc {
    HMSTREAM stream; // the edited file, "rb" (or "wb" when it did not exist)
    MChar window[MINI_WINDOW_SIZE];
    MChar* tmpPath; // file path followed by "_tmp"
    MIniCateNode* firstCate;
    MIniCateNode* cursor; // enumeration
    MIniCateBlock cateBlock;
    MIniNameBlock nameBlock;
    MIniCateBlock* lastCateBlock;
    MIniNameBlock* lastNameBlock;
    MBool changed;
} MIniDoc;

// Exported interface.
QUAVIX_API MIniDoc* MIniStartS(const MChar* path);
QUAVIX_STATUS_API MBool MIniReadS(MIniDoc* doc, MIniQuery* query);
QUAVIX_STATUS_API MBool MIniWriteS(MIniDoc* doc, MIniQuery* query);
QUAVIX_STATUS_API MBool MIniRemoveS(MIniDoc* doc, MIniQuery* query);
QUAVIX_STATUS_API MBool MIniFindFirstCategoryS(MIniDoc* doc, MChar* buffer, MLong* size);
QUAVIX_STATUS_API MBool MIniFindNextCategoryS(MIniDoc* doc, MChar* buffer, MLong* size);
QUAVIX_API void MIniEndS(MIniDoc* doc);

// Internal functions, shared with the rewriting and single-entry module.
MLong MGetLineType(const MChar* text, MLong available, MLong* lineLength, MLong* nameFirst,
    MLong* nameLast, MLong* valueFirst, MLong* valueLast);
MLong MGetNewData(HMSTREAM stream, MChar* window, MLong lineLength, MLong offset, MLong fileSize,
    MLong* position, MLong* available);
[[nodiscard]] MBool MInitCateList(MIniDoc* doc);
MIniCateNode* MAddCateListSingle(MIniDoc* doc, MIniCateNode* after);
MIniNameNode* MAddNameListSingle(MIniDoc* doc, MIniCateNode* cate, MIniNameNode* after);
[[nodiscard]] MBool MModifyNameList(MIniNameNode* node, MIniQuery* work, MIniDoc* doc);
// Copies src without leading and trailing blanks and tabs into dst; returns its length.
MLong MParseString(MChar* dst, const MChar* src);
// Fills work with trimmed copies of the category (defaultCategory when it is 0) and the
// name, in one heap allocation freed with MMemFree(0, work->category). 0 on failure.
[[nodiscard]] MBool MParseIniPara(
    const MIniQuery* query, MIniQuery* work, const MChar* defaultCategory);

// One line of a file, as the window reader hands it out.
typedef struct _tag_MIniLine {
    MLong type;
    const MChar* text; // line start inside the window
    MLong length;      // with its line end (cut at the end of the file)
    MLong offset;      // file offset of its first byte
    MLong nameFirst, nameLast, valueFirst, valueLast;
} MIniLine;

// Walks a file line by line through a 2048-byte window.
typedef struct _tag_MIniLineReader {
    HMSTREAM stream;
    MChar* window;
    MLong size;
    MLong offset;
    MLong position;
    MLong available;
    MLong pending; // length of the line handed out last, consumed by the next call
} MIniLineReader;

// Starts at the stream's beginning; 0, or MINI_ERR_SHORT_READ when nothing could be read.
MLong MIniLineReaderStart(MIniLineReader* reader, HMSTREAM stream, MChar* window);
// 1 with the next line in *line, 0 at the end of the file, MINI_ERR_LINE_TOO_LONG on error.
MLong MIniLineReaderNext(MIniLineReader* reader, MIniLine* line);
