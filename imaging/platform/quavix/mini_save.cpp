// Rewriting configuration files. Everything the program did not change is copied byte for
// byte from the old file through one 2048-byte window; changed and added lines are written
// as name=value CR LF; the edited file is touched only by the final copy of the temporary.
#include "mini_save.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "mmem.h"
#include "mstring.h"

namespace {

const MChar kDefaultCategory[] = "default";
const MChar kTmpSuffix[] = "_tmp";

// Remembers the last two bytes that went through a copy.
struct TailBytes {
    MChar last[2] = {0, 0};
    MLong total = 0;
    // A chunk of one byte shifts the older byte along, so a CR and LF split between two chunks are
    // still recognised as a pair.
    void Feed(const MChar* bytes, MLong n)
    {
        if (n >= 2) {
            last[0] = bytes[n - 2];
            last[1] = bytes[n - 1];
        } else if (n == 1) {
            last[0] = last[1];
            last[1] = bytes[0];
        }
        total += n;
    }
    bool EndsWithCrLf() const { return total >= 2 && last[0] == '\r' && last[1] == '\n'; }
};

MLong WriteCrLf(HMSTREAM dst)
{
    MChar crlf[2] = {'\r', '\n'};
    return MStreamWrite(dst, crlf, 2) == 2 ? 0 : MINI_ERR_SHORT_WRITE;
}

// Moves past old bytes that must not reach the new file. The length counts from the current read
// position, so callers keep exact track of that position.
bool SkipForward(HMSTREAM stream, MLong length)
{
    return MStreamSeek(stream, MSTREAM_SEEK_CUR, length) == 0;
}

// Closes a stream written to; a failed close lost buffered bytes.
MLong CloseWritten(HMSTREAM stream) { return MStreamClose(stream) ? 0 : MINI_ERR_SHORT_WRITE; }

bool PathExists(const MChar* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

MChar* MakeTmpPath(const MChar* path)
{
    MLong length = MSCsLen(path);
    MChar* tmp
        = static_cast<MChar*>(MMemAlloc(nullptr, length + static_cast<MLong>(sizeof kTmpSuffix)));
    if (tmp == nullptr)
        return nullptr;
    memcpy(tmp, path, static_cast<size_t>(length));
    memcpy(tmp + length, kTmpSuffix, sizeof kTmpSuffix);
    return tmp;
}

bool ValidValueQuery(const MIniQuery* query)
{
    return query != nullptr && query->name != nullptr && query->value != nullptr
        && query->valueSize != 0
        && (query->valueType == MINI_VALUE_INT || query->valueType == MINI_VALUE_STRING);
}

// The text in the window has no terminator, so the lengths are compared first and the comparison
// is then limited to that many characters. Case is ignored, as in the lookups in memory. Bounds of
// 0 to -1 match an empty name.
bool SameText(const MChar* text, MLong first, MLong last, const MChar* name)
{
    MLong length = last - first + 1;
    if (MSCsLen(name) != length)
        return false;
    return MSCsNICmp(text + first, name, length) == 0;
}

MLong IntegerOf(const MIniQuery* query)
{
    MLong v = 0; // bytes the caller did not give stay 0
    MLong n = query->valueSize < 4 ? query->valueSize : 4;
    if (n > 0)
        memcpy(&v, query->value, static_cast<size_t>(n));
    return v;
}

} // namespace

// Copies from src's current position to its end, which may be the whole file or what remains after
// earlier steps. If nothing is left, nothing is written.
MLong MWriteAllSorFileData(MChar* window, HMSTREAM src, HMSTREAM dst)
{
    TailBytes tail;
    for (;;) {
        MLong got = MStreamRead(src, window, MINI_WINDOW_SIZE);
        if (got <= 0)
            break;
        if (MStreamWrite(dst, window, got) != got)
            return MINI_ERR_SHORT_WRITE;
        tail.Feed(window, got);
        // A read shorter than the window is taken as the end, which saves one more read.
        if (got < MINI_WINDOW_SIZE)
            break;
    }
    // The next category or entry has to begin on a line of its own, so a copied tail without CR LF
    // gets one.
    if (tail.total > 0 && !tail.EndsWithCrLf())
        return WriteCrLf(dst);
    return 0;
}

// Copies count bytes from src, then writes the line name=value if name is given. A null name
// copies only, which is how removed lines are left out. With a count of 0 or less src is not
// touched, so it may then be null.
MLong MSaveModified(
    MChar* window, const MChar* name, const MChar* value, HMSTREAM src, HMSTREAM dst, MLong count)
{
    TailBytes tail;
    for (MLong left = count; left > 0;) {
        MLong chunk = left < MINI_WINDOW_SIZE ? left : MINI_WINDOW_SIZE;
        if (MStreamRead(src, window, chunk) != chunk)
            return MINI_ERR_SHORT_READ;
        if (MStreamWrite(dst, window, chunk) != chunk)
            return MINI_ERR_SHORT_WRITE;
        tail.Feed(window, chunk);
        left -= chunk;
    }
    if (count > 0 && !tail.EndsWithCrLf()) {
        MLong rc = WriteCrLf(dst);
        if (rc != 0)
            return rc;
    }
    if (name != nullptr) {
        if (value == nullptr)
            value = "";
        // The 3 stands for '=', CR and LF: "port" and "80" make 9 bytes. The length must stay
        // below the window size, since snprintf also stores a terminator there.
        MLong length = MSCsLen(name) + MSCsLen(value) + 3;
        if (length >= MINI_WINDOW_SIZE)
            return MINI_ERR_LINE_TOO_LONG;
        snprintf(window, MINI_WINDOW_SIZE, "%s=%s\r\n", name, value);
        if (MStreamWrite(dst, window, length) != length)
            return MINI_ERR_SHORT_READ;
    }
    return 0;
}

MLong MSaveNewCategory(MChar* window, const MChar* name, HMSTREAM dst)
{
    // The 4 stands for the two brackets, CR and LF, so "net" gives 7 bytes.
    MLong length = MSCsLen(name) + 4;
    if (length + 1 > MINI_WINDOW_SIZE - 1)
        return MINI_ERR_LINE_TOO_LONG;
    snprintf(window, MINI_WINDOW_SIZE, "[%s]\r\n", name);
    return MStreamWrite(dst, window, length) == length ? 0 : MINI_ERR_SHORT_WRITE;
}

// Frees the added blocks; the first of each kind is part of the document and stays. The nodes'
// strings are not freed here, so MUninitCateList has to run before.
void MFreeMemBlock(MIniDoc* doc)
{
    MIniCateBlock* cate = doc->cateBlock.next;
    while (cate != nullptr) {
        MIniCateBlock* next = cate->next;
        MMemFree(nullptr, cate);
        cate = next;
    }
    doc->cateBlock.next = nullptr;
    MIniNameBlock* name = doc->nameBlock.next;
    while (name != nullptr) {
        MIniNameBlock* next = name->next;
        MMemFree(nullptr, name);
        name = next;
    }
    doc->nameBlock.next = nullptr;
    doc->lastCateBlock = &doc->cateBlock;
    doc->lastNameBlock = &doc->nameBlock;
}

// Writes the changes if there are any, frees the strings of all nodes and closes the stream. The
// lists are walked once beside the old file, which is read strictly forwards: unchanged bytes are
// copied, replaced or removed lines are skipped. Freeing goes on after an error; only the writing
// stops.
MLong MUninitCateList(MIniDoc* doc)
{
    HMSTREAM old = doc->stream;
    HMSTREAM tmp = nullptr;
    bool save = old != nullptr && doc->changed;
    MLong err = 0;
    if (save) {
        // Loading left the stream behind the last bytes it read, and the save copies from the
        // start.
        if (MStreamSeek(old, MSTREAM_SEEK_BEGIN, 0) != 0)
            err = MINI_ERR_SHORT_READ;
        tmp = MStreamOpenFromFileS(doc->tmpPath, MSTREAM_MODE_WRITE);
        if (tmp == nullptr && err == 0)
            err = MINI_ERR_TMP_CREATE;
    }
    // Writing steps run only while no error happened: the first error decides, and the
    // edited file is then left as it was.
    MLong copied = 0;
    bool restCopied = false;
    auto keep = [&err](MLong rc) {
        if (err == 0)
            err = rc;
    };
    for (MIniCateNode* cate = doc->firstCate; cate != nullptr; cate = cate->next) {
        // A new category has no place in the old file, so the remaining old text goes out first,
        // once, and then the header.
        if (save && err == 0 && cate->lineEnd == 0 && cate->state == MINI_STATE_ADDED) {
            if (!restCopied) {
                keep(MWriteAllSorFileData(doc->window, old, tmp));
                restCopied = true;
            }
            if (err == 0)
                keep(MSaveNewCategory(doc->window, cate->name, tmp));
        }
        // Copies up to the header and steps over it. Its entries carry their own states and follow
        // below; comment lines between them are copied like other unchanged text.
        if (save && err == 0 && cate->state == MINI_STATE_REMOVED) {
            keep(MSaveModified(doc->window, nullptr, nullptr, old, tmp, cate->lineStart - copied));
            if (err == 0 && !SkipForward(old, cate->lineEnd - cate->lineStart))
                keep(MINI_ERR_SHORT_READ);
            copied = cate->lineEnd;
        }
        for (MIniNameNode* entry = cate->firstEntry; entry != nullptr; entry = entry->next) {
            if (save && err == 0 && entry->state != MINI_STATE_READ) {
                // An entry with no position belongs behind the old text. After that copy lineStart
                // is 0, so the count passed below is not positive and only the new line is
                // written.
                if (!restCopied && entry->lineEnd == 0) {
                    keep(MWriteAllSorFileData(doc->window, old, tmp));
                    restCopied = true;
                }
                bool writeLine = entry->state != MINI_STATE_REMOVED
                    && entry->state != MINI_STATE_ADDED_REMOVED && entry->name != nullptr;
                // For a changed entry at bytes 20 to 29 with copied at 0, this copies 20 bytes and
                // writes the new line; the skip below passes 9 bytes and copied becomes 29.
                if (err == 0)
                    keep(MSaveModified(doc->window, writeLine ? entry->name : nullptr, entry->value,
                        old, tmp, entry->lineStart - copied));
                copied = entry->lineStart;
            }
            // Added entries are left out here although lineEnd may be set: their range is the next
            // category's header, which must be kept.
            if (save && err == 0 && entry->lineEnd != 0
                && (entry->state == MINI_STATE_CHANGED || entry->state == MINI_STATE_REMOVED)) {
                if (!SkipForward(old, entry->lineEnd - entry->lineStart))
                    keep(MINI_ERR_SHORT_READ);
                copied = entry->lineEnd;
            }
            MMemFree(nullptr, entry->name);
            entry->name = entry->value = nullptr;
        }
        MMemFree(nullptr, cate->name);
        cate->name = nullptr;
    }
    doc->firstCate = nullptr;
    doc->cursor = nullptr;
    // Takes over the text behind the last change, unless an appended node has already caused that
    // copy.
    if (save && err == 0 && !restCopied)
        keep(MWriteAllSorFileData(doc->window, old, tmp));
    if (old != nullptr)
        (void)MStreamClose(old); // read only
    doc->stream = nullptr;
    if (tmp != nullptr) {
        // The temporary is closed before it is copied, so that its buffered bytes are in the file,
        // and a failed close counts as a write error. The old stream is closed by then as well.
        keep(CloseWritten(tmp));
        if (err == 0) {
            // The edited file's path is the temporary path without its "_tmp" ending.
            MLong length = MSCsLen(doc->tmpPath) - static_cast<MLong>(sizeof kTmpSuffix - 1);
            MChar* path = static_cast<MChar*>(MMemAlloc(nullptr, length + 1));
            if (path == nullptr) {
                keep(MINI_ERR_TMP_COPY);
            } else {
                memcpy(path, doc->tmpPath, static_cast<size_t>(length));
                path[length] = 0;
                if (!MStreamFileCopyS(path, doc->tmpPath, MFalse))
                    keep(MINI_ERR_TMP_COPY);
                MMemFree(nullptr, path);
            }
        }
        (void)MStreamFileDeleteS(doc->tmpPath); // the result is settled above
    }
    return err;
}

// Reads one value straight from the file without building lists. Entries ahead of the first
// category are passed over here, while MInitCateList fails on them. A reader error ends the search
// with MFalse.
MBool MIniReadSingleS(const MChar* path, MIniQuery* query)
{
    if (path == nullptr || !ValidValueQuery(query))
        return MFalse;
    HMSTREAM stream = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
    if (stream == nullptr)
        return MFalse;
    MIniQuery work;
    MChar* window = static_cast<MChar*>(MMemAlloc(nullptr, MINI_WINDOW_SIZE));
    // The order lets the error path free just the window: if it is null the query is not parsed,
    // and a failed parse leaves no block behind.
    if (window == nullptr || !MParseIniPara(query, &work, kDefaultCategory)) {
        MMemFree(nullptr, window);
        (void)MStreamClose(stream); // read only
        return MFalse;
    }
    MBool found = MFalse;
    MIniLineReader reader;
    if (MIniLineReaderStart(&reader, stream, window) == 0) {
        bool inside = false;
        MIniLine line;
        while (MIniLineReaderNext(&reader, &line) == 1) {
            if (line.type == MINI_LINE_CATEGORY) {
                // Set anew at each category line, so repeated categories of the same name are all
                // searched.
                inside = SameText(line.text, line.nameFirst, line.nameLast, work.category);
            } else if (line.type == MINI_LINE_ENTRY && inside
                && SameText(line.text, line.nameFirst, line.nameLast, work.name)) {
                MLong length = line.valueLast - line.valueFirst + 1;
                if (work.valueType == MINI_VALUE_STRING) {
                    if (work.valueSize > length) {
                        MChar* out = static_cast<MChar*>(work.value);
                        memcpy(out, line.text + line.valueFirst, static_cast<size_t>(length));
                        out[length] = 0;
                        found = MTrue;
                    }
                    // Set even when the buffer was too small, so the caller learns the length; the
                    // buffer needs one byte more.
                    query->valueSize = length;
                } else {
                    // The value is followed by blanks, '=' or the line end inside the window, all of
                    // which stop the conversion.
                    MLong v = length > 0 ? MStoi(line.text + line.valueFirst) : 0;
                    MLong bytes = work.valueSize < 4 ? work.valueSize : 4;
                    if (bytes > 0)
                        memcpy(work.value, &v, static_cast<size_t>(bytes));
                    found = MTrue;
                }
                break;
            }
        }
    }
    MMemFree(nullptr, work.category);
    MMemFree(nullptr, window);
    (void)MStreamClose(stream); // read only
    return found;
}

// Sets one value by a single pass from the old file to a temporary that is then copied over the
// path. First a scan finds the position, then the text before it, the new line and the text after
// it are written. Failures set ok to false, and the later steps are skipped while the cleanup
// still runs.
MBool MIniWriteSingleS(const MChar* path, MIniQuery* query)
{
    if (path == nullptr || !ValidValueQuery(query))
        return MFalse;
    MIniQuery work;
    if (!MParseIniPara(query, &work, kDefaultCategory))
        return MFalse;
    MChar* window = static_cast<MChar*>(MMemAlloc(nullptr, MINI_WINDOW_SIZE));
    MChar* tmpPath = MakeTmpPath(path);
    HMSTREAM tmp = nullptr;
    HMSTREAM old = nullptr;
    MChar* text = nullptr;
    bool ok = window != nullptr && tmpPath != nullptr;
    if (ok) {
        tmp = MStreamOpenFromFileS(tmpPath, MSTREAM_MODE_WRITE);
        ok = tmp != nullptr;
    }
    if (ok)
        old = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
    // Scan the old file for the entry, or for the end of its category.
    bool categoryFound = false;
    bool entryFound = false;
    MLong pos = 0;
    MLong entryLength = 0;
    if (ok && old != nullptr) {
        MIniLineReader reader;
        ok = MIniLineReaderStart(&reader, old, window) == 0;
        // The file's end is the position when the entry is not found and its category is the last
        // one.
        pos = reader.size;
        bool inside = false;
        MIniLine line;
        MLong rc = ok ? 1 : 0;
        while (ok && (rc = MIniLineReaderNext(&reader, &line)) == 1) {
            if (line.type == MINI_LINE_CATEGORY) {
                // The header after the wanted category marks that category's end, so a new entry
                // is put in front of it.
                if (inside) {
                    pos = line.offset;
                    break;
                }
                inside = SameText(line.text, line.nameFirst, line.nameLast, work.category);
                if (inside)
                    categoryFound = true;
            } else if (line.type == MINI_LINE_ENTRY && inside
                && SameText(line.text, line.nameFirst, line.nameLast, work.name)) {
                entryFound = true;
                pos = line.offset;
                entryLength = line.length;
                break;
            }
        }
        // A reader error must not pass for an entry that was not found. Leaving the loop by break
        // keeps rc at 1.
        if (rc != 0 && rc != 1)
            ok = false;
    }
    if (ok) {
        if (old == nullptr)
            ok = !PathExists(path); // a file that exists but cannot be read is not replaced
        else
            ok = MStreamSeek(old, MSTREAM_SEEK_BEGIN, 0) == 0;
    }
    // Without the category the whole old file goes out first and the header follows. With pos at 0
    // the MSaveModified call below then adds only the entry.
    if (ok && !categoryFound) {
        if (old != nullptr)
            ok = MWriteAllSorFileData(window, old, tmp) == 0;
        pos = 0;
        if (ok)
            ok = MSaveNewCategory(window, work.category, tmp) == 0;
    }
    if (ok) {
        if (work.valueType == MINI_VALUE_INT) {
            // The text gets a buffer of its own because MSaveModified overwrites the window while
            // copying. 16 bytes are enough: "-2147483648" takes 12 with its terminator.
            text = static_cast<MChar*>(MMemAlloc(nullptr, 16));
            if (text != nullptr)
                snprintf(text, 16, "%ld", static_cast<long>(IntegerOf(&work)));
        } else {
            MLong length = MSCsLen(static_cast<const MChar*>(work.value));
            text = static_cast<MChar*>(MMemAlloc(nullptr, length + 1));
            if (text != nullptr)
                memcpy(text, work.value, static_cast<size_t>(length) + 1);
        }
        ok = text != nullptr;
    }
    if (ok) {
        ok = MSaveModified(window, work.name, text, old, tmp, old != nullptr ? pos : 0) == 0;
        if (ok && old != nullptr) {
            // The old line starts at pos, exactly where the copy stopped, so skipping its length
            // leaves the rest of the file to be copied.
            if (entryFound)
                ok = SkipForward(old, entryLength);
            if (ok)
                ok = MWriteAllSorFileData(window, old, tmp) == 0;
        }
    }
    if (old != nullptr)
        (void)MStreamClose(old); // read only
    // Both streams are closed before the copy, which runs only if all steps succeeded. The
    // temporary is deleted in either case.
    if (tmp != nullptr) {
        if (CloseWritten(tmp) != 0)
            ok = false;
        if (ok)
            ok = MStreamFileCopyS(path, tmpPath, MFalse) == MTrue;
        (void)MStreamFileDeleteS(tmpPath); // the result is settled above
    }
    MMemFree(nullptr, text);
    MMemFree(nullptr, tmpPath);
    MMemFree(nullptr, window);
    MMemFree(nullptr, work.category);
    return ok ? MTrue : MFalse;
}
