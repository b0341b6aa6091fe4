// The LBS1 message coders: the module's own ASN.1 text (lbs1.asn) read once by the platform's
// PER codec, messages as value trees in a codec context, and the statuses and error
// information the location-server client reports. Received cell and WLAN sites go one by one
// to the cell and WLAN managers through a site sink instead of staying in the message.
#ifndef TP_LBS1_CODEC_H
#define TP_LBS1_CODEC_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_tree.h"

// Coder statuses (0 is success).
constexpr int kLbs1Ok = 0;
constexpr int kLbs1InvalidEnumerated = -4;
constexpr int kLbs1InvalidChoice = -9;
constexpr int kLbs1OutOfMemory = -10;
constexpr int kLbs1BadValue = -14;
constexpr int kLbs1ConstraintViolation = -16;
constexpr int kLbs1EndOfInput = -20;  // the input bits ran out
constexpr int kLbs1BadEncoding = -21; // a malformed length or open type
constexpr int kLbs1NoManager = -47;   // no cell or WLAN manager for a site list

// A received enumeration value outside the root.
constexpr int32_t enumExtensionMarker = 2147483647;

// "unspecified" .. "unexpectedDataValue" for 0..5, "_UNKNOWN_" otherwise.
const char* Lbs1StatusName(int32_t status);

// The parsed LBS1 module (null only if the module text does not parse, which the tests rule
// out) and one of its types by name.
const zjx::asn1::AsnSyntax* Lbs1Syntax();
const zjx::asn1::AsnType* Lbs1Type(const char* name);
// The module text, as lbs1.asn holds it.
const char* Lbs1ModuleText();

// Where received sites go. Each operation takes one decoded Lbs1CellSite or Lbs1WlanSite
// node and returns 0, or a negative status that stops the decoding there (kLbs1OutOfMemory
// when the database takes no more). A missing operation makes a received list fail with
// kLbs1NoManager.
struct Lbs1SiteSink {
    int (*cell_site)(void* owner, const zjx::asn1::ValueTree& tree, int site) = nullptr;
    int (*wlan_site)(void* owner, const zjx::asn1::ValueTree& tree, int site) = nullptr;
    void* owner = nullptr;
};

// The first failure of an encoding or decoding: its status, the field text and value of a
// range failure ("'value'" for the named number types, "'pvalue->field'" for a component
// constrained in place), and the bit offset the decoder reached.
struct Lbs1ErrorInfo {
    int status = kLbs1Ok;
    std::string text;
    int64_t value = 0;
    bool has_value = false;
    size_t bit_offset = 0;
};

// A list written while a message is encoded: count(owner) elements, the index-th built by
// element(owner, index, tree, -1) as a new root of tree (its node, or a negative status).
struct Lbs1ListSource {
    int (*count)(void* owner) = nullptr;
    int (*element)(void* owner, int index, zjx::asn1::ValueTree& tree, int parent) = nullptr;
    void* owner = nullptr;
};
// The upload lists of a request: an empty cellArray (learned cells) or wlanArray (learned
// WLAN sites) in the message is written from its source.
struct Lbs1UploadSources {
    Lbs1ListSource cells, wlans;
};

// The codec context of one message: its memory (the value tree, bounded in nodes: running out
// is kLbs1OutOfMemory), the error information and the site sink.
class Lbs1Context {
public:
    explicit Lbs1Context(size_t max_nodes = 20000);

    zjx::asn1::ValueTree& tree() { return tree_; }
    const zjx::asn1::ValueTree& tree() const { return tree_; }
    const Lbs1ErrorInfo& error() const { return error_; }
    void set_site_sink(const Lbs1SiteSink* sink) { sink_ = sink; }
    void set_upload_sources(const Lbs1UploadSources* sources) { uploads_ = sources; }

    // Frees every message of the context and clears the error information.
    void Reset();
    // Frees one decoded or built message (a node and everything below it); none is a no-op.
    void Release(int node);

    // Encodes node as the named type; the encoding is padded with zero bits to whole octets.
    // Returns 0 or the first failing status (nothing is written to out then).
    [[nodiscard]] int Encode(const char* type, int node, std::vector<uint8_t>& out);
    // Decodes one value of the named type into a new node field under parent (-1: a root);
    // node receives it, used the octets consumed. Returns 0 or the first failing status; a
    // failed decoding adds nothing, but sites already handed to the sink stay there.
    [[nodiscard]] int Decode(const char* type, std::span<const uint8_t> in, int parent, int field,
        int& node, size_t* used = nullptr);

private:
    int fail(int status, std::string text, int64_t value, bool has_value);
    int check(const zjx::asn1::AsnType& declared, int node, bool named, int depth);
    // The source of the list at node of tree, when an upload source writes it (an empty
    // cellArray or wlanArray), and the source of a list type.
    const Lbs1ListSource* given(
        const zjx::asn1::AsnType& list, const zjx::asn1::ValueTree& tree, int node) const;
    const Lbs1ListSource* source_of(const zjx::asn1::AsnType& list) const;

    zjx::asn1::ValueTree tree_;
    Lbs1ErrorInfo error_;
    const Lbs1SiteSink* sink_ = nullptr;
    const Lbs1UploadSources* uploads_ = nullptr;
    friend class Lbs1SiteTaker;
    friend class Lbs1UploadGiver;
};

// The 32-bit tag of a CHOICE value: 1 for the first alternative, 0 for none chosen, and for an
// extension alternative a decoder met, the number of root alternatives plus 1 plus its index.
int Lbs1ChoiceTag(const char* choice_type, const zjx::asn1::ValueTree& tree, int node);

#endif
