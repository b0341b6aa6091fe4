// Configuration file documents: the line classifier, the window reader that walks a file
// without holding it whole, the category and entry lists built from it, and the queries
// that read, set, remove and enumerate in memory. Saving lives in mini_save.cpp.
#include "mini.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "mini_save.h"
#include "mmem.h"
#include "mstring.h"

namespace {

// Stands in when a read or write query gives no category. MIniRemoveS passes no default, so a
// removal has to name its category.
const MChar kDefaultCategory[] = "default";
// sizeof counts the terminator, 5 in all, so MIniStartS allocates and copies the ending and its
// zero in one step.
const MChar kTmpSuffix[] = "_tmp";

// CR counts as blank, so a stray CR left in front of the line end is trimmed from names and values
// like a space.
bool IsBlank(MChar c) { return c == ' ' || c == '\t' || c == '\r'; }

// Stores *size bytes of the 32-bit value v in memory order into dst (at most 4).
void StoreInteger(MPVoid dst, MLong size, MLong v)
{
    // On a little-endian machine a size of 2 keeps the low half, so 70000 is stored as 4464. Bytes
    // of dst past the fourth are left untouched.
    MLong n = size < 4 ? size : 4;
    if (n > 0)
        memcpy(dst, &v, static_cast<size_t>(n));
}

// Removed nodes stay in the lists until the document closes, because the save still needs their
// byte ranges to leave the old lines out. Lookups use this test to pass over them.
bool Absent(MLong state)
{
    return state == MINI_STATE_REMOVED || state == MINI_STATE_ADDED_REMOVED;
}

} // namespace

// Returns the length after trimming outer spaces and tabs; inner ones stay, so " a b " gives "a b"
// and 3. dst needs room for the result and its terminator and must not overlap src, since memcpy
// does the copy.
MLong MParseString(MChar* dst, const MChar* src)
{
    MLong first = 0;
    while (src[first] == ' ' || src[first] == '\t')
        ++first;
    MLong last = MSCsLen(src);
    // The test against first stops text made of blanks alone from being trimmed twice: for three
    // spaces both ends meet at 3 and the length is 0.
    while (last > first && (src[last - 1] == ' ' || src[last - 1] == '\t'))
        --last;
    MLong length = last - first;
    memcpy(dst, src + first, static_cast<size_t>(length));
    dst[length] = 0;
    return length;
}

// Makes a working copy of the query with trimmed category and name. Both strings share one block
// that starts at work->category, so the caller frees that pointer alone, and only after MTrue.
// work->value still points to the caller's own buffer.
MBool MParseIniPara(const MIniQuery* query, MIniQuery* work, const MChar* defaultCategory)
{
    if (query == nullptr || work == nullptr)
        return MFalse;
    const MChar* category = query->category != nullptr ? query->category : defaultCategory;
    if (category == nullptr)
        return MFalse;
    MLong categoryLength = MSCsLen(category);
    MLong nameLength = query->name != nullptr ? MSCsLen(query->name) : 0;
    // The 2 extra bytes are the two terminators. For category " net " and name "port" the block
    // has 5 + 4 + 2 = 11 bytes; the trimmed category takes 3, so the name starts at offset 4.
    MChar* block = static_cast<MChar*>(MMemAlloc(nullptr, categoryLength + nameLength + 2));
    if (block == nullptr)
        return MFalse;
    *work = *query;
    work->category = block;
    MLong trimmed = MParseString(block, category);
    if (query->name != nullptr) {
        work->name = block + trimmed + 1;
        MParseString(work->name, query->name);
    } else {
        work->name = nullptr;
    }
    return MTrue;
}

// Classifies the line at text and gives inclusive bounds of its name and value as indices into
// text. An empty part is 0 to -1, so last - first + 1 yields 0 without a special case. For " k = v
// ==" with CR LF the name is 1 to 1, the value 5 to 5 and the line length 11.
MLong MGetLineType(const MChar* text, MLong available, MLong* lineLength, MLong* nameFirst,
    MLong* nameLast, MLong* valueFirst, MLong* valueLast)
{
    *nameFirst = 0;
    *nameLast = -1;
    *valueFirst = 0;
    *valueLast = -1;
    // Only the first available - 1 bytes are examined, so that a CR can always be tested for
    // its LF.
    MLong examined = available - 1;
    MLong contentEnd = -1;
    for (MLong i = 0; i < examined; ++i) {
        // A bare LF ends a line as well as CR LF. contentEnd leaves the line end out, while the
        // line length includes it, so offsets advance by whole lines.
        if (text[i] == '\n') {
            contentEnd = i;
            *lineLength = i + 1;
            break;
        }
        if (text[i] == '\r' && text[i + 1] == '\n') {
            contentEnd = i;
            *lineLength = i + 2;
            break;
        }
    }
    // No line end was seen. MIniLineReaderNext takes this as a request for more data and then
    // classifies the same line again.
    if (contentEnd < 0) {
        *lineLength = available;
        return MINI_LINE_INCOMPLETE;
    }
    MLong first = 0;
    while (first < contentEnd && IsBlank(text[first]))
        ++first;
    if (first == contentEnd)
        return MINI_LINE_EMPTY;
    MChar lead = text[first];
    if (lead == '#' || lead == '*' || lead == ';')
        return MINI_LINE_COMMENT;
    if (lead == '=')
        return MINI_LINE_INVALID;
    if (lead == '[') {
        MLong close = -1;
        // The search runs from the right, so a name may contain brackets itself: "[a]b]" names the
        // category "a]b".
        for (MLong i = contentEnd - 1; i > first; --i) {
            if (text[i] == ']') {
                close = i;
                break;
            }
        }
        if (close < 0)
            return MINI_LINE_INVALID;
        // Blanks alone may follow the closing bracket; "[net] x" is invalid, not a category with a
        // remark.
        for (MLong i = close + 1; i < contentEnd; ++i)
            if (!IsBlank(text[i]))
                return MINI_LINE_INVALID;
        MLong a = first + 1;
        while (a < close && IsBlank(text[a]))
            ++a;
        MLong b = close - 1;
        while (b >= a && IsBlank(text[b]))
            --b;
        // "[ ]" is still a category, with the empty bounds set at the top, and so has a name of
        // length 0.
        if (b >= a) {
            *nameFirst = a;
            *nameLast = b;
        }
        return MINI_LINE_CATEGORY;
    }
    MLong equals = -1;
    // The first '=' divides the line, so "a=b=c" has the name "a" and the value "b=c".
    for (MLong i = first; i < contentEnd; ++i) {
        if (text[i] == '=') {
            equals = i;
            break;
        }
    }
    if (equals < 0)
        return MINI_LINE_INVALID;
    // text[first] is neither blank nor '=' here, so equals lies beyond first and the name has at
    // least one character.
    MLong b = equals - 1;
    while (b > first && IsBlank(text[b]))
        --b;
    *nameFirst = first;
    *nameLast = b;
    MLong v = equals + 1;
    while (v < contentEnd && IsBlank(text[v]))
        ++v;
    // Trailing '=' signs are dropped together with blanks: "k=v==" gives "v", and "k==" gives an
    // empty value.
    MLong w = contentEnd - 1;
    while (w >= v && (IsBlank(text[w]) || text[w] == '='))
        --w;
    if (w >= v) {
        *valueFirst = v;
        *valueLast = w;
    }
    return MINI_LINE_ENTRY;
}

// Called when the window holds no complete line from *position on. It either completes the file's
// last line or moves the unfinished piece to the front and reads behind it. On 0, *position and
// *available describe the enlarged piece; other results end the reading.
MLong MGetNewData(HMSTREAM stream, MChar* window, MLong lineLength, MLong offset, MLong fileSize,
    MLong* position, MLong* available)
{
    // A piece that already fills the window cannot grow by shifting or reading.
    if (lineLength >= MINI_WINDOW_SIZE)
        return MINI_ERR_LINE_TOO_LONG;
    if (offset + lineLength == fileSize) {
        // The file's last line without a line end the window can see: give it a CR LF.
        if (lineLength + 2 > MINI_WINDOW_SIZE)
            return MINI_ERR_LINE_TOO_LONG;
        // The piece moves only when the two bytes do not fit behind it. With *position 2040 and 7
        // bytes left, 2049 exceeds 2048, so it goes to the front first.
        if (*position + lineLength + 2 > MINI_WINDOW_SIZE) {
            memmove(window, window + *position, static_cast<size_t>(lineLength));
            *position = 0;
        }
        window[*position + lineLength] = '\r';
        window[*position + lineLength + 1] = '\n';
        *available = lineLength + 2;
        return 0;
    }
    // The piece reaches the window's end, so more of the file follows. With *position 2000 the 48
    // unread bytes move to the front and up to 2000 new ones are read. The ranges may overlap,
    // hence memmove.
    if (*position + lineLength == MINI_WINDOW_SIZE) {
        memmove(window, window + *position, static_cast<size_t>(lineLength));
        *position = 0;
        MLong got = MStreamRead(stream, window + lineLength, MINI_WINDOW_SIZE - lineLength);
        // After a failed read the next pass meets the same piece at position 0, matches neither
        // case above and gets the error below, so the reader's loop ends.
        if (got < 0)
            got = 0;
        *available = lineLength + got;
        return 0;
    }
    // Neither the file's end nor the window's: the file came short of its size.
    return MINI_ERR_LINE_TOO_LONG;
}

// Prepares the reader and fills the window for the first time. The window must have
// MINI_WINDOW_SIZE bytes and belongs to the reader until the last line is taken.
MLong MIniLineReaderStart(MIniLineReader* reader, HMSTREAM stream, MChar* window)
{
    reader->stream = stream;
    reader->window = window;
    reader->size = MStreamGetSize(stream);
    if (reader->size < 0)
        reader->size = 0;
    reader->offset = 0;
    reader->position = 0;
    reader->available = 0;
    reader->pending = 0;
    // An empty file is ready without a read. This also covers a file MIniStartS has just created,
    // whose stream was opened for writing.
    if (reader->size == 0)
        return 0;
    if (MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0) != 0)
        return MINI_ERR_SHORT_READ;
    MLong got = MStreamRead(stream, window, MINI_WINDOW_SIZE);
    if (got <= 0)
        return MINI_ERR_SHORT_READ;
    reader->available = got;
    return 0;
}

// Returns 1 with a line, 0 at the end of the file, or an error code. window[position] corresponds
// to the file byte at offset, and available counts the bytes from there on; the three move
// together. line->text points into the window and holds only until the next call.
MLong MIniLineReaderNext(MIniLineReader* reader, MIniLine* line)
{
    // The previous line is consumed here, not before returning it, because this call may shift or
    // refill the window under its text.
    if (reader->pending > 0) {
        reader->offset += reader->pending;
        reader->position += reader->pending;
        reader->available -= reader->pending;
        reader->pending = 0;
    }
    if (reader->offset >= reader->size)
        return 0;
    for (;;) {
        MLong length = 0;
        MLong type = MGetLineType(reader->window + reader->position, reader->available, &length,
            &line->nameFirst, &line->nameLast, &line->valueFirst, &line->valueLast);
        // A CR LF added by MGetNewData is not in the file. For a file holding just "k=1" the
        // classifier reports 5, and the cut to 3 keeps offsets true to the file.
        if (reader->offset + length > reader->size)
            length = reader->size - reader->offset;
        // This also handles a line that ended exactly at the window's end: available is 0, length
        // is 0, and MGetNewData reads a whole new window.
        if (type == MINI_LINE_INCOMPLETE) {
            MLong rc = MGetNewData(reader->stream, reader->window, length, reader->offset,
                reader->size, &reader->position, &reader->available);
            if (rc != 0)
                return rc;
            continue;
        }
        line->type = type;
        line->text = reader->window + reader->position;
        line->length = length;
        line->offset = reader->offset;
        reader->pending = length;
        return 1;
    }
}

// Takes the next free node and links it behind after, or at the head when after is null. Nodes
// never move and are not freed singly, so pointers to them, the cursor included, stay good until
// MFreeMemBlock. A new node is zeroed; a lineEnd of 0 means it has no place in the old file.
MIniCateNode* MAddCateListSingle(MIniDoc* doc, MIniCateNode* after)
{
    MIniCateBlock* block = doc->lastCateBlock;
    if (block->used == MINI_CATE_BLOCK) {
        MIniCateBlock* fresh
            = static_cast<MIniCateBlock*>(MMemAlloc(nullptr, sizeof(MIniCateBlock)));
        if (fresh == nullptr)
            return nullptr;
        memset(fresh, 0, sizeof *fresh);
        // The new block is chained only once it exists, so a failed allocation leaves the
        // document's lists as they were.
        block->next = fresh;
        doc->lastCateBlock = block = fresh;
    }
    MIniCateNode* node = &block->nodes[block->used++];
    memset(node, 0, sizeof *node);
    if (after == nullptr) {
        node->next = doc->firstCate;
        doc->firstCate = node;
    } else {
        node->next = after->next;
        after->next = node;
    }
    return node;
}

// Works like MAddCateListSingle, but one chain of blocks serves the entries of all categories.
// Order and membership come from the next links, not from a node's place in a block.
MIniNameNode* MAddNameListSingle(MIniDoc* doc, MIniCateNode* cate, MIniNameNode* after)
{
    MIniNameBlock* block = doc->lastNameBlock;
    if (block->used == MINI_NAME_BLOCK) {
        MIniNameBlock* fresh
            = static_cast<MIniNameBlock*>(MMemAlloc(nullptr, sizeof(MIniNameBlock)));
        if (fresh == nullptr)
            return nullptr;
        memset(fresh, 0, sizeof *fresh);
        block->next = fresh;
        doc->lastNameBlock = block = fresh;
    }
    MIniNameNode* node = &block->nodes[block->used++];
    memset(node, 0, sizeof *node);
    if (after == nullptr) {
        node->next = cate->firstEntry;
        cate->firstEntry = node;
    } else {
        node->next = after->next;
        after->next = node;
    }
    return node;
}

// Builds the lists in file order, and the save depends on that order when it walks the old file
// forwards. Empty, comment and invalid lines get no node; they survive because the save copies the
// bytes between nodes. On failure the partial lists stay in doc, and MIniStartS frees them.
MBool MInitCateList(MIniDoc* doc)
{
    MIniLineReader reader;
    if (MIniLineReaderStart(&reader, doc->stream, doc->window) != 0)
        return MFalse;
    MIniCateNode* lastCate = nullptr;
    MIniNameNode* lastName = nullptr;
    MIniLine line;
    for (;;) {
        MLong rc = MIniLineReaderNext(&reader, &line);
        if (rc == 0)
            return MTrue;
        if (rc != 1)
            return MFalse;
        if (line.type == MINI_LINE_CATEGORY) {
            MLong length = line.nameLast - line.nameFirst + 1;
            MChar* name = static_cast<MChar*>(MMemAlloc(nullptr, length + 1));
            if (name == nullptr)
                return MFalse;
            memcpy(name, line.text + line.nameFirst, static_cast<size_t>(length));
            name[length] = 0;
            // A repeated category gets a node of its own, so its entries keep their place in the
            // file.
            MIniCateNode* node = MAddCateListSingle(doc, lastCate);
            if (node == nullptr) {
                MMemFree(nullptr, name);
                return MFalse;
            }
            node->name = name;
            node->lineStart = line.offset;
            node->lineEnd = line.offset + line.length;
            node->state = MINI_STATE_READ;
            lastCate = node;
            // Without this reset the next entry would be linked behind the last entry of the
            // previous category.
            lastName = nullptr;
        } else if (line.type == MINI_LINE_ENTRY) {
            // An entry ahead of the first category has no list to join and makes the whole load
            // fail.
            if (lastCate == nullptr)
                return MFalse;
            MLong nameLength = line.nameLast - line.nameFirst + 1;
            MLong valueLength = line.valueLast - line.valueFirst + 1;
            // Name and value share one block, owned through node->name. "port=80" takes 4 + 2 + 2
            // = 8 bytes, with the value at offset 5.
            MChar* text = static_cast<MChar*>(MMemAlloc(nullptr, nameLength + valueLength + 2));
            if (text == nullptr)
                return MFalse;
            memcpy(text, line.text + line.nameFirst, static_cast<size_t>(nameLength));
            text[nameLength] = 0;
            memcpy(text + nameLength + 1, line.text + line.valueFirst,
                static_cast<size_t>(valueLength));
            text[nameLength + 1 + valueLength] = 0;
            MIniNameNode* node = MAddNameListSingle(doc, lastCate, lastName);
            if (node == nullptr) {
                MMemFree(nullptr, text);
                return MFalse;
            }
            node->name = text;
            node->value = text + nameLength + 1;
            node->lineStart = line.offset;
            node->lineEnd = line.offset + line.length;
            node->state = MINI_STATE_READ;
            lastName = node;
        }
    }
}

// Opens or creates the file and loads it. The result is owned by the caller and goes back through
// MIniEndS, which also does the saving.
MIniDoc* MIniStartS(const MChar* path)
{
    if (path == nullptr)
        return nullptr;
    MIniDoc* doc = static_cast<MIniDoc*>(MMemAlloc(nullptr, sizeof(MIniDoc)));
    if (doc == nullptr)
        return nullptr;
    memset(doc, 0, sizeof *doc);
    // The first block of each kind is part of the document itself. The add functions use these
    // pointers unchecked, so they must be set before loading.
    doc->lastCateBlock = &doc->cateBlock;
    doc->lastNameBlock = &doc->nameBlock;
    MLong pathLength = MSCsLen(path);
    doc->tmpPath = static_cast<MChar*>(
        MMemAlloc(nullptr, pathLength + static_cast<MLong>(sizeof kTmpSuffix)));
    if (doc->tmpPath == nullptr) {
        MMemFree(nullptr, doc);
        return nullptr;
    }
    memcpy(doc->tmpPath, path, static_cast<size_t>(pathLength));
    memcpy(doc->tmpPath + pathLength, kTmpSuffix, sizeof kTmpSuffix);
    // Existence is asked of the file system, not of a trial open for reading: a file that
    // exists but cannot be read must make the start fail, never be truncated by "wb".
    struct stat info;
    MWord mode = stat(path, &info) == 0 ? MSTREAM_MODE_READ : MSTREAM_MODE_WRITE;
    doc->stream = MStreamOpenFromFileS(path, mode);
    if (doc->stream == nullptr || !MInitCateList(doc)) {
        doc->changed = MFalse; // nothing is written back from a failed start
        // The order matters: this call closes the stream and frees the strings by walking nodes
        // that live in the blocks, so the blocks and the document go after it.
        MUninitCateList(doc);
        MFreeMemBlock(doc);
        MMemFree(nullptr, doc->tmpPath);
        MMemFree(nullptr, doc);
        return nullptr;
    }
    return doc;
}

// Looks the value up in the lists, ignoring case. A string is copied with its terminator, and
// valueSize then becomes its length without it; an integer is converted from its text.
MBool MIniReadS(MIniDoc* doc, MIniQuery* query)
{
    if (doc == nullptr || doc->stream == nullptr || query == nullptr)
        return MFalse;
    if (query->name == nullptr || query->value == nullptr || query->valueSize == 0
        || (query->valueType != MINI_VALUE_INT && query->valueType != MINI_VALUE_STRING))
        return MFalse;
    MIniQuery work;
    if (!MParseIniPara(query, &work, kDefaultCategory))
        return MFalse;
    MBool found = MFalse;
    // Ends the search at the first matching entry, even if its value does not fit. Until then
    // later categories of the same name are searched too.
    bool done = false;
    for (MIniCateNode* cate = doc->firstCate; cate != nullptr && !done; cate = cate->next) {
        if (Absent(cate->state) || MSCsICmp(cate->name, work.category) != 0)
            continue;
        for (MIniNameNode* entry = cate->firstEntry; entry != nullptr; entry = entry->next) {
            if (Absent(entry->state) || entry->name == nullptr
                || MSCsICmp(entry->name, work.name) != 0)
                continue;
            done = true;
            if (work.valueType == MINI_VALUE_STRING) {
                MLong length = MSCsLen(entry->value);
                // The terminator needs a byte as well: "abc" fits from a valueSize of 4. A smaller
                // buffer is left unwritten and valueSize keeps the caller's number.
                if (length < work.valueSize) {
                    memcpy(work.value, entry->value, static_cast<size_t>(length) + 1);
                    work.valueSize = length;
                    found = MTrue;
                }
            } else {
                StoreInteger(work.value, work.valueSize, MStoi(entry->value));
                found = MTrue;
            }
            break;
        }
    }
    query->valueSize = work.valueSize;
    MMemFree(nullptr, work.category);
    return found;
}

// Puts the query's value into the node and moves its state on. The value is ready in memory at
// once; the file changes when the document is closed.
MBool MModifyNameList(MIniNameNode* node, MIniQuery* work, MIniDoc* doc)
{
    const MChar* text;
    if (work->valueType == MINI_VALUE_INT) {
        MLong v = 0; // bytes the caller did not give stay 0
        MLong n = work->valueSize < 4 ? work->valueSize : 4;
        if (n > 0)
            memcpy(&v, work->value, static_cast<size_t>(n));
        // The reader no longer needs the window after loading, so it serves as scratch space until
        // the text is copied into the node.
        snprintf(doc->window, MINI_WINDOW_SIZE, "%ld", static_cast<long>(v));
        text = doc->window;
    } else {
        text = static_cast<const MChar*>(work->value);
    }
    MLong textLength = MSCsLen(text);
    // The 3 stands for '=', CR and LF. A line may have at most 2047 bytes, the same limit
    // MSaveModified applies, so an overlong line is refused now and not during the save.
    if (MSCsLen(work->name) + textLength + 3 > MINI_WINDOW_SIZE - 1)
        return MFalse;
    if (node->name == nullptr) {
        MLong nameLength = MSCsLen(work->name);
        MChar* block = static_cast<MChar*>(MMemAlloc(nullptr, nameLength + textLength + 2));
        if (block == nullptr)
            return MFalse;
        memcpy(block, work->name, static_cast<size_t>(nameLength) + 1);
        node->name = block;
        node->value = block + nameLength + 1;
    } else if (textLength > MSCsLen(node->value)) {
        MLong nameLength = MSCsLen(node->name);
        MChar* block = static_cast<MChar*>(MMemAlloc(nullptr, nameLength + textLength + 2));
        if (block == nullptr)
            return MFalse;
        memcpy(block, node->name, static_cast<size_t>(nameLength) + 1);
        MMemFree(nullptr, node->name);
        node->name = block;
        node->value = block + nameLength + 1;
    }
    memcpy(node->value, text, static_cast<size_t>(textLength) + 1);
    // The state keeps apart nodes that have a line in the old file and nodes that do not. READ and
    // REMOVED become CHANGED, so the old line is replaced; an added node stays added, as it has no
    // line to skip.
    if (node->state == MINI_STATE_READ || node->state == MINI_STATE_REMOVED)
        node->state = MINI_STATE_CHANGED;
    else if (node->state == MINI_STATE_ADDED_REMOVED)
        node->state = MINI_STATE_ADDED;
    return MTrue;
}

// Finds or creates the category and the entry, then lets MModifyNameList store the value. Only the
// first category of that name is used.
MBool MIniWriteS(MIniDoc* doc, MIniQuery* query)
{
    if (doc == nullptr || doc->stream == nullptr || query == nullptr)
        return MFalse;
    if (query->name == nullptr || query->value == nullptr || query->valueSize == 0
        || (query->valueType != MINI_VALUE_INT && query->valueType != MINI_VALUE_STRING))
        return MFalse;
    MIniQuery work;
    if (!MParseIniPara(query, &work, kDefaultCategory))
        return MFalse;
    MBool ok = MFalse;
    MIniCateNode* cate = doc->firstCate;
    MIniCateNode* lastCate = nullptr;
    // Removed categories match too, so writing to one revives its node and adds no second header.
    // If none matches, lastCate is the tail, and the new category goes to the end.
    for (; cate != nullptr; cate = cate->next) {
        if (MSCsICmp(cate->name, work.category) == 0)
            break;
        lastCate = cate;
    }
    if (cate == nullptr) {
        MLong length = MSCsLen(work.category);
        MChar* name = static_cast<MChar*>(MMemAlloc(nullptr, length + 1));
        if (name != nullptr) {
            cate = MAddCateListSingle(doc, lastCate);
            if (cate == nullptr) {
                MMemFree(nullptr, name);
            } else {
                memcpy(name, work.category, static_cast<size_t>(length) + 1);
                cate->name = name;
                cate->state = MINI_STATE_ADDED;
            }
        }
    }
    if (cate != nullptr) {
        if (cate->state == MINI_STATE_REMOVED)
            cate->state = MINI_STATE_READ;
        if (cate->state == MINI_STATE_ADDED_REMOVED)
            cate->state = MINI_STATE_ADDED;
        MIniNameNode* entry = cate->firstEntry;
        MIniNameNode* lastEntry = nullptr;
        for (; entry != nullptr; entry = entry->next) {
            if (entry->name != nullptr && MSCsICmp(entry->name, work.name) == 0)
                break;
            lastEntry = entry;
        }
        if (entry == nullptr) {
            entry = MAddNameListSingle(doc, cate, lastEntry);
            if (entry != nullptr) {
                entry->state = MINI_STATE_ADDED;
                // The new entry belongs right before the next category's header. If that header
                // covers bytes 40 to 45, a lineStart of 40 makes the save insert the line there.
                // With no next category both stay 0, which means after the end of the old file.
                if (cate->next != nullptr) {
                    entry->lineStart = cate->next->lineStart;
                    entry->lineEnd = cate->next->lineEnd;
                }
            }
        }
        // If this fails for a new entry, its node remains without a name; lookups and the save
        // test for that.
        if (entry != nullptr)
            ok = MModifyNameList(entry, &work, doc);
    }
    if (ok)
        doc->changed = MTrue;
    query->valueSize = work.valueSize;
    MMemFree(nullptr, work.category);
    return ok;
}

// Marks one entry, or with no name the category and all its entries. MTrue means that the category
// was found, whether or not an entry matched.
MBool MIniRemoveS(MIniDoc* doc, MIniQuery* query)
{
    if (doc == nullptr || doc->stream == nullptr || query == nullptr || query->category == nullptr)
        return MFalse;
    MIniQuery work;
    if (!MParseIniPara(query, &work, nullptr))
        return MFalse;
    MIniCateNode* cate = doc->firstCate;
    while (cate != nullptr && MSCsICmp(cate->name, work.category) != 0)
        cate = cate->next;
    MBool ok = MFalse;
    if (cate != nullptr) {
        // The loop does not stop at a match, so repeated entries of the same name are all marked.
        for (MIniNameNode* entry = cate->firstEntry; entry != nullptr; entry = entry->next) {
            if (work.name != nullptr
                && (entry->name == nullptr || MSCsICmp(entry->name, work.name) != 0))
                continue;
            // An entry that was never in the file gets a state of its own, so the save does not
            // skip old bytes for it.
            if (entry->state == MINI_STATE_ADDED)
                entry->state = MINI_STATE_ADDED_REMOVED;
            else if (entry->state == MINI_STATE_READ || entry->state == MINI_STATE_CHANGED)
                entry->state = MINI_STATE_REMOVED;
        }
        if (work.name == nullptr) {
            if (cate->state == MINI_STATE_ADDED)
                cate->state = MINI_STATE_ADDED_REMOVED;
            else if (cate->state == MINI_STATE_READ)
                cate->state = MINI_STATE_REMOVED;
        }
        doc->changed = MTrue;
        ok = MTrue;
    }
    query->valueSize = work.valueSize;
    MMemFree(nullptr, work.category);
    return ok;
}

// Copies the name at the cursor and moves on. The cursor starts null, so without
// MIniFindFirstCategoryS there is nothing to return.
MBool MIniFindNextCategoryS(MIniDoc* doc, MChar* buffer, MLong* size)
{
    if (doc == nullptr || buffer == nullptr || size == nullptr)
        return MFalse;
    while (doc->cursor != nullptr && Absent(doc->cursor->state))
        doc->cursor = doc->cursor->next;
    if (doc->cursor == nullptr) {
        if (*size > 0)
            buffer[0] = 0;
        return MFalse;
    }
    MLong need = MSCsLen(doc->cursor->name) + 1;
    // The cursor stays where it is, so the caller can repeat the call with a buffer of the
    // reported size. At the end of the list *size is left unchanged, which tells the two MFalse
    // results apart.
    if (*size < need) {
        *size = need;
        return MFalse;
    }
    memcpy(buffer, doc->cursor->name, static_cast<size_t>(need));
    *size = need;
    doc->cursor = doc->cursor->next;
    return MTrue;
}

MBool MIniFindFirstCategoryS(MIniDoc* doc, MChar* buffer, MLong* size)
{
    if (doc == nullptr || buffer == nullptr || size == nullptr)
        return MFalse;
    doc->cursor = doc->firstCate;
    return MIniFindNextCategoryS(doc, buffer, size);
}

void MIniEndS(MIniDoc* doc)
{
    if (doc == nullptr)
        return;
    // Saves if something changed, and needs the nodes, the window and tmpPath for it, so they are
    // released afterwards.
    MUninitCateList(doc);
    MFreeMemBlock(doc);
    MMemFree(nullptr, doc->tmpPath);
    MMemFree(nullptr, doc);
}
