// A test double of the RRLP handler a SUPL session embeds, for the programs that test the session
// without the RRLP exchange: it records the payloads and reports it is handed and answers what
// the script says. One program includes it once.
#ifndef TP_TESTS_RRLP_DOUBLE_H
#define TP_TESTS_RRLP_DOUBLE_H

#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "TpRrlpHandler.h"
#include "zjx/base/hex.h"

namespace {

struct RrlpScript {
    std::vector<std::string> pdus;    // hex of every payload handed over
    std::vector<std::string> reports; // "location", "measurements", "assistance"
    std::string answer_to_pdu;        // hex of the answer to a payload ("" none)
    bool ready_after_pdu = false;     // whether the exchange is closed after a payload
    std::string answer_to_report = "0203";
    TpSuplAsstRequest last_request = {};
    int resets = 0;
    std::function<void()> inside_pdu; // run while a payload is handled (a daemon calling back)
    bool ready = true;
};
RrlpScript rrlp;

} // namespace

TpRrlpHandler::TpRrlpHandler() = default;
TpRrlpHandler::~TpRrlpHandler() = default;

void TpRrlpHandler::Reset(TpSupl10Mgr* session, uint8_t* out, size_t size)
{
    session_ = session;
    out_ = out;
    out_size_ = size;
    encoded_length_ = 0;
    ++rrlp.resets;
}

namespace {
size_t put_answer(uint8_t* out, const std::string& hex)
{
    std::vector<uint8_t> bytes(hex.size() / 2);
    if (!zjx::hex_decode(hex, bytes))
        std::abort();
    if (!bytes.empty())
        memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}
} // namespace

void TpRrlpHandler::OnPdu(const uint8_t* octets, size_t length)
{
    rrlp.pdus.push_back(
        zjx::hex_encode(std::span<const uint8_t>(octets, length), zjx::HexCase::Lower));
    encoded_length_ = put_answer(out_, rrlp.answer_to_pdu);
    rrlp.ready = rrlp.ready_after_pdu;
    if (rrlp.inside_pdu)
        rrlp.inside_pdu();
}

void TpRrlpHandler::OnReportLocationInfo(const TpSuplLocationReport*)
{
    rrlp.reports.push_back("location");
    encoded_length_ = put_answer(out_, rrlp.answer_to_report);
    rrlp.ready = true;
}

void TpRrlpHandler::OnReportGpsMeasurements(const TpSuplGpsMeasurements*)
{
    rrlp.reports.push_back("measurements");
    encoded_length_ = put_answer(out_, rrlp.answer_to_report);
    rrlp.ready = true;
}

void TpRrlpHandler::OnRequestAssistanceData(const TpSuplAsstRequest* request)
{
    rrlp.reports.push_back("assistance");
    rrlp.last_request = *request;
    encoded_length_ = put_answer(out_, rrlp.answer_to_report);
    rrlp.ready = true;
}

bool TpRrlpHandler::IsReady() const { return rrlp.ready; }

#endif
