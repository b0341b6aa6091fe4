// Conversions between the records of the library's API and the ULP elements of the messages,
// as value-tree nodes of the ULP module.
#ifndef TP_SUPL_CONV_H
#define TP_SUPL_CONV_H

#include <string_view>

#include "TpSupl10Mgr.h"
#include "TpSuplApi.h"
#include "zjx/asn1/value_tree.h"

// Adds nodes to a message tree and remembers when the tree's memory ran out, after which
// nothing more is added.
struct TpSuplBuilder {
    zjx::asn1::ValueTree& tree;
    bool out_of_memory = false;

    int Add(int parent, const char* field, int32_t value = 0);
    int AddString(int parent, const char* field, std::string_view bytes);
    int AddBits(int parent, const char* field, const uint8_t* bytes, int32_t bits);
};

namespace TpSuplConv {

// The length field (0 until encoded), the version 1.0.0 and an empty session id under a
// ULP-PDU node; the session id's node.
int PduHead(TpSuplBuilder& b, int pdu);

// The SETId alternative of a SET identity under parent (a "setId" node is added): the chosen
// alternative's index + 1, or 0 (nothing added, with its line) for an unsupported kind.
int SetIdToUlp(const TpSuplSetId& id, TpSuplBuilder& b, int parent);
void CapabilitiesFromApi(const TpSuplCapabilities& in, TpSuplSetCaps& out);
void CapabilitiesToApi(const TpSuplSetCaps& in, TpSuplCapabilities& out);
// A qoP element under parent.
void QoPToUlp(const TpSuplQoP& qop, TpSuplBuilder& b, int parent);
void QoPFromUlp(const zjx::asn1::ValueTree& tree, int qop, TpSuplQoP& out);
// A position element under parent.
void PositionToUlp(const TpSuplPosition& position, TpSuplBuilder& b, int parent);
void PositionFromUlp(const zjx::asn1::ValueTree& tree, int position, TpSuplPosition& out);
// A locationId element under parent; without measurements the GSM NMR and the WCDMA measured
// results stay out.
void LocationIdToUlp(
    const TpSuplLocationId& id, TpSuplBuilder& b, int parent, bool with_measurements);
// The daemon's request with the ULP limits applied (and the navigation-model data a request of
// the navigation model needs).
void AsstRequestFromApi(const TpSuplAsstRequest& in, TpSuplAsstRequest& out);
// Whether the request asks for anything.
bool AsstRequestAsksAny(const TpSuplAsstRequest& request);
// A requestedAssistData element under parent.
void AsstRequestToUlp(const TpSuplAsstRequest& request, TpSuplBuilder& b, int parent);
// A decoded RequestedAssistData back in the API's form.
void AsstRequestToApi(const zjx::asn1::ValueTree& tree, int node, TpSuplAsstRequest& out);
void NotificationFromUlp(const zjx::asn1::ValueTree& tree, int node, TpSuplNotification& out);
void SuplInitFromUlp(const zjx::asn1::ValueTree& tree, int node, TpSuplInit& out);

} // namespace TpSuplConv

// The child of node named field, or -1.
int TpSuplChild(const zjx::asn1::ValueTree& tree, int node, const char* field);
// The value of the child named field (fallback when absent).
int32_t TpSuplValue(
    const zjx::asn1::ValueTree& tree, int node, const char* field, int32_t fallback = 0);

#endif
