// The four states of the RRLP exchange, singletons: ready (no exchange open), waiting for more
// after acknowledged assistance, and a measure position request open for measurements
// (MS-assisted) or for a position (MS-based).
#ifndef TP_RRLP_STATES_H
#define TP_RRLP_STATES_H

#include "RrlpExchange.h"

class TpRrlpState {
public:
    virtual ~TpRrlpState() = default;
    virtual const char* Name() const = 0;
    virtual void OnEntry(TpRrlpHandlerBase& rrlp) const;
    virtual void OnExit(TpRrlpHandlerBase& rrlp) const;
    virtual void OnMeasurePositionRequest(
        TpRrlpHandlerBase& rrlp, const zjx::asn1::ValueTree& tree, int request) const;
    virtual void OnAssistanceData(
        TpRrlpHandlerBase& rrlp, const zjx::asn1::ValueTree& tree, int data) const;
    virtual void OnRequestAssistanceData(
        TpRrlpHandlerBase& rrlp, const TpSuplAsstRequest* request) const;
    virtual void OnReportLocationInfo(
        TpRrlpHandlerBase& rrlp, const TpSuplLocationReport* report) const;
    virtual void OnReportGpsMeasurements(
        TpRrlpHandlerBase& rrlp, const TpSuplGpsMeasurements* report) const;
    virtual void OnProtocolError(TpRrlpHandlerBase& rrlp, int cause) const;

protected:
    void Unexpected(TpRrlpHandlerBase& rrlp, const char* what) const;
};

extern const TpRrlpState& TpRrlpStateReady;
extern const TpRrlpState& TpRrlpStateWait4More;
extern const TpRrlpState& TpRrlpStateInPositionUEA;
extern const TpRrlpState& TpRrlpStateInPositionUEB;

#endif
