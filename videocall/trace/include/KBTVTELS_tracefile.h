// A trace file behind two buffers, for the trace modules whose lines go to a file: a line is
// appended to the current buffer as "<ms>: text" with CR LF and its terminating zero byte; a
// line that no longer fits sends the current buffer to the file in one piece and starts the
// other one. The file takes at most the engine trace's file limit (KBTVTELS_dbg_setFileLimit):
// a piece that would pass it is not written, nor anything after it until another file is set.
// The owner serialises the calls.
#ifndef KBTVTELS_TRACEFILE_H
#define KBTVTELS_TRACEFILE_H

#include "M4OSA_Types.h"

#define KBTVTELS_TRACEFILE_BUFFER_SIZE 3000

struct KBTVTELS_TraceFileBuffer {
    M4OSA_Bool busy;
    M4OSA_UInt32 used;
    char text[KBTVTELS_TRACEFILE_BUFFER_SIZE];
};

struct KBTVTELS_TraceFile {
    M4OSA_Context file;
    M4OSA_UInt32 written; // bytes written to the file since it was set
    bool full;            // a piece did not fit below the limit: nothing more is written
    KBTVTELS_TraceFileBuffer buffers[2];
    M4OSA_UInt32 current;
};

// No file, both buffers empty.
void KBTVTELS_traceFile_reset(KBTVTELS_TraceFile* t);
// Writes the pending lines to the old file when the file changes, then keeps the new one.
void KBTVTELS_traceFile_set(KBTVTELS_TraceFile* t, M4OSA_Context file);
// Buffers one line when a file is set.
void KBTVTELS_traceFile_line(KBTVTELS_TraceFile* t, const char* text);
// Writes the pending lines to the file.
void KBTVTELS_traceFile_flush(KBTVTELS_TraceFile* t);

#endif
