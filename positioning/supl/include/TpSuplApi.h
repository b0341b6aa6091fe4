// The SUPL 1.0 client library as the positioning daemon drives it: the records both sides
// share, the tpsupl_ operations the daemon calls and the tpcb_supl_ operations the library calls
// back. The library holds at most one session; it never touches a socket, a timer or memory of
// its own: all of that is asked of the daemon through the callback table bound at start-up
// (tpsupl_SetCallbacks). Everything runs on the daemon's reactor thread; a callback may call the
// API again before it returns.
#ifndef TP_SUPL_API_H
#define TP_SUPL_API_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Records of the API (fields in this order; optional elements carry a presence flag).

// SET identity: kind, then the value. Kinds: 0 MSISDN as 8 octets, 1 MSISDN as a text of
// digits, 4 IMSI as 8 octets, 5 IPv4 address (4 octets), 7 NAI as a text; others are refused.
constexpr size_t TPSUPL_SETID_SIZE = 1008;
struct TpSuplSetId {
    uint32_t type;
    uint8_t value[TPSUPL_SETID_SIZE - 4];
};
static_assert(sizeof(TpSuplSetId) == TPSUPL_SETID_SIZE);

// SET capabilities: eleven words, flags 0 or 1; prefMethod 0 agpsSETassistedPreferred,
// 1 agpsSETBasedPreferred, 2 noPreference.
struct TpSuplCapabilities {
    uint32_t agpsSETassisted;
    uint32_t agpsSETBased;
    uint32_t autonomousGPS;
    uint32_t aFLT;
    uint32_t eCID;
    uint32_t eOTD;
    uint32_t oTDOA;
    uint32_t prefMethod;
    uint32_t tia801;
    uint32_t rrlp;
    uint32_t rrc;
};
static_assert(sizeof(TpSuplCapabilities) == 44);

// Quality of position: flags bit 0 veracc, bit 1 maxLocAge, bit 2 delay.
struct TpSuplQoP {
    uint8_t flags;
    uint8_t horacc;
    uint8_t veracc;
    uint16_t maxLocAge;
    uint8_t delay;
};

// A position: UTC time of fix as UTCTime text ("YYMMDDhhmmssZ", zero-terminated); flags bit 0
// uncertainty, bit 1 confidence, bit 2 altitude; degrees; uncertainty codes of the standard.
constexpr uint8_t TPSUPL_POS_UNCERTAINTY = 0x01;
constexpr uint8_t TPSUPL_POS_CONFIDENCE = 0x02;
constexpr uint8_t TPSUPL_POS_ALTITUDE = 0x04;
struct TpSuplPosition {
    char utcTime[20];
    uint8_t flags;
    double latitude;
    double longitude;
    uint8_t semiMajor;
    uint8_t semiMinor;
    uint8_t orientation;
    uint8_t confidence;
    uint8_t altitudeValid;
    int16_t altitude; // metres, negative below the ellipsoid
    uint8_t altUncertainty;
};

// Location id. GSM cell: flags bit 0 NMR, bit 1 timing advance.
struct TpSuplNmrElement {
    uint16_t aRFCN;
    uint8_t bSIC;
    uint8_t rxLev;
};
struct TpSuplGsmCell {
    uint8_t flags;
    uint16_t refMCC;
    uint16_t refMNC;
    uint16_t refLAC;
    uint16_t refCI;
    uint32_t nmrCount;
    TpSuplNmrElement nmr[15];
    uint8_t tA;
};
// Frequency info: mode 1 FDD (flags bit 0 uarfcnUL present, uarfcnDL), mode 2 TDD (uarfcnNt).
struct TpSuplFrequencyInfo {
    uint32_t mode;
    uint8_t flags;
    uint16_t uarfcnUL;
    uint16_t uarfcnDL;
    uint16_t uarfcnNt;
};
// A cell result: mode 1 FDD with flags bit 0 cpichEcN0, bit 1 cpichRscp, bit 2 pathloss; mode 2
// TDD with flags bit 0 proposedTGSN, bit 1 primaryCcpchRscp, bit 2 pathloss, bit 3 the timeslot
// ISCP list.
struct TpSuplCellMeasuredResult {
    uint8_t hasCellIdentity;
    uint32_t cellIdentity;
    uint32_t mode;
    uint8_t flags;
    uint16_t primaryScramblingCode; // FDD primaryCPICH-Info
    uint8_t cpichEcN0;
    uint8_t cpichRscp;
    uint8_t cellParametersID; // TDD
    uint8_t proposedTGSN;
    uint8_t primaryCcpchRscp;
    uint8_t pathloss; // either mode
    uint32_t timeslotIscpCount;
    uint8_t timeslotIscp[14];
};
// A measured result: flags bit 0 frequencyInfo, bit 1 utraCarrierRSSI, bit 2 the cell list.
struct TpSuplMeasuredResult {
    uint8_t flags;
    TpSuplFrequencyInfo frequencyInfo;
    uint8_t utraCarrierRSSI;
    uint32_t cellCount;
    TpSuplCellMeasuredResult cells[32];
};
// WCDMA cell: flags bit 0 frequencyInfo, bit 1 primaryScramblingCode, bit 2 measured results.
struct TpSuplWcdmaCell {
    uint8_t flags;
    uint16_t refMCC;
    uint16_t refMNC;
    uint32_t refUC;
    TpSuplFrequencyInfo frequencyInfo;
    uint16_t primaryScramblingCode;
    uint32_t measuredResultsCount;
    TpSuplMeasuredResult measuredResults[8];
};
// cellType 1 GSM, 2 WCDMA, 3 CDMA (not supported); status 0 stale, 1 current, 2 unknown.
struct TpSuplLocationId {
    uint32_t cellType;
    union {
        TpSuplGsmCell gsm;
        TpSuplWcdmaCell wcdma;
    } cell;
    uint32_t status;
};

// Requested assistance: flags bit 0 navigation-model data present; nine request flags; the
// navigation-model data with flags bit 0 satInfo present.
struct TpSuplSatInfo {
    uint8_t satId;
    uint8_t iODE;
};
struct TpSuplNavModelData {
    uint8_t flags;
    uint16_t gpsWeek;
    uint8_t gpsToe;
    uint8_t nSAT;
    uint8_t toeLimit;
    uint32_t satCount;
    TpSuplSatInfo satInfo[31];
};
struct TpSuplAsstRequest {
    uint8_t flags;
    uint32_t almanacRequested;
    uint32_t utcModelRequested;
    uint32_t ionosphericModelRequested;
    uint32_t dgpsCorrectionsRequested;
    uint32_t referenceLocationRequested;
    uint32_t referenceTimeRequested;
    uint32_t acquisitionAssistanceRequested;
    uint32_t realTimeIntegrityRequested;
    uint32_t navigationModelRequested;
    TpSuplNavModelData navModel;
};

// Notification of a SUPL INIT: flags bit 0 encodingType, bit 1 requestorId, bit 2
// requestorIdType, bit 3 clientName, bit 4 clientNameType; notificationType 0
// noNotificationNoVerification, 1 notificationOnly, 2 notificationAndVerficationAllowedNA,
// 3 notificationAndVerficationDeniedNA, 4 privacyOverride.
struct TpSuplNotification {
    uint8_t flags;
    uint32_t notificationType;
    uint32_t encodingType;
    uint32_t requestorIdLength;
    uint8_t requestorId[50];
    uint32_t requestorIdType;
    uint32_t clientNameLength;
    uint8_t clientName[50];
    uint32_t clientNameType;
};

// SLP address: kind 1 IP address (ipKind 1 IPv4 in the first 4 octets, 2 IPv6), kind 2 FQDN.
struct TpSuplSlpAddress {
    uint32_t kind;
    uint32_t ipKind;
    uint8_t ip[16];
    char fqdn[257];
};
struct TpSuplBitString {
    uint32_t bits;
    uint8_t octets[16];
};
// A decoded SUPL INIT: flags bit 0 notification, bit 1 sLPAddress, bit 2 qoP, bit 3
// keyIdentity, bit 4 mac; sLPMode 0 proxy, 1 nonProxy.
struct TpSuplInit {
    uint8_t flags;
    uint32_t posMethod;
    TpSuplNotification notification;
    TpSuplSlpAddress sLPAddress;
    TpSuplQoP qoP;
    uint32_t sLPMode;
    TpSuplBitString keyIdentity;
    TpSuplBitString mac;
};
// The daemon reads the notification type as the record's fourth 32-bit word.
static_assert(
    offsetof(TpSuplInit, notification) + offsetof(TpSuplNotification, notificationType) == 12);

// The PDU record of tpsupl_DecodeSuplInit10: what the PDU's head held. Opaque to the daemon,
// which hands it back to tpsupl_PrepareSuplEnd.
constexpr size_t TPSUPL_PDU_RECORD_SIZE = 48;
struct TpSuplPdu {
    uint16_t length;
    uint8_t major;
    uint8_t minor;
    uint8_t servind;
    uint8_t decoded; // 1 when the PDU decoded whole
    uint8_t reserved[2];
    int32_t messageType; // 0 SUPL INIT .. 7 SUPL AUTH RESP, -1 none
    uint8_t reserved2[36];
};
static_assert(sizeof(TpSuplPdu) == TPSUPL_PDU_RECORD_SIZE);

// Records of the RRLP exchange inside SUPL POS, in the element order of the RRLP module.
struct TpSuplGsmTime {
    uint16_t bcchCarrier;
    uint8_t bsic;
    uint32_t frameNumber;
    uint8_t timeSlot;
    uint8_t bitNumber;
};
struct TpSuplTowAssist {
    uint8_t satelliteID;
    uint16_t tlmWord;
    uint8_t antiSpoof;
    uint8_t alert;
    uint8_t tlmRsvdBits;
};
// Reference time: flags bit 0 gsmTime, bit 1 gpsTowAssist.
struct TpSuplRefTime {
    uint8_t flags;
    uint32_t gpsTOW23b;
    uint16_t gpsWeek;
    TpSuplGsmTime gsmTime;
    uint32_t towAssistCount;
    TpSuplTowAssist towAssist[12];
};
// Reference location: the position form without time (flags as TpSuplPosition).
struct TpSuplRefLocation {
    uint8_t flags;
    double latitude;
    double longitude;
    uint8_t semiMajor;
    uint8_t semiMinor;
    uint8_t orientation;
    uint8_t confidence;
    int16_t altitude;
    uint8_t altUncertainty;
};
// Acquisition assistance element: flags bit 0 addionalDoppler, bit 1 addionalAngle.
struct TpSuplAcquisElement {
    uint8_t flags;
    uint8_t svid;
    int16_t doppler0;
    uint8_t doppler1;
    uint8_t dopplerUncertainty;
    uint16_t codePhase;
    uint8_t intCodePhase;
    uint8_t gpsBitNumber;
    uint8_t codePhaseSearchWindow;
    uint8_t azimuth;
    uint8_t elevation;
};
// Acquisition assistance: flags bit 0 gsmTime.
struct TpSuplAcquisAssist {
    uint8_t flags;
    uint32_t gpsTOW;
    TpSuplGsmTime gsmTime;
    uint32_t count;
    TpSuplAcquisElement elements[16];
};
struct TpSuplAlmanacElement {
    uint8_t satelliteID;
    uint16_t almanacE;
    uint8_t alamanacToa;
    int16_t almanacKsii;
    int16_t almanacOmegaDot;
    uint8_t almanacSVhealth;
    uint32_t almanacAPowerHalf;
    int32_t almanacOmega0;
    int32_t almanacW;
    int32_t almanacM0;
    int16_t almanacAF0;
    int16_t almanacAF1;
};
struct TpSuplAlmanac {
    uint8_t alamanacWNa;
    uint32_t count;
    TpSuplAlmanacElement elements[64];
};
struct TpSuplEphemeris {
    uint8_t ephemCodeOnL2;
    uint8_t ephemURA;
    uint8_t ephemSVhealth;
    uint16_t ephemIODC;
    uint8_t ephemL2Pflag;
    uint32_t ephemSF1Rsvd[4];
    int8_t ephemTgd;
    uint16_t ephemToc;
    int8_t ephemAF2;
    int16_t ephemAF1;
    int32_t ephemAF0;
    int16_t ephemCrs;
    int16_t ephemDeltaN;
    int32_t ephemM0;
    int16_t ephemCuc;
    uint32_t ephemE;
    int16_t ephemCus;
    uint32_t ephemAPowerHalf;
    uint16_t ephemToe;
    uint8_t ephemFitFlag;
    uint8_t ephemAODA;
    int16_t ephemCic;
    int32_t ephemOmegaA0;
    int16_t ephemCis;
    int32_t ephemI0;
    int16_t ephemCrc;
    int32_t ephemW;
    int32_t ephemOmegaADot;
    int16_t ephemIDot;
};
// satStatus 1 newSatelliteAndModelUC, 2 oldSatelliteAndModel, 3 newNaviModelUC.
struct TpSuplNavModelElement {
    uint8_t satelliteID;
    uint32_t satStatus;
    TpSuplEphemeris ephemeris;
};
struct TpSuplNavModel {
    uint32_t count;
    TpSuplNavModelElement elements[16];
};
struct TpSuplIonoModel {
    int8_t alfa0, alfa1, alfa2, alfa3;
    int8_t beta0, beta1, beta2, beta3;
};
struct TpSuplUtcModel {
    int32_t utcA1;
    int32_t utcA0;
    uint8_t utcTot;
    uint8_t utcWNt;
    int8_t utcDeltaTls;
    uint8_t utcWNlsf;
    int8_t utcDN;
    int8_t utcDeltaTlsf;
};
struct TpSuplRtIntegrity {
    uint32_t count;
    uint8_t badSatellites[16];
};
struct TpSuplDgpsElement {
    uint8_t satelliteID;
    uint8_t iode;
    uint8_t udre;
    int16_t pseudoRangeCor;
    int8_t rangeRateCor;
    int8_t deltaPseudoRangeCor2;
    int8_t deltaRangeRateCor2;
    int8_t deltaPseudoRangeCor3;
    int8_t deltaRangeRateCor3;
};
struct TpSuplDgpsCorrections {
    uint32_t gpsTOW;
    uint8_t status;
    uint32_t count;
    TpSuplDgpsElement elements[16];
};
// Positioning instruction of a measure position request: flags bit 0 environmentCharacter,
// bit 1 accuracy; method 1 MS-assisted, 2 MS-based; environmentCharacter 0 badArea,
// 1 notBadArea, 2 any other value.
struct TpSuplPosInstruct {
    uint8_t flags;
    uint32_t method;
    uint32_t positionMethod;
    uint8_t measureResponseTime;
    uint8_t accuracy;
    uint32_t useMultipleSets;
    uint32_t environmentCharacter;
};
// Location report for tpsupl_ReportLocationInfo: fixType 0 twoDFix, 1 threeDFix;
// hasAltUncertainty marks a given altitude uncertainty in position.altUncertainty.
struct TpSuplLocationReport {
    uint16_t refFrame;
    uint8_t hasGpsTOW;
    uint32_t gpsTOW;
    uint32_t fixType;
    TpSuplPosition position;
    uint8_t hasAltUncertainty;
};
// Measurement report for tpsupl_ReportGpsMeasurements: 1 to 3 sets; a set's flags bit 0
// refFrame, bit 1 time-assistance value; mpathIndic 0 notMeasured .. 3 high.
struct TpSuplGpsMsrElement {
    uint8_t satelliteID;
    uint8_t cNo;
    int16_t doppler;
    uint16_t wholeChips;
    uint16_t fracChips;
    uint8_t mpathIndic;
    uint8_t pseuRangeRMSErr;
};
struct TpSuplGpsMsrSet {
    uint8_t flags;
    uint16_t refFrame;
    uint32_t gpsTOW;
    uint8_t timeAssistance;
    uint32_t count;
    TpSuplGpsMsrElement elements[16];
};
struct TpSuplGpsMeasurements {
    uint32_t setCount;
    TpSuplGpsMsrSet sets[3];
};

// ---------------------------------------------------------------------------------------------
// The session handle: the API header of the session object. userData is the caller's (the
// library never reads or writes it); allocated is 1 while the session lives; callDepth counts
// the API calls under way.
struct TpSuplSession {
    void* userData;
    uint8_t allocated;
    uint16_t callDepth;
};

// A timer id of the daemon; 0 is none.
typedef uint32_t TpSuplTimerId;

// The daemon's side: every operation takes the session handle (or null when none exists) first.
struct TpSuplCallbacks {
    void* (*tpcb_supl_Allocate)(TpSuplSession* session, int size);
    void (*tpcb_supl_Deallocate)(TpSuplSession* session, void* block);
    void (*tpcb_supl_Log)(TpSuplSession* session, int level, const char* text);
    void (*tpcb_supl_ExceptionAssert)(
        TpSuplSession* session, const char* file, int line, const char* text);
    void (*tpcb_supl_ReqConnection)(TpSuplSession* session);
    void (*tpcb_supl_EndConnection)(TpSuplSession* session);
    void (*tpcb_supl_Write)(TpSuplSession* session, const uint8_t* bytes, int length);
    TpSuplTimerId (*tpcb_supl_CreateTimer)(TpSuplSession* session);
    int (*tpcb_supl_DestroyTimer)(TpSuplSession* session, TpSuplTimerId id);
    int (*tpcb_supl_ArmTimer)(TpSuplSession* session, TpSuplTimerId id, uint32_t ms);
    int (*tpcb_supl_DisarmTimer)(TpSuplSession* session, TpSuplTimerId id);
    void (*tpcb_supl_ReqLocationId)(TpSuplSession* session);
    void (*tpcb_supl_NotificationVerificationReq)(
        TpSuplSession* session, const TpSuplNotification* notification);
    void (*tpcb_supl_ReqPosition)(TpSuplSession* session, int posMethod, const TpSuplQoP* qop);
    void (*tpcb_supl_RequestAssistanceData)(TpSuplSession* session, int posMethod);
    void (*tpcb_supl_SetReferenceTime)(TpSuplSession* session, const TpSuplRefTime* record);
    void (*tpcb_supl_SetReferenceLocation)(TpSuplSession* session, const TpSuplRefLocation* record);
    void (*tpcb_supl_SetAcquisitionAssistance)(
        TpSuplSession* session, const TpSuplAcquisAssist* record);
    void (*tpcb_supl_SetAlmanac)(TpSuplSession* session, const TpSuplAlmanac* record);
    void (*tpcb_supl_SetNavModel)(TpSuplSession* session, const TpSuplNavModel* record);
    void (*tpcb_supl_SetIonosphericModel)(TpSuplSession* session, const TpSuplIonoModel* record);
    void (*tpcb_supl_SetUTCModel)(TpSuplSession* session, const TpSuplUtcModel* record);
    void (*tpcb_supl_SetDGPSCorrections)(
        TpSuplSession* session, const TpSuplDgpsCorrections* record);
    void (*tpcb_supl_SetRTIntegrity)(TpSuplSession* session, const TpSuplRtIntegrity* record);
    // position and status are null when the SUPL END carried none.
    void (*tpcb_supl_ReportFromSuplEnd)(
        TpSuplSession* session, const TpSuplPosition* position, const int* status);
    void (*tpcb_supl_StartSingleShot)(TpSuplSession* session, const TpSuplPosInstruct* record);
    void (*tpcb_supl_EndSession)(TpSuplSession* session);
};

// Binds the daemon's operations (the table must outlive the library's use; null unbinds).
// Unset entries are not called (a missing Allocate gives no session).
void tpsupl_SetCallbacks(const TpSuplCallbacks* callbacks);

// ---------------------------------------------------------------------------------------------
// The API, in the order of a session. A call on a null handle or an ended session logs "API:
// <name>, SUPL session is not allocated" and does nothing (0 where a value is returned).

TpSuplSession* tpsupl_Create();
typedef void (*TpSuplMessageLogFn)(void* unused, int messageType, int value);
void tpsupl_SetMessageLogCallback(TpSuplSession* session, TpSuplMessageLogFn function);
void tpsupl_SetTimers(TpSuplSession* session, uint32_t ut1, uint32_t ut2, uint32_t ut3);
int tpsupl_SetID(TpSuplSession* session, const TpSuplSetId* id);
void tpsupl_GetCapabilities(TpSuplSession* session, TpSuplCapabilities* capabilities);
void tpsupl_SetCapabilities(TpSuplSession* session, const TpSuplCapabilities* capabilities);
int tpsupl_Request(TpSuplSession* session, const TpSuplQoP* qop);
void tpsupl_NetworkRequest(
    TpSuplSession* session, const uint8_t* bytes, int length, const char* slpAddress);
void tpsupl_Connect(TpSuplSession* session, int result);
void tpsupl_SetLocationId(TpSuplSession* session, const TpSuplLocationId* id);
void tpsupl_VerificationRsp(TpSuplSession* session, int answer);
void tpsupl_SetPosition(TpSuplSession* session, const TpSuplPosition* position);
void tpsupl_RequestAssistanceData(TpSuplSession* session, const TpSuplAsstRequest* request);
void tpsupl_Data(TpSuplSession* session, const uint8_t* bytes, int length);
void tpsupl_ReportLocationInfo(TpSuplSession* session, const TpSuplLocationReport* report);
void tpsupl_ReportGpsMeasurements(TpSuplSession* session, const TpSuplGpsMeasurements* report);
void tpsupl_Timeout(TpSuplSession* session, TpSuplTimerId timer);
void tpsupl_Disconnected(TpSuplSession* session);
void tpsupl_Abort(TpSuplSession* session);
void tpsupl_AbortWithStatusCode(TpSuplSession* session, int status);

// Stateless: decodes a SUPL INIT into init. 48 when a pointer is null or length or the record
// size is 0 (the size the PDU record needs), -3 for a record smaller than that, -4 when the PDU
// does not decode, -2 for another message, 0 for a SUPL INIT.
int tpsupl_DecodeSuplInit10(
    const uint8_t* bytes, int length, TpSuplPdu* pdu, int pduSize, TpSuplInit* init);
// Stateless: encodes into out the SUPL END that rejects a SUPL INIT (its session id, the
// verification hash keyed with slpAddress, statusCode when status is 101 or less). The encoded
// length, or -1.
int tpsupl_PrepareSuplEnd(int status, const TpSuplPdu* pdu, const uint8_t* bytes, int length,
    const char* slpAddress, uint8_t* out, int outSize);

#endif
