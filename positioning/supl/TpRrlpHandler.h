// The RRLP handler embedded in a SUPL session: it takes the RRLP octets of each received SUPL POS,
// runs the RRLP exchange (assistance handed to the daemon, measure-position requests answered
// with the daemon's fixes) and leaves its answer, if any, in the session's message buffer, from
// where the session sends it in a SUPL POS. The session reaches it only through the members
// below; the handler reaches the session through TpSupl10Mgr's accessors (TpSupl10Mgr.h). The
// exchange itself is TpRrlpHandlerBase (RrlpExchange.h), which the handler holds bound to its
// session (RrlpSession.cpp).
#ifndef TP_RRLP_HANDLER_H
#define TP_RRLP_HANDLER_H

#include <cstddef>
#include <cstdint>

#include "TpSuplApi.h"

class TpSupl10Mgr;
class TpRrlpState;
class TpRrlpSessionExchange;

class TpRrlpHandler {
public:
    TpRrlpHandler();
    virtual ~TpRrlpHandler();
    TpRrlpHandler(const TpRrlpHandler&) = delete;
    TpRrlpHandler& operator=(const TpRrlpHandler&) = delete;

    // A new exchange: clears the current and last references, the encoded length and the
    // more-messages flag; answers go to out (size octets).
    void Reset(TpSupl10Mgr* session, uint8_t* out, size_t size);
    // One received RRLP PDU; afterwards EncodedLength() octets of answer are in the output.
    void OnPdu(const uint8_t* octets, size_t length);
    // The daemon's reports, passed to the current RRLP state.
    void OnReportLocationInfo(const TpSuplLocationReport* report);
    void OnReportGpsMeasurements(const TpSuplGpsMeasurements* report);
    void OnRequestAssistanceData(const TpSuplAsstRequest* request);
    // Whether no RRLP exchange is open (the SUPL layer then waits for SUPL END).
    bool IsReady() const;
    // The length of the last encoded answer, 0 when none.
    size_t EncodedLength() const { return encoded_length_; }

protected:
    TpSupl10Mgr* session_ = nullptr;
    uint8_t* out_ = nullptr;
    size_t out_size_ = 0;
    size_t encoded_length_ = 0;
    const TpRrlpState* state_ = nullptr;
    friend class TpRrlpSessionExchange;
    TpRrlpSessionExchange* exchange_ = nullptr; // none only when it could not be allocated
};

#endif
