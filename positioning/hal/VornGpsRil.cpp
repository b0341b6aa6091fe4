// Position documents: the builders of the location, measurement and assistance-request
// documents the daemon sends over the control plane and the reader of the position
// instructions, locations and assistance data the network sends, both on libxml2's trees.
// Outside text is parsed without network access, without loading or substituting external
// entities and without any document type declaration, and bounded in size.
#include "VornGpsRil.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// ---- Codes and coordinates ----

constexpr double TWO_22 = 4194304.0;
constexpr double TWO_21 = 2097152.0;
// The reader scales by 90 / 2^23 and 360 / 2^24, which equal the builder's 45 / 2^22 and 45 /
// 2^21. The two pairs describe the same step, so a change to one must be mirrored in the other.
constexpr double TWO_23 = 8388608.0;
constexpr double TWO_24 = 16777216.0;

// Inverts metres = scale * (base^k - 1) and rounds k to the nearest integer through the added 0.5.
// With scale 10 and base 1.1, 100 m gives ln(11) / ln(1.1) = 25.16, so the code is 25, which
// decodes to about 98.3 m.
uint8_t CodeOf(double value, double scale, double base)
{
    // The negated comparison also catches NaN, which compares false with everything, so NaN, zero
    // and negative values give code 0 and never reach the logarithm.
    if (!(value > 0.0))
        return 0;
    double k = std::log(1.0 + value / scale) / std::log(base) + 0.5;
    // Caps the code at 127, infinity included, before the cast below, which would be undefined for
    // a double outside the int range.
    if (!(k < 127.0))
        return 127;
    return static_cast<uint8_t>(static_cast<int>(k));
}

// Integer part of a double, held inside the 32-bit range (a document may carry anything).
int32_t ToInt32(double value)
{
    // NaN fails this test and the inner one too, so it becomes 0, while anything at or below the
    // lower limit becomes INT32_MIN.
    if (!(value > -2147483648.0))
        return value < 0.0 ? INT32_MIN : 0;
    if (!(value < 2147483647.0))
        return INT32_MAX;
    // The value is now strictly between the limits, so the cast is defined. It truncates toward
    // zero: 98.9 becomes 98 and -98.9 becomes -98.
    return static_cast<int32_t>(value);
}

// Unsigned counterpart of ToInt32: negative values and NaN give 0, and values from 4294967295 up,
// infinity included, give UINT32_MAX. The uncertainty readers need this because an extreme code
// makes the power formula negative or infinite.
uint32_t ToUint32(double value)
{
    if (!(value > 0.0))
        return 0;
    if (!(value < 4294967295.0))
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// ---- Building ----

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// xmlNewTextChild escapes markup characters in the text, and a null text makes an empty element to
// hang children on. The new node belongs to the tree, so callers don't free it; the xmlFreeDoc in
// Finish does.
xmlNodePtr Add(xmlNodePtr parent, const char* name, const char* text = nullptr)
{
    return xmlNewTextChild(parent, nullptr, X(name), text != nullptr ? X(text) : nullptr);
}

xmlNodePtr AddInt(xmlNodePtr parent, const char* name, long long value)
{
    // The longest long long, -9223372036854775808, takes 20 characters and the terminator, so 24
    // bytes are enough.
    char text[24];
    snprintf(text, sizeof text, "%lld", value);
    return Add(parent, name, text);
}

// Writes six decimals, so 45 is sent as 45.000000. ReadEllipse reads such fields back through Real
// for that reason.
xmlNodePtr AddReal(xmlNodePtr parent, const char* name, double value)
{
    char text[64];
    snprintf(text, sizeof text, "%f", value);
    return Add(parent, name, text);
}

// Latitude goes out as a sign flag and a magnitude, longitude as one signed number. Latitude
// -33.75 gives north = 1 and degrees = 33.75 * 4194304 / 45 = 3145728; longitude -90 gives
// -4194304. ReadCoordinate reverses both.
void AddCoordinate(xmlNodePtr shape, double latitude, double longitude)
{
    xmlNodePtr coordinate = Add(shape, "coordinate");
    xmlNodePtr lat = Add(coordinate, "latitude");
    AddInt(lat, "north", latitude >= 0.0 ? 0 : 1);
    // The factor takes the sign of the latitude, so the product is not negative and the hemisphere
    // is carried by the flag alone.
    AddInt(lat, "degrees", ToInt32(latitude * (latitude >= 0.0 ? TWO_22 : -TWO_22) / 45.0));
    AddInt(coordinate, "longitude", ToInt32(longitude * TWO_21 / 45.0));
}

// Splits a signed altitude into a flag and a magnitude: -12 becomes height_above_surface 1 and
// height 12. The flag has to be written first, because ReadAltitude applies it at the moment it
// meets the height.
void AddAltitude(xmlNodePtr shape, int32_t altitude)
{
    xmlNodePtr node = Add(shape, "altitude");
    AddInt(node, "height_above_surface", altitude < 0 ? 1 : 0);
    // Widening before taking the absolute value matters for INT32_MIN, whose magnitude doesn't fit
    // in 32 bits.
    AddInt(node, "height", std::llabs(static_cast<long long>(altitude)));
}

// A new document with its root pos; null when libxml2 cannot make it.
xmlDocPtr NewDocument(xmlNodePtr* root)
{
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    if (doc == nullptr)
        return nullptr;
    *root = xmlNewNode(nullptr, X("pos"));
    // The root isn't attached to the document yet, so on this path only the document needs
    // freeing. After xmlDocSetRootElement the document owns the root and everything added under
    // it.
    if (*root == nullptr) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    xmlDocSetRootElement(doc, *root);
    return doc;
}

// Writes the document out, copies it into the buffer by the result rule and frees both.
int Finish(xmlDocPtr doc, char* buffer, int size)
{
    xmlChar* text = nullptr;
    int length = 0;
    // libxml2 allocates the output string and leaves it null on failure, which is what the check
    // below relies on. The string must be released with xmlFree.
    xmlDocDumpFormatMemory(doc, &text, &length, 0);
    // The tree is freed before the result is checked, so success and failure both release it.
    // Callers must not touch the document or its nodes after Finish.
    xmlFreeDoc(doc);
    if (text == nullptr || length < 0) {
        xmlFree(text);
        fprintf(stderr, "Document not created successfully.\n");
        return -1;
    }
    // A result below size means the whole text was copied; a result equal to size means it was
    // cut. With size 100, a 99-byte document returns 99 and is complete, while a 100-byte one
    // returns 100 and only 99 bytes are stored.
    int result = length < size ? length : size;
    if (buffer != nullptr && size > 0) {
        // One byte is held back for the terminator, so the buffer ends up NUL-terminated even when
        // the text is cut.
        int copied = length < size - 1 ? length : size - 1;
        memcpy(buffer, text, static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    xmlFree(text);
    return result;
}

// ---- Reading ----

bool Is(xmlNodePtr node, const char* name)
{
    // The node type is tested first because text and comment nodes carry names of their own. The
    // name match is exact and case-sensitive, and namespaces are ignored.
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// Element children of a node, in document order.
struct Children {
    // Start of the sibling chain, or null for an empty range. The range only borrows the tree, so
    // the document must outlive it.
    xmlNodePtr first;
    struct Iter {
        xmlNodePtr node;
        // Moves past the whitespace text, comments and other non-element nodes that sit between
        // elements. It runs in begin() as well as after each step, so the loop body sees elements
        // only.
        void Skip()
        {
            while (node != nullptr && node->type != XML_ELEMENT_NODE)
                node = node->next;
        }
        xmlNodePtr operator*() const { return node; }
        Iter& operator++()
        {
            node = node->next;
            Skip();
            return *this;
        }
        bool operator!=(const Iter& other) const { return node != other.node; }
    };
    Iter begin() const
    {
        Iter it{first};
        it.Skip();
        return it;
    }
    Iter end() const { return Iter{nullptr}; }
};
// A null node gives an empty range, so the readers can loop over the result without a check of
// their own.
Children Kids(xmlNodePtr node) { return Children{node != nullptr ? node->children : nullptr}; }

// The element's text content (entities of the document substituted); the caller frees it.
struct Text {
    xmlChar* text;
    // xmlNodeGetContent returns a fresh allocation, which the destructor releases. Pointers from
    // c_str() are valid only while this object lives.
    explicit Text(xmlNodePtr node) : text(xmlNodeGetContent(node)) { }
    ~Text() { xmlFree(text); }
    // Copying is disabled because two owners of one string would free it twice.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // A null content reads as an empty string, so the number readers return 0 and Bool returns
    // false.
    const char* c_str() const { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }
};

// Decimal integer of a field, wide enough for the unsigned 32-bit fields (square root of the
// semi-major axis, eccentricity, reserved words) that exceed the signed range; the field keeps
// its own width of it.
int64_t Long(xmlNodePtr node)
{
    Text text(node);
    // strtoll skips leading white space, stops at the first character that isn't a digit and
    // saturates on overflow, so "12abc" gives 12 and an empty field gives 0.
    return strtoll(text.c_str(), nullptr, 10);
}

// Decimal integer as atoi reads it, held inside the 32-bit range.
int32_t Int(xmlNodePtr node)
{
    // The clamp is done on the 64-bit value. "4294967295" becomes 2147483647 here, not the -1 that
    // a plain narrowing would give.
    int64_t value = Long(node);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Only the exact text "true" counts. "1", "TRUE" or a value with surrounding blanks reads as
// false.
bool Bool(xmlNodePtr node)
{
    Text text(node);
    return strcmp(text.c_str(), "true") == 0;
}

// Optional minus sign, digits, optional fraction, optional exponent ("E" or "e").
double Real(xmlNodePtr node)
{
    // Parsing by hand keeps the decimal point independent of the process locale, which strtod
    // would follow. For "-1.5E2" the sign is -1, the digits give 1.5, and the exponent multiplies
    // by 100, so the result is -150.
    Text text(node);
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    double sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        ++p;
    }
    double value = 0.0;
    // With no digit at this position the value stays 0, which is also the result for an empty
    // field or one that starts with some other character.
    while (*p >= '0' && *p <= '9')
        value = value * 10.0 + (*p++ - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10.0)
            value += (*p - '0') * scale;
    }
    if (*p == 'E' || *p == 'e') {
        ++p;
        int expSign = 1;
        if (*p == '-' || *p == '+') {
            expSign = *p == '-' ? -1 : 1;
            ++p;
        }
        int exponent = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops the exponent from growing past 9999, so the int can't overflow however many
            // digits follow, while the loop still consumes them. Such an exponent makes the power
            // infinite or zero, and ToInt32 turns an infinite or NaN product into a bounded
            // number.
            if (exponent < 1000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        value *= std::pow(10.0, expSign * exponent);
    }
    return sign * value;
}

// The literal attribute's value ("" when absent); the caller frees it.
struct Literal {
    xmlChar* text;
    // xmlGetProp returns an allocated copy of the attribute, or null when the element doesn't have
    // it. The default name suits the elements that carry an enumeration value in their literal
    // attribute; ReadRrcMeas passes other names.
    explicit Literal(xmlNodePtr node, const char* attribute = "literal")
        : text(xmlGetProp(node, X(attribute)))
    { }
    ~Literal() { xmlFree(text); }
    Literal(const Literal&) = delete;
    Literal& operator=(const Literal&) = delete;
    // Tells an absent attribute from an empty one, which c_str() can't do. ReadRrcMeas depends on
    // the difference for rep_amount.
    bool present() const { return text != nullptr; }
    bool operator==(const char* other) const
    {
        // An absent attribute equals no text, not even the empty string.
        return text != nullptr && strcmp(reinterpret_cast<const char*>(text), other) == 0;
    }
    const char* c_str() const { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }
};

// Turns the uncertainty code into whole metres, dropping the fraction: code 25 gives 98. A
// negative code gives 0 and a huge one UINT32_MAX.
void ReadMethodAccuracy(xmlNodePtr node, VornGpsRilPosInstruct* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "uncertainty"))
            out->accuracyMeter = ToUint32(VornGpsRilHorizontalMetres(Int(child)));
    }
}

// The preferred variants are folded into the plain methods, so the preference isn't kept. If more
// than one method element is present, the last one decides.
void ReadRrlpMethodType(xmlNodePtr node, VornGpsRilPosInstruct* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "ms_assisted") || Is(child, "ms_assisted_pref")) {
            out->positionMethod = VORN_GPS_RIL_METHOD_UE_ASSISTED;
            for (xmlNodePtr grand : Kids(child))
                if (Is(grand, "method_accuracy"))
                    ReadMethodAccuracy(grand, out);
        } else if (Is(child, "ms_assisted_no_accuracy")) {
            out->positionMethod = VORN_GPS_RIL_METHOD_UE_ASSISTED;
        } else if (Is(child, "ms_based") || Is(child, "ms_based_pref")) {
            out->positionMethod = VORN_GPS_RIL_METHOD_UE_BASED;
            for (xmlNodePtr grand : Kids(child))
                if (Is(grand, "method_accuracy"))
                    ReadMethodAccuracy(grand, out);
        }
    }
}

// Fills the timing from two elements that depend on each other: resp_time_seconds must come before
// mult_sets, because the latter moves the value already stored.
void ReadRrlpInstruct(xmlNodePtr node, VornGpsRilPosInstruct* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "RRLP_method_type")) {
            ReadRrlpMethodType(child, out);
        } else if (Is(child, "resp_time_seconds")) {
            out->timeoutSecond = Int(child);
        } else if (Is(child, "mult_sets")) {
            Literal literal(child);
            if (literal == "multiple") {
                // For repeated fixes the response time becomes the period and the timeout is
                // cleared. With resp_time_seconds 16, timePeriodMs ends as 16 and timeoutSecond as
                // 0, so the period holds whole seconds here, as it does in ReadRrcMeas.
                out->timePeriodMs = out->timeoutSecond;
                out->timeoutSecond = 0;
            } else if (literal == "one") {
                out->timePeriodMs = 0;
            }
        }
    }
}

// Reporting interval literal in ms; -1 for any other text.
int32_t IntervalMs(const Literal& literal)
{
    static const struct {
        const char* text;
        int32_t ms;
    } table[] = {{"ril0", 0}, {"ril0-25", 250}, {"ril0-5", 500}, {"ril1", 1000}, {"ril2", 2000},
        {"ril3", 3000}, {"ril4", 4000}, {"ril6", 6000}, {"ril8", 8000}, {"ril12", 12000},
        {"ril16", 16000}, {"ril20", 20000}, {"ril24", 24000}, {"ril28", 28000}, {"ril32", 32000},
        {"ril64", 64000}};
    for (const auto& entry : table)
        if (literal == entry.text)
            return entry.ms;
    return -1;
}

// Takes the method and accuracy from rep_quant and the timing from rep_crit. An unknown method
// literal leaves positionMethod as it was.
void ReadRrcMeas(xmlNodePtr node, VornGpsRilPosInstruct* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "rep_quant")) {
            for (xmlNodePtr grand : Kids(child)) {
                if (Is(grand, "RRC_method_type")) {
                    Literal literal(grand);
                    if (literal == "ue_based")
                        out->positionMethod = VORN_GPS_RIL_METHOD_UE_BASED;
                    else if (literal == "ue_assisted")
                        out->positionMethod = VORN_GPS_RIL_METHOD_UE_ASSISTED;
                } else if (Is(grand, "hor_acc")) {
                    for (xmlNodePtr accuracy : Kids(grand))
                        if (Is(accuracy, "method_accuracy"))
                            ReadMethodAccuracy(accuracy, out);
                }
            }
        } else if (Is(child, "rep_crit")) {
            for (xmlNodePtr grand : Kids(child)) {
                if (!Is(grand, "period_rep_crit"))
                    continue;
                // Both timings are cleared first, so an amount other than the ones handled below
                // leaves them at 0.
                out->timeoutSecond = 0;
                out->timePeriodMs = 0;
                // The temporary Literal lives until the end of this statement, long enough for the
                // lookup. A missing or unknown interval gives -1, which the integer division below
                // turns into 0.
                int32_t interval = IntervalMs(Literal(grand, "rep_interval_long"));
                Literal amount(grand, "rep_amount");
                // A missing rep_amount is treated like unlimited reports, so the interval becomes
                // a period. "ril8" gives 8000 / 1000 = 8.
                if (!amount.present() || amount == "ra-Infinity") {
                    out->timePeriodMs = interval / 1000;
                } else if (amount == "ra1") {
                    // A single report uses the interval as its timeout. Intervals under a second
                    // divide to 0, as "ril0-5" does with 500 / 1000, and then the default of 20
                    // seconds applies.
                    out->timeoutSecond = interval / 1000;
                    if (out->timeoutSecond == 0)
                        out->timeoutSecond = 20;
                }
            }
        }
    }
}

// Children are applied in document order to the same instruction, so a later element overwrites
// the fields an earlier one set.
void ReadPosMeas(xmlNodePtr node, VornGpsRilPosInstruct* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "meas_abort")) {
            out->positionMethod = VORN_GPS_RIL_METHOD_ABORT;
        } else if (Is(child, "RRLP_meas")) {
            for (xmlNodePtr grand : Kids(child))
                if (Is(grand, "RRLP_pos_instruct"))
                    ReadRrlpInstruct(grand, out);
        } else if (Is(child, "RRC_meas")) {
            ReadRrcMeas(child, out);
        }
    }
}

void ReadCoordinate(xmlNodePtr node, VornGpsRilPosition* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "latitude")) {
            // The flag and the degrees are gathered first and combined after the loop, so their
            // order in the document doesn't matter.
            int32_t north = 0;
            double degrees = 0.0;
            for (xmlNodePtr grand : Kids(child)) {
                if (Is(grand, "north"))
                    north = Int(grand);
                else if (Is(grand, "degrees"))
                    degrees = Int(grand);
            }
            // Reverses AddCoordinate: 3145728 * 90 / 8388608 = 33.75, and a flag other than 0
            // makes it -33.75.
            out->latitude = degrees * 90.0 / TWO_23;
            if (north != 0)
                out->latitude = -out->latitude;
        } else if (Is(child, "longitude")) {
            // Longitude carries its own sign: -4194304 * 360 / 16777216 = -90.
            out->longitude = Int(child) * 360.0 / TWO_24;
        }
    }
}

// The flag must come before the height, since the sign is applied as soon as the height is read. A
// height with no flag ahead of it counts as above the surface.
void ReadAltitude(xmlNodePtr node, VornGpsRilPosition* out)
{
    bool below = false;
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "height_above_surface")) {
            below = Int(child) == 1;
        } else if (Is(child, "height")) {
            int32_t height = Int(child);
            // Negating through unsigned arithmetic avoids the signed overflow that -height would
            // cause for INT32_MIN.
            out->altitude
                = below ? static_cast<int32_t>(0u - static_cast<uint32_t>(height)) : height;
        }
    }
}

// Takes one element at a time because the ellipse fields sit at different depths: inside
// uncert_ellipse for shape 3, directly under the shape for shape 5. Names it doesn't know are
// ignored.
void ReadEllipse(xmlNodePtr child, VornGpsRilPosition* out)
{
    if (Is(child, "uncert_semi_major"))
        out->semiMajor = ToUint32(VornGpsRilHorizontalMetres(Int(child)));
    else if (Is(child, "uncert_semi_minor"))
        out->semiMinor = ToUint32(VornGpsRilHorizontalMetres(Int(child)));
    else if (Is(child, "orient_major"))
        out->orientation = static_cast<uint16_t>(ToInt32(Real(child)));
    else if (Is(child, "confidence"))
        out->confidence = static_cast<uint8_t>(ToInt32(Real(child)));
}

// The kind numbers are the shape values used throughout: they index the names table in
// VornGpsRilBuildLocation and select the cases in ReadRefLocation, so all three must change
// together.
void ReadShape(xmlNodePtr node, VornGpsRilPosition* out)
{
    for (xmlNodePtr shape : Kids(node)) {
        int32_t kind = 0;
        if (Is(shape, "ellipsoid_point"))
            kind = 1;
        else if (Is(shape, "ellipsoid_point_uncert_circle"))
            kind = 2;
        else if (Is(shape, "ellipsoid_point_uncert_ellipse"))
            kind = 3;
        else if (Is(shape, "ellipsoid_point_alt"))
            kind = 4;
        else if (Is(shape, "ellipsoid_point_alt_uncertellipse"))
            kind = 5;
        if (kind == 0)
            continue; // the polygon and the other shapes
        // Set before the children are read, so the shape is recorded even if its content is empty.
        // With several known shapes the last one decides the kind, and fields only an earlier
        // shape had stay in place.
        out->shape = kind;
        for (xmlNodePtr child : Kids(shape)) {
            if (Is(child, "coordinate"))
                ReadCoordinate(child, out);
            else if (kind == 2 && Is(child, "uncert_circle"))
                out->radius = ToUint32(VornGpsRilHorizontalMetres(Int(child)));
            else if (kind == 3 && Is(child, "uncert_ellipse"))
                for (xmlNodePtr grand : Kids(child))
                    ReadEllipse(grand, out);
            else if ((kind == 4 || kind == 5) && Is(child, "altitude"))
                ReadAltitude(child, out);
            else if (kind == 5 && Is(child, "uncert_alt"))
                out->altitudeUnc = ToUint32(VornGpsRilAltitudeMetres(Int(child)));
            else if (kind == 5)
                ReadEllipse(child, out);
        }
    }
}

// Serves both the location message and the reference location of the assistance data, so a change
// here affects both.
void ReadLocationParameters(xmlNodePtr node, VornGpsRilPosition* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "time"))
            out->time = Int(child);
        else if (Is(child, "shape_data"))
            ReadShape(child, out);
    }
}

// time_of_fix and the time inside location_parameters are stored in the same field, and the one
// later in the document wins. The builder writes the same value to both.
void ReadLocation(xmlNodePtr node, VornGpsRilPosition* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "location_parameters"))
            ReadLocationParameters(child, out);
        else if (Is(child, "time_of_fix"))
            out->time = Int(child);
    }
}

// ---- Assistance data ----

// Opens the next element; false when memory runs out.
bool OpenElement(VornGpsRilAssistList* list)
{
    // Doubling needs a capacity above zero, which InitList sets up, so the list must have gone
    // through InitList first. It grows from 16 to 32 when the seventeenth element is opened.
    if (list->count == list->capacity) {
        int capacity = list->capacity * 2;
        // The result goes to a separate pointer because realloc leaves the old block alive on
        // failure. list->elems then still reaches it and VornGpsRilMessageFree can release it.
        auto** grown = static_cast<VornGpsRilAssistElem**>(
            realloc(list->elems, sizeof *list->elems * static_cast<size_t>(capacity)));
        if (grown == nullptr)
            return false;
        list->elems = grown;
        list->capacity = capacity;
    }
    // Elements start zeroed, and the readers depend on it: they store only what the document
    // contains and OR bits into flags.
    auto* elem = static_cast<VornGpsRilAssistElem*>(calloc(1, sizeof(VornGpsRilAssistElem)));
    if (elem == nullptr)
        return false;
    // The pointer is stored before count goes up, so the first count entries are valid allocations
    // at any time, which the freeing loop needs.
    list->elems[list->count] = elem;
    list->current = list->count;
    list->count++;
    return true;
}

// Leaves the list with one empty element already open, so ReadAssistData has somewhere to write at
// once. If the array can't be allocated, elems stays null and the free function skips the list.
bool InitList(VornGpsRilAssistList* list)
{
    list->capacity = 16;
    list->count = 0;
    list->current = 0;
    list->elems = static_cast<VornGpsRilAssistElem**>(
        calloc(static_cast<size_t>(list->capacity), sizeof *list->elems));
    if (list->elems == nullptr)
        return false;
    return OpenElement(list);
}

void ReadRefTime(xmlNodePtr node, VornGpsRilRefTime* out)
{
    int sats = 0;
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "GPS_time")) {
            for (xmlNodePtr grand : Kids(child)) {
                // A GPS week has 604800000 ms, so a time of week fits the signed range that Int
                // clamps to.
                if (Is(grand, "GPS_TOW_msec"))
                    out->gpsTow = static_cast<uint32_t>(Int(grand));
                else if (Is(grand, "GPS_week"))
                    out->gpsWeek = static_cast<uint16_t>(Int(grand));
            }
        } else if (Is(child, "GPS_TOW_assist")) {
            // Satellites beyond the array are skipped, not treated as an error, and the loop goes
            // on so that a GPS_time element after them is still read.
            if (sats >= VORN_GPS_RIL_MAX_TOW_SATS)
                continue;
            VornGpsRilTowSat& sat = out->sats[sats++];
            for (xmlNodePtr grand : Kids(child)) {
                if (Is(grand, "sat_id"))
                    sat.satId = static_cast<uint8_t>(Int(grand));
                else if (Is(grand, "tlm_word"))
                    sat.tlmWord = static_cast<uint16_t>(Int(grand));
                else if (Is(grand, "anti_sp"))
                    sat.antiSpoof = Bool(grand);
                else if (Is(grand, "alert"))
                    sat.alert = Bool(grand);
                else if (Is(grand, "tlm_res"))
                    sat.tlmRes = static_cast<uint8_t>(Int(grand));
            }
        }
    }
    // Counts the entries used, not the elements seen, so it can't exceed the array size.
    out->count = static_cast<uint8_t>(sats);
}

// Reads into a temporary position to reuse the shape reader, then copies the fields that belong to
// the shape found. The flags tell the consumer which of the optional fields were filled.
void ReadRefLocation(xmlNodePtr node, VornGpsRilRefLocation* out)
{
    VornGpsRilPosition position = {};
    ReadLocationParameters(node, &position);
    // With no known shape nothing is copied and the record stays zeroed. The caller has already
    // set its data type, so it still takes a place in the list.
    if (position.shape < 1 || position.shape > 5)
        return;
    out->latitude = position.latitude;
    out->longitude = position.longitude;
    switch (position.shape) {
    case 2:
        out->horizontalUnc = static_cast<uint16_t>(position.radius);
        out->flags |= VORN_GPS_RIL_LOC_HOR_UNC;
        break;
    case 3:
        // The two semi-axes are averaged into one radius: 98 and 50 give 74. The sum is made in 64
        // bits because two large 32-bit values could wrap.
        out->horizontalUnc = static_cast<uint16_t>(
            (static_cast<uint64_t>(position.semiMajor) + position.semiMinor) / 2);
        out->flags |= VORN_GPS_RIL_LOC_HOR_UNC;
        break;
    case 4:
        out->altitude = static_cast<int16_t>(position.altitude);
        out->flags |= VORN_GPS_RIL_LOC_ALT;
        break;
    case 5:
        out->altitude = static_cast<int16_t>(position.altitude);
        out->horizontalUnc = static_cast<uint16_t>(
            (static_cast<uint64_t>(position.semiMajor) + position.semiMinor) / 2);
        out->altitudeUnc = static_cast<uint16_t>(position.altitudeUnc);
        out->flags |= VORN_GPS_RIL_LOC_ALT | VORN_GPS_RIL_LOC_HOR_UNC | VORN_GPS_RIL_LOC_ALT_UNC;
        break;
    // Shape 1 has a latitude and longitude only, so no flag is set.
    default:
        break;
    }
}

// One integer field of a record, by its element name.
template <typename Record> struct IntField {
    const char* name;
    // Stores the value converted to the member's own type. A lambda without captures converts to
    // this plain function pointer, so the tables need no allocation.
    void (*store)(Record&, int64_t);
};
// The element name is made from the member name by the # operator, so renaming a member of the
// record also changes the XML element that is read into it.
#define VORN_FIELD(Record, member)                                                                 \
    IntField<Record>                                                                               \
    {                                                                                              \
#member, [](Record & r, int64_t v) { r.member = static_cast<decltype(r.member)>(v); }      \
    }

// Order has no meaning here, since ReadFields looks elements up by name. A new field needs a
// member in the record and a line in this table.
const IntField<VornGpsRilEphemeris> kEphFields[] = {
    VORN_FIELD(VornGpsRilEphemeris, l2_code),
    VORN_FIELD(VornGpsRilEphemeris, ura),
    VORN_FIELD(VornGpsRilEphemeris, sv_health),
    VORN_FIELD(VornGpsRilEphemeris, iodc),
    VORN_FIELD(VornGpsRilEphemeris, l2p_flag),
    VORN_FIELD(VornGpsRilEphemeris, esr1),
    VORN_FIELD(VornGpsRilEphemeris, esr2),
    VORN_FIELD(VornGpsRilEphemeris, esr3),
    VORN_FIELD(VornGpsRilEphemeris, esr4),
    VORN_FIELD(VornGpsRilEphemeris, tgd),
    VORN_FIELD(VornGpsRilEphemeris, toc),
    VORN_FIELD(VornGpsRilEphemeris, af2),
    VORN_FIELD(VornGpsRilEphemeris, af1),
    VORN_FIELD(VornGpsRilEphemeris, af0),
    VORN_FIELD(VornGpsRilEphemeris, crs),
    VORN_FIELD(VornGpsRilEphemeris, delta_n),
    VORN_FIELD(VornGpsRilEphemeris, m0),
    VORN_FIELD(VornGpsRilEphemeris, cuc),
    VORN_FIELD(VornGpsRilEphemeris, ecc),
    VORN_FIELD(VornGpsRilEphemeris, cus),
    VORN_FIELD(VornGpsRilEphemeris, power_half),
    VORN_FIELD(VornGpsRilEphemeris, toe),
    VORN_FIELD(VornGpsRilEphemeris, fit_flag),
    VORN_FIELD(VornGpsRilEphemeris, aoda),
    VORN_FIELD(VornGpsRilEphemeris, cic),
    VORN_FIELD(VornGpsRilEphemeris, omega0),
    VORN_FIELD(VornGpsRilEphemeris, cis),
    VORN_FIELD(VornGpsRilEphemeris, i0),
    VORN_FIELD(VornGpsRilEphemeris, crc),
    VORN_FIELD(VornGpsRilEphemeris, omega),
    VORN_FIELD(VornGpsRilEphemeris, omega_dot),
    VORN_FIELD(VornGpsRilEphemeris, idot),
};

const IntField<VornGpsRilAlmSat> kAlmFields[] = {
    VORN_FIELD(VornGpsRilAlmSat, data_id),
    VORN_FIELD(VornGpsRilAlmSat, sat_id),
    VORN_FIELD(VornGpsRilAlmSat, alm_ecc),
    VORN_FIELD(VornGpsRilAlmSat, alm_toa),
    VORN_FIELD(VornGpsRilAlmSat, alm_ksii),
    VORN_FIELD(VornGpsRilAlmSat, alm_omega_dot),
    VORN_FIELD(VornGpsRilAlmSat, alm_sv_health),
    VORN_FIELD(VornGpsRilAlmSat, alm_power_half),
    VORN_FIELD(VornGpsRilAlmSat, alm_omega0),
    VORN_FIELD(VornGpsRilAlmSat, alm_omega),
    VORN_FIELD(VornGpsRilAlmSat, alm_m0),
    VORN_FIELD(VornGpsRilAlmSat, alm_af0),
    VORN_FIELD(VornGpsRilAlmSat, alm_af1),
};
#undef VORN_FIELD

// The array is taken by reference so its length is deduced and the loop follows the table. Unknown
// elements are ignored, missing ones leave the member unchanged, and a repeated one overwrites the
// earlier value.
template <typename Record, size_t N>
void ReadFields(xmlNodePtr node, const IntField<Record> (&fields)[N], Record* out)
{
    for (xmlNodePtr child : Kids(node)) {
        for (const IntField<Record>& field : fields) {
            if (Is(child, field.name)) {
                // Long is used and not Int, because the clamp in Int would turn 4294967295 into
                // 2147483647 before an unsigned field could take it.
                field.store(*out, Long(child));
                break;
            }
        }
    }
}

// A status literal without a branch below leaves satStatus at the 0 the element was allocated
// with.
void ReadNavModel(xmlNodePtr node, VornGpsRilNavModel* out)
{
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "sat_id")) {
            out->satId = static_cast<uint8_t>(Int(child));
        } else if (Is(child, "sat_status")) {
            Literal literal(child);
            if (literal == "NS_NN-U")
                out->satStatus = 1;
            else if (literal == "REVD")
                out->satStatus = 4;
            // "ES_NN-U", "NS_NN" and "ES_SN" are recognised and leave the status 0.
        } else if (Is(child, "ephem_and_clock")) {
            ReadFields(child, kEphFields, &out->eph);
        }
    }
}

void ReadAcqAssist(xmlNodePtr node, VornGpsRilAcqAssist* out)
{
    int sats = 0;
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "tow_msec")) {
            out->gpsTow = static_cast<uint32_t>(Int(child));
        } else if (Is(child, "sat_info")) {
            // Extra satellites are dropped while the loop continues, so a tow_msec after them is
            // still taken.
            if (sats >= VORN_GPS_RIL_MAX_ACQ_SATS)
                continue;
            VornGpsRilAcqSat& sat = out->sats[sats++];
            for (xmlNodePtr grand : Kids(child)) {
                if (Is(grand, "sat_id")) {
                    sat.satId = static_cast<uint8_t>(Int(grand));
                } else if (Is(grand, "dopl0")) {
                    sat.dopl0 = static_cast<int16_t>(Int(grand));
                } else if (Is(grand, "dopl_extra")) {
                    // The two extra Doppler values are useful only as a pair, so dopplerExtra is
                    // set only when both elements were present.
                    bool dopl1 = false;
                    bool uncert = false;
                    for (xmlNodePtr extra : Kids(grand)) {
                        if (Is(extra, "dopl1")) {
                            sat.dopl1 = static_cast<uint8_t>(Int(extra));
                            dopl1 = true;
                        } else if (Is(extra, "dopl1_uncert")) {
                            // The position in this table is the stored code: "hz50" gives 2. The
                            // loop bound below must match the number of entries.
                            static const char* const codes[]
                                = {"hz200", "hz100", "hz50", "hz25", "hz12-5"};
                            Literal literal(extra);
                            for (int i = 0; i < 5; ++i)
                                if (literal == codes[i])
                                    sat.doplUncert = i;
                            uncert = true;
                        }
                    }
                    sat.dopplerExtra = dopl1 && uncert;
                } else if (Is(grand, "code_ph")) {
                    sat.codePh = static_cast<uint16_t>(Int(grand));
                } else if (Is(grand, "code_ph_int")) {
                    sat.codePhInt = static_cast<uint8_t>(Int(grand));
                } else if (Is(grand, "GPS_bitno")) {
                    sat.gpsBitNo = static_cast<uint8_t>(Int(grand));
                } else if (Is(grand, "srch_w")) {
                    sat.srchW = Int(grand);
                } else if (Is(grand, "az_el")) {
                    bool az = false;
                    bool elev = false;
                    for (xmlNodePtr angle : Kids(grand)) {
                        if (Is(angle, "az")) {
                            sat.az = static_cast<uint8_t>(Int(angle));
                            az = true;
                        } else if (Is(angle, "elev")) {
                            sat.elev = static_cast<uint8_t>(Int(angle));
                            elev = true;
                        }
                    }
                    // As with the Doppler pair, the angles are marked present only if both azimuth
                    // and elevation were found.
                    sat.azEl = az && elev;
                }
            }
        }
    }
    out->count = static_cast<uint8_t>(sats);
}

void ReadAlmanac(xmlNodePtr node, VornGpsRilAlmanac* out)
{
    int sats = 0;
    for (xmlNodePtr child : Kids(node)) {
        if (Is(child, "wna")) {
            out->wna = static_cast<uint8_t>(Int(child));
        } else if (Is(child, "alm_elem")) {
            if (sats >= VORN_GPS_RIL_MAX_ALM_SATS)
                continue;
            // The slot is taken even if the element holds no known field, so count equals the
            // number of alm_elem children up to the limit.
            ReadFields(child, kAlmFields, &out->sats[sats++]);
        }
    }
    out->count = static_cast<uint8_t>(sats);
}

// Reads every GPS_assist child into the list; false when memory ran out.
bool ReadAssistData(xmlNodePtr node, VornGpsRilAssistList* list)
{
    // On failure the list keeps whatever was allocated, and the caller still has to pass the
    // message to VornGpsRilMessageFree.
    if (!InitList(list)) {
        printf("Failed on context initialization.");
        return false;
    }
    for (xmlNodePtr assist : Kids(node)) {
        if (!Is(assist, "GPS_assist"))
            continue;
        for (xmlNodePtr child : Kids(assist)) {
            // Looked up again in each round, because OpenElement moves current to the new element
            // and may also move the pointer array.
            VornGpsRilAssistElem* elem = list->elems[list->current];
            if (Is(child, "ref_time")) {
                elem->dataType = VORN_GPS_RIL_ASST_REF_TIME;
                ReadRefTime(child, &elem->refTime);
            } else if (Is(child, "location_parameters")) {
                elem->dataType = VORN_GPS_RIL_ASST_REF_LOC;
                ReadRefLocation(child, &elem->refLocation);
            } else if (Is(child, "nav_model_elem")) {
                elem->dataType = VORN_GPS_RIL_ASST_NAV_MODEL;
                ReadNavModel(child, &elem->navModel);
            } else if (Is(child, "acqu_assist")) {
                elem->dataType = VORN_GPS_RIL_ASST_ACQ;
                ReadAcqAssist(child, &elem->acqAssist);
            } else if (Is(child, "almanac")) {
                elem->dataType = VORN_GPS_RIL_ASST_ALMANAC;
                ReadAlmanac(child, &elem->almanac);
            } else {
                // A skipped child leaves the open element unused, so the next known child fills
                // it.
                continue; // ionosphere, UTC, DGPS, real-time integrity
            }
            // Opens the next element as soon as one is filled, so a completed list ends in one
            // empty element: three records give count 4 and current 3. Code that walks the list
            // has to allow for that last entry.
            if (!OpenElement(list))
                return false;
        }
    }
    return true;
}

} // namespace

// Scale and base must match VornGpsRilHorizontalMetres below, since the two functions are inverses
// apart from rounding. The altitude pair is bound in the same way.
uint8_t VornGpsRilHorizontalCode(double metres) { return CodeOf(metres, 10.0, 1.1); }
// The finer base 1.025 gives smaller steps over a shorter range: the top code 127 stands for about
// 990 m.
uint8_t VornGpsRilAltitudeCode(double metres) { return CodeOf(metres, 45.0, 1.025); }
// The code isn't limited here. A negative one gives a negative result and a very large one
// infinity, which is why the readers pass the result through ToUint32.
double VornGpsRilHorizontalMetres(int32_t code) { return 10.0 * (std::pow(1.1, code) - 1.0); }
double VornGpsRilAltitudeMetres(int32_t code) { return 45.0 * (std::pow(1.025, code) - 1.0); }

int VornGpsRilBuildLocation(char* buffer, int size, const VornGpsRilPosition& p)
{
    if (p.shape == VORN_GPS_RIL_positionInvalid) {
        fprintf(stderr, "Received an invalid shape type = VORN_GPS_RIL_positionInvalid.\n");
        return -1;
    }
    // Keeps the shape within the six entries of the names table it indexes below.
    if (p.shape < 0 || p.shape > 5) {
        fprintf(stderr, "Received a unsupported shape type = %d.\n", (int)p.shape);
        return -1;
    }
    xmlNodePtr root = nullptr;
    xmlDocPtr doc = NewDocument(&root);
    if (doc == nullptr) {
        fprintf(stderr, "Document not created successfully.\n");
        return -1;
    }
    xmlNodePtr location = Add(root, "location");
    xmlNodePtr parameters = Add(location, "location_parameters");
    AddInt(parameters, "time", p.time);
    xmlNodePtr shapeData = Add(parameters, "shape_data");
    // Indexed by the shape value, so the order must agree with the kinds assigned in ReadShape.
    static const char* const names[] = {nullptr, "ellipsoid_point", "ellipsoid_point_uncert_circle",
        "ellipsoid_point_uncert_ellipse", "ellipsoid_point_alt",
        "ellipsoid_point_alt_uncertellipse"};
    xmlNodePtr shape = Add(shapeData, names[p.shape]);
    AddCoordinate(shape, p.latitude, p.longitude);
    switch (p.shape) {
    case 2:
        // The radius goes out as a code, so a round trip is not exact: 100 m is sent as 25 and
        // read back as 98.
        AddInt(shape, "uncert_circle", VornGpsRilHorizontalCode(p.radius));
        break;
    case 3: {
        xmlNodePtr ellipse = Add(shape, "uncert_ellipse");
        AddInt(ellipse, "uncert_semi_major", VornGpsRilHorizontalCode(p.semiMajor));
        AddInt(ellipse, "uncert_semi_minor", VornGpsRilHorizontalCode(p.semiMinor));
        AddReal(ellipse, "orient_major", p.orientation);
        AddReal(ellipse, "confidence", p.confidence);
        break;
    }
    case 4:
        AddAltitude(shape, p.altitude);
        break;
    case 5:
        AddAltitude(shape, p.altitude);
        // Shape 5 has its ellipse fields directly under the shape, without the uncert_ellipse
        // wrapper of shape 3. ReadShape expects this difference.
        AddInt(shape, "uncert_semi_major", VornGpsRilHorizontalCode(p.semiMajor));
        AddInt(shape, "uncert_semi_minor", VornGpsRilHorizontalCode(p.semiMinor));
        AddReal(shape, "orient_major", p.orientation);
        AddReal(shape, "confidence", p.confidence);
        AddInt(shape, "uncert_alt", VornGpsRilAltitudeCode(p.altitudeUnc));
        break;
    default:
        break;
    }
    AddInt(location, "time_of_fix", p.time);
    // Finish frees the document on success and on failure, so no cleanup is needed after it.
    return Finish(doc, buffer, size);
}

int VornGpsRilBuildMeasurement(char* buffer, int size, const VornGpsRilMeasurement& m)
{
    xmlNodePtr root = nullptr;
    xmlDocPtr doc = NewDocument(&root);
    if (doc == nullptr) {
        fprintf(stderr, "Document not created successfully.\n");
        return -1;
    }
    xmlNodePtr meas = Add(root, "GPS_meas");
    xmlNodePtr refTime = Add(meas, "ref_time_only");
    AddInt(refTime, "tow_msec", m.refTime);
    // The count is held between 0 and the array size, so a wrong count can't make the loop read
    // outside m.sats.
    int count = m.count < 0 ? 0 : m.count;
    if (count > VORN_GPS_RIL_MAX_MEAS_SATS)
        count = VORN_GPS_RIL_MAX_MEAS_SATS;
    for (int i = 0; i < count; ++i) {
        const VornGpsRilMeasSat& s = m.sats[i];
        xmlNodePtr params = Add(meas, "meas_params");
        AddInt(params, "sat_id", s.satId);
        AddInt(params, "carr2_noise", s.cn0);
        AddInt(params, "dopl", s.doppler);
        AddInt(params, "whole_chips", s.wholeChips);
        AddInt(params, "fract_chips", s.fractChips);
        static const char* const paths[] = {"not_measure", "low", "medium", "high"};
        // Values outside 1 to 3 are sent as "not_measure", which also keeps the index inside the
        // table.
        Add(params, "multi_path", paths[s.multipath >= 1 && s.multipath <= 3 ? s.multipath : 0]);
        AddInt(params, "psr_rms_err", s.psrRmsErr);
    }
    return Finish(doc, buffer, size);
}

int VornGpsRilBuildAssistReq(char* buffer, int size, const VornGpsRilAssistReq& r)
{
    xmlNodePtr root = nullptr;
    xmlDocPtr doc = NewDocument(&root);
    if (doc == nullptr) {
        fprintf(stderr, "Document not created successfully.\n");
        return -1;
    }
    xmlNodePtr req = Add(root, "GPS_assist_req");
    // Only the upper side is clamped here; a zero or negative count fails the test below, and then
    // the nav_addl_data element is left out altogether.
    int count = r.count > VORN_GPS_RIL_MAX_ADDL_SATS ? VORN_GPS_RIL_MAX_ADDL_SATS : r.count;
    if (count > 0) {
        xmlNodePtr addl = Add(req, "nav_addl_data");
        AddInt(addl, "GPS_week", r.gpsWeek);
        AddInt(addl, "GPS_toe", r.gpsToe);
        AddInt(addl, "ttoe_limit", r.ttoeLimit);
        for (int i = 0; i < count; ++i) {
            xmlNodePtr sat = Add(addl, "addl_req_sat");
            AddInt(sat, "sat_id", r.satId[i]);
            AddInt(sat, "iode", r.iode[i]);
        }
    }
    // Writes the request flags as attributes of GPS_assist_req. They end up in its start tag, so
    // it doesn't matter that they are added after the child elements.
    auto flag
        = [&](const char* name, bool on) { xmlNewProp(req, X(name), X(on ? "true" : "false")); };
    flag("alm_req", (r.assistanceFlag & VORN_GPS_RIL_REQ_ALM) != 0);
    // The requests with a fixed false have no bit in assistanceFlag here, but they are still
    // written, so the element carries the same nine attributes each time.
    flag("UTC_model_req", false);
    flag("ion_req", false);
    flag("nav_model_req", (r.assistanceFlag & VORN_GPS_RIL_REQ_NAV_MODEL) != 0);
    flag("DGPS_corr_req", false);
    flag("ref_loc_req", (r.assistanceFlag & VORN_GPS_RIL_REQ_REF_LOC) != 0);
    flag("ref_time_req", (r.assistanceFlag & VORN_GPS_RIL_REQ_REF_TIME) != 0);
    flag("aqu_assist_req", (r.assistanceFlag & VORN_GPS_RIL_REQ_ACQ) != 0);
    flag("rt_integr_req", false);
    return Finish(doc, buffer, size);
}

// Reads the first known child of pos into the message and returns 0, or -1 on failure. A negative
// length means the text is NUL-terminated. A pos root with no known child also returns 0, with
// kind left at 0.
int VornGpsRilDecode(VornGpsRilMessage* message, const char* text, int length)
{
    // Zeroing comes before any return, so VornGpsRilMessageFree can be called after any outcome.
    // It also overwrites an old list pointer, so a message that is used again must be freed first.
    memset(message, 0, sizeof *message);
    if (text == nullptr)
        return -1;
    // Scanning one byte past the limit is enough to tell a text of exactly the maximum size from a
    // longer one, without running over the whole of a huge string.
    size_t size = length < 0 ? strnlen(text, VORN_GPS_RIL_MAX_DOCUMENT + 1) : (size_t)length;
    if (size > (size_t)VORN_GPS_RIL_MAX_DOCUMENT) {
        fprintf(stderr, "XML document too large (over %d bytes), not parsed.\n",
            VORN_GPS_RIL_MAX_DOCUMENT);
        return -1;
    }
    // A counted text goes through a NUL-terminated heap copy; the parse stops at its first NUL.
    char* copy = nullptr;
    if (length >= 0) {
        // The extra byte is for the terminator. A counted text may have none, and both strlen and
        // the error output below need one.
        copy = static_cast<char*>(malloc(size + 1));
        if (copy == nullptr) {
            fprintf(stderr, "Cannot malloc this string size. xmlStrSz=%d\n", length);
            return -1;
        }
        memcpy(copy, text, size);
        copy[size] = '\0';
        text = copy;
        // Anything after an embedded NUL is dropped, so the size given to the parser agrees with
        // the text that strlen sees.
        size = strlen(copy);
    }
    // No network, no external entities or DTD loading (no XML_PARSE_NOENT, XML_PARSE_DTDLOAD),
    // libxml2's default limits (no XML_PARSE_HUGE); libxml2's own messages stay quiet.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The size was checked against VORN_GPS_RIL_MAX_DOCUMENT above, so it fits the int parameter.
    xmlDocPtr doc = xmlReadMemory(text, (int)size, nullptr, nullptr, options);
    int result = 0;
    if (doc == nullptr) {
        fprintf(stderr, "XML string not parsed successfully. XML_Str=\"%.*s\".\n", 1024, text);
        result = -1;
    } else if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        // Position documents declare no document type; one that does could define entities.
        fprintf(stderr, "XML document with a document type declaration refused.\n");
        result = -1;
    } else {
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (root == nullptr) {
            fprintf(stderr, "It's an empty document.\n");
            result = -1;
        } else if (xmlStrcmp(root->name, X("pos")) != 0) {
            fprintf(stderr, "XML document of the wrong type, root node != pos\n");
            result = -1;
        } else {
            // Only the first recognised child is read and the loop then ends, so a message has a
            // single kind. Unknown elements ahead of it are passed over.
            for (xmlNodePtr child : Kids(root)) {
                if (Is(child, "pos_meas")) {
                    message->kind = VORN_GPS_RIL_MSG_POS_INSTRUCT;
                    ReadPosMeas(child, &message->instruct);
                    break;
                }
                if (Is(child, "location")) {
                    message->kind = VORN_GPS_RIL_MSG_LOCATION;
                    ReadLocation(child, &message->location);
                    break;
                }
                if (Is(child, "assist_data")) {
                    message->kind = VORN_GPS_RIL_MSG_ASSIST;
                    // When memory runs out the kind is already set and the list is partly filled,
                    // so the caller must check the result and still free the message.
                    if (!ReadAssistData(child, &message->assist))
                        result = -1;
                    break;
                }
            }
        }
    }
    // The tree can go now because the message holds numbers and its own allocations, with no
    // pointer into the document. xmlFreeDoc and free both accept null, so the failure paths share
    // this cleanup.
    xmlFreeDoc(doc);
    free(copy);
    return result;
}

// Releases the assistance list, the only memory a message owns. For the other kinds elems is null
// after the zeroing in VornGpsRilDecode, and there is nothing to free.
void VornGpsRilMessageFree(VornGpsRilMessage* message)
{
    VornGpsRilAssistList& list = message->assist;
    if (list.elems != nullptr) {
        // count includes the empty element left open at the end, so that one is released too.
        for (int i = 0; i < list.count; ++i)
            free(list.elems[i]);
        free(list.elems);
    }
    // Clearing the list makes a second call harmless, because elems is null then.
    list = {};
}
