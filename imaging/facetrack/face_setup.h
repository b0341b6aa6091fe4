// Engine set-up of the face tracker: turns frame size, pixel format, face scale and maximum
// face count into the fixed working geometry (detection image, zoom, mid-scale and fine
// regions, 45-degree coefficients) and the engine context that holds every working image.
#pragma once

#include "face_records.h"
#include "quavix_types.h"

struct afImage;
struct afMemManager;
struct WindowCandidate;

// Engine context: one record in the caller's arena (32-byte aligned block). Scales are x1024
// input pixels per detection pixel; inverse scales detection pixels per input pixel x1024.
typedef struct FaceEngineContext {
    afMemManager* workMemory; // private manager holding every image below
    afImage* inputHeader;     // caller's frame, W x H; data pointer set per frame
    afImage* detectionImage;  // 8-bit d x G
    afImage* maskImage;       // 8-bit (d + 1)/2 x G/2
    afImage* flipImage;       // 8-bit d x G, detection image upside down
    afImage* vEdgeSum;        // 32-bit R x (N + 2)
    afImage* vEdgeMap;        // 8-bit (R - 1) x (N + 1)
    afImage* hEdgeSum;        // 32-bit Q x (O + 3)
    afImage* hEdgeMap;        // 8-bit (Q - 1) x (O + 2)
    afImage* sumImage;        // 32-bit (d + 1) x (G + 1)
    afImage* sqSumImage;      // 32- or 64-bit (d + 1) x (G + 1)
    MLong redetectRequest;
    MLong redetectMode;
    MLong prevFaceCount;
    MLong faceScale;
    MLong fineScale;
    MLong fineInvScale;
    MLong midScale;
    MLong midInvScale;
    MLong zoom;
    MLong invZoom;
    MLong rotCoef[6];
    MLong darkMode;
    MLong darkRequest;
    MLong meanBrightness;
    MLong stillMode;
    MLong aborted;
    MLong rotatedScale; // 0 fine, 1 mid, 2 zoom (search mode 4)
    MLong detectAllowed;
    MLong reuseOnly;
    MLong noFaceFrames;
    MLong darkStep;
    MLong darkPending;
    MLong darkSkip;
    MLong maskPhase;
    MLong notified;
    MLong bufferReleased;
    MLong fineOriginX;
    MLong fineOriginY;
    MLong midOriginX;
    MLong midOriginY;
    MLong outerSearchOn;
    MLong centreSearchOn;
    MLong rotationSign;
    MLong quadrantDetect;
    MLong quadrantTrack;
    MLong detectStep;
    afImage* trackY; // 8-bit d x G
    afImage* trackU; // 8-bit (d + 1)/2 x G/2
    afImage* trackV;
    MLong classAge[4];
    MLong searchMode;         // SearchMode
    FaceDetectResult* result; // caller's record
    MLong trackingEnabled;
    MLong searchArea[4]; // left, top, right, bottom
    MLong reportArea[4]; // left, top, right, bottom
    afImage* regionU;    // 8-bit (d + 1)/2 x G/2
    afImage* regionV;
    afImage* spareImage; // 8-bit d x G (back projection)
    MByte* windowMap;    // windowColumns x windowRows bytes
    MLong pixelFormat;
    MLong orientationMode; // 1..9
    MLong sideOrientation;
    MLong inputWidth;
    MLong inputHeight;
    MLong windowColumns;
    MLong windowRows;
    MLong orientation;   // current orientation code 1..4
    MLong trackedFrames; // frames since the last full detection
    MLong maxFaces;
    MLong detectFrame; // 1 in a full-detection frame
    MLong holdWhenFull;
    MLong orientationOverride; // -1 = report the current orientation
    MLong orientationPatience;
    MLong outputPriority;
    MLong outputNumber;
    MLong trackingFrameNumber;
    MLong centreLeft;
    MLong centreTop;
    MLong centreRight;
    MLong centreBottom;
    WindowCandidate* candidates;
    MLong candidateCapacity; // entries of candidates
    MLong nextFaceId;
    MLong searchAreaSet;
    MByte* scaleTables[6]; // zoom +45, zoom -45, mid +45, mid -45, fine +45, fine -45
    MLong largeIntegral;   // 1 when the squared integral is 64-bit
    MLong detectionWidth;  // d
    MLong detectionHeight; // G
    MLong cascadeScales;   // scale count the cascade was loaded with
    // The model's base window and the width up to which a single hit counts as a small face
    // (20 and 24 for a model of 20-pixel windows; they follow the loaded model's window).
    MLong baseWindow;
    MLong smallFaceWidth;
} FaceEngineContext;

// Zoom g of the detection image for a frame and face scale; sets *largeOut to 1 when the
// target size exceeds 200 (otherwise leaves it).
float GetZoomLevel(MLong width, MLong height, MLong faceScale, MLong* largeOut);

// Fills the first/last valid column pair of every detection row, for a 45-degree turn at
// one scale (x1024), both directions. Each table holds 2 x dstH bytes.
void CreateScaleTables(MByte* plusTable, MByte* minusTable, MLong srcW, MLong srcH, MLong dstW,
    MLong dstH, MLong scale);

// Working geometry derived from a frame size and a face scale (steps 4-6 and 10 of the
// set-up); also usable on its own to check a configuration.
typedef struct {
    MLong faceScale;  // clamped
    float zoomLevel;  // g
    MLong large;      // 64-bit squared integral
    MLong detW;       // d
    MLong detH;       // G
    MLong scaleCount; // cascade scales
} FaceGeometry;
void fpaf_ComputeFaceGeometry(MLong width, MLong height, MLong faceScale, FaceGeometry* out);

// Engine set-up: builds the cascade, the context and the face list in the arena, for a frame
// described by info, the face scale, maximum face count and orientation mode. result is the
// caller's record (its rects are set to an arena array of maxFaces rectangles).
// Returns MOK, 1 when the cascade cannot be loaded, MERR_INVALID_PARAM for a refused format or
// size, MERR_NO_MEMORY when the arena is exhausted (everything taken is given back).
MRESULT fpaf_SetupFaceEngine(MHandle arena, const FaceImageInfo* info, MLong faceScale,
    MLong maxFaces, MLong orientationMode, FaceDetectResult* result, FaceEngineHandle** handleOut);
// Returns everything the set-up took to the arena and clears the caller's handle.
void fpaf_ReleaseFaceEngine(MHandle arena, FaceEngineHandle** handle);

void afSize(MLong* size, MLong width, MLong height);
void afPoint(MLong* point, MLong x, MLong y);
