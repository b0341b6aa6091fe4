// The panorama engine's context and globals. The context is allocated zero-filled in the
// engine's arena at configuration; its pointer is the engine handle of every operation.
#pragma once

#include "pixmora/panorama.h"

#define KPS_MAX_FRAMES 12    // frames kept in the frame store (preview and strip modes)
#define KPS_MAX_CONFIRMED 36 // entries of the confirmed-offsets table
#define KPS_MAX_STRIPS 20    // in-memory JPEG strips of temp-file mode
#define KPS_PATH_CHARS 256   // result path and temporary-file prefix

// Direction codes of the sweep.
#define KPS_DIR_UNDECIDED (-2)
#define KPS_DIR_NONE (-1)
#define KPS_DIR_LEFT 0  // scene moving left: horizontal with X <= 0
#define KPS_DIR_RIGHT 1 // horizontal with X > 0
#define KPS_DIR_UP 2    // vertical with Y <= 0
#define KPS_DIR_DOWN 3  // vertical with Y > 0

// Tracker states.
#define KPS_TRACK_NONE 0
#define KPS_TRACK_RUNNING 1
#define KPS_TRACK_DONE 2

typedef struct _tag_KPS_CONTEXT {
    MPVoid pCompositorWork;         // temp-file compositor work area
    MHandle hMemMgr;                // the engine's arena
    MDWord u32PictureFormat;        // format of the latest full-resolution picture
    MPVoid pFirstPicture;           // first picture copy (temp-file mode)
    KPS_OFFSCREEN** ppFrameStore;   // modes 1 and 3: 12 frame records
    MPVoid pOverlapCopies;          // temp-file mode: per-frame overlap copies
    MHandle hTracker;               // preview feature tracker, 0 when none
    KPS_OFFSCREEN* pReducedPreview; // half-size luminance, its pixels follow the record
    MLong lTrackerState;            // KPS_TRACK_*
    MLong lTrackingSwitch;          // 1 at configuration
    MByte compositorArea[2][48];
    MLong lPreviewWidth;
    MLong lPreviewHeight;
    MLong lCircleLength[2]; // full-circle length in preview pixels, twice
    MLong lLockedDirection;
    MLong lCandidateDirection;
    MLong lCheckOffset[2];    // accumulated by the capture test since the last confirmation
    MLong lTotalOffset[2];    // since the first frame
    MLong* pConfirmedOffsets; // KPS_MAX_CONFIRMED pairs (x, y), one per confirmed frame
    MLong bSelectionStarted;
    MLong lTraceCalls;       // tracking calls since the last confirmation
    MLong lSinceConfirm[2];  // offset since the last confirmation
    MLong lMode;             // KPS_MODE_*
    MLong bFullCircle;       // set by the closure judge of frame matching
    MLong lFrameCount;       // confirmed frames
    MLong lFramesComposited; // temp-file mode
    MLong bStripNotEmpty[KPS_MAX_FRAMES];
    MLong lRadius; // cylinder radius in pixels
    MLong lCompositorWord;
    MLong lPreviewWidth2;
    MLong lPreviewHeight2;
    MLong lPictureWidth;
    MLong lPictureHeight;
    MLong lGeometry[7]; // temp-file compositor geometry
    // Temp-file mode blocks.
    MLong (*pWrittenRects)[4];
    MByte* pFrameRecords;
    MChar* pTempNames;
    MLong* pCorrections; // per-frame vertical corrections (13 words)
    MPVoid pCompositorBuffer[2];
    MLong* pHistograms;
    MByte* pWorkTable;
    MByte* pTable256;
    MByte* pTable288;
    MByte* pIdentitySets;
    MPVoid pUserData;    // callback user data
    MLong lProgressStep; // temp-file mode
    MPVoid pEncoder;     // strip output in use
    MLong lModeCopy;
    MLong lDirection; // KPS_DIR_*, the sweep direction once fixed
    MLong lEdgeBandCount;
    MLong lCorrectionTotal;
    MLong lQuickViewFactor;
    MLong lQuickViewDimension;
    __tag_rect rcStrip;
    MByte identity[3][256];
    MLong lResultWidth;
    MLong lResultHeight;
    MLong lThumbWidth;
    MLong lThumbHeight;
    KPS_OFFSCREEN* pQuickView; // record allocated at configuration
    KPS_OFFSCREEN* pFitImage;  // the caller's record, or null
    MLong lWord43;
    KPS_FNPROGRESS fnProgress;
    MLong lProgressBase;
    MLong lProgressReached;
    MChar szResultPath[KPS_PATH_CHARS];
    MChar szTempPrefix[KPS_PATH_CHARS];
    MLong bEnough;
    MLong lStripCount;
    MHandle* pStripStreams;           // KPS_MAX_STRIPS stream handles
    MLong bKeepFrame[KPS_MAX_FRAMES]; // strip mode: frames kept by the thinning of matching
    // Fields of the compositor and the stitch core follow here as those parts need them.
    // Temp-file tone data, filled by the capture of temp-file mode: per overlap six sums (Y, U,
    // V of the overlap in the left frame, then in the right frame); per frame three 256-byte
    // tables (Y, U, V), 768 bytes a frame. The cumulative overlap histograms are pHistograms:
    // the left side of overlap k at 256 x 2k, the right side at 256 x (2k + 1).
    MLong* pOverlapSums;
    MByte* pFrameTables;
    // Fixed fit-in image of the older reduced-copy family: three planes of one size, line
    // bytes of the luma, and the view at the running offset.
    MByte* pFitInPlanes[3];
    MLong lFitInLineBytes;
    MLong lFitInOffset;
    KPS_OFFSCREEN rcFitInView;
    // Temp-file compositor: geometry, projection tables, band state, offsets of the join in
    // progress, tone tables, and the vertical-sweep matcher's estimates and reduced frames.
    MLong lWtzRadius;       // radius in use
    MLong lWtzLine;         // L: line length across the sweep
    MLong lWtzSweep;        // W: sweep length
    MLong lWtzLine2;        // copy of L
    MLong lWtzQuarter;      // Q
    MLong lWtzHalf;         // K: half the projected lines of a picture
    MLong lWtzOverlap;      // S: overlap lines
    MLong lWtzOverlapField; // M: lines a warp call keeps back for an overlap image
    MLong lWtzBandWidth;    // H
    MLong lWtzAreaSize;     // bytes of the work area
    MLong* pWtzInvCos;      // K + 1 entries, 16.16
    MLong* pWtzTan;         // K + 1 entries, 24.8
    MByte* pWtzTurnScratch; // 256 bytes
    MLong lWtzBandCount;    // band lines filled, 0 .. 15
    MLong lWtzDx;           // cross shift
    MLong lWtzDy;           // overlap shift
    MLong lWtzCommonTop;
    MLong lWtzCommonBottom;
    MLong lWtzShiftTotal;
    MLong lWtzBlockLines; // B
    MByte wtzTone[3][256];
    MLong lWtzEstX;   // matcher: x offset of the new picture against the band
    MLong lWtzEstRow; // matcher: row estimate
    MLong bWtzToneSwitch;
    MLong bWtzChromaSwitch;
    MLong bWtzToneRefused;
    MLong lWtzFocal;               // focal length in pixels
    MLong lWtzExtent;              // frame extent along the sweep, full-frame pixels
    KPS_OFFSCREEN rcWtzReduced[2]; // previous and current reduced luminance
    // Strip matching of temp-file mode: the placement constant of the stored overlap strips
    // (the column of the later frame's leading strip in the earlier frame, plus the strip
    // width), set by the temp-file capture, and the progress range of the matching step.
    MLong lStripPlacement;
    MLong lMatchProgress[2];
} KPS_CONTEXT;

// Picture size of the latest configuration.
extern MLong g_OriW;
extern MLong g_OriH;
