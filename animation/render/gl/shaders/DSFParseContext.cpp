// The shader-set reader over the runtime's XML parser.
#include "DSFParseContext.h"

#include <cstdio>
#include <cstring>

#include "HNPlayer.h"
#include "ShaderDispatch.h"
#include "YLMemoryManager.h"
#include "YLString.h"
#include "vzHAL.h"

namespace {

// Turns XML parser events into shader descriptions. parse creates a context on the player's heap
// and gives it to the parser as callback; start events gather a name, a group, inputs and code in
// the context's fields, and the end of a Shader element moves them into a ShaderDescription for
// the dispatcher. Section elements record a category that later Input elements read, and a
// CodeInput element leaves its kinds for the CDATA block after it. Content errors are reported and
// reading continues, so an incomplete input can still reach a description. unzipShaderData stands
// apart: it inflates a packed set into a buffer its caller must free.
const char* textOf(const YLString* s) { return YLString_text(s); }
uint32_t lengthOf(const YLString* s) { return YLString_length(s); }

// Compares attribute names through the lower-case table, so case does not matter here, while
// isText, used for element names and the api value, compares bytes exactly. The length test comes
// first and keeps the loop inside both texts.
bool isAttribute(const YLString* s, const char* word)
{
    const uint32_t n = lengthOf(s);
    if (std::strlen(word) != n)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (yl_tolower_table[uint8_t(textOf(s)[i])] != yl_tolower_table[uint8_t(word[i])])
            return false;
    return true;
}

bool isText(const YLString* s, const char* word)
{
    const uint32_t n = lengthOf(s);
    return std::strlen(word) == n && std::memcmp(textOf(s), word, n) == 0;
}

// A decimal number with an optional sign; 0 for anything else, clamped to 32 bits.
int32_t decimal(const YLString* s)
{
    // Reading stops at the first character that is not a digit, so "12px" gives 12 and "px" gives
    // 0.
    const char* p = textOf(s);
    const char* end = p + lengthOf(s);
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    int64_t v = 0;
    // Clamping after each digit keeps v * 10 far inside 64 bits however long the text is:
    // "99999999999" stays at 2147483647, and with a minus sign it gives -2147483647.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if ((v = v * 10 + (*p - '0')) > INT32_MAX)
            v = INT32_MAX;
    return int32_t(negative ? -v : v);
}

void xmlError(HNPlayer* player, const char* text)
{
    shaderReport(player, kShaderXMLErrorPrefix, "%s", text);
}

} // namespace

int32_t DSFParseContext::matchShaderElementCategory(const YLString* name)
{
    // The order must follow the kCategory values, because the result is the index plus one:
    // "Shader" at index 1 gives kCategoryShader, 2.
    static const char* const kNames[]
        = {"DSF", "Shader", "StreamInput", "SceneInput", "MaterialInput", "CodeInput", "Input"};
    for (int32_t i = 0; i < 7; ++i)
        if (isText(name, kNames[i]))
            return i + 1;
    return kCategoryNone;
}

DSFParseContext::DSFParseContext(HNPlayer* owner, ShaderDispatch* target)
    : player(owner), heap(owner->heap), dispatcher(target)
{
    // push grows the list through this heap pointer, so it has to be set before the first input is
    // added.
    inputs.heap = heap;
}

DSFParseContext::~DSFParseContext()
{
    // A parse that stops inside a Shader element leaves a partly gathered shader here. Its strings
    // and code go first, then release frees the array that held the inputs.
    clearShader();
    inputs.release();
}

void DSFParseContext::clearShader()
{
    // The stored inputs own string references that the list itself knows nothing about, so they
    // are released one by one before the list is emptied.
    for (uint32_t i = 0; i < inputs.count; ++i)
        inputs.items[i].release();
    inputs.clear();
    for (ShaderDescription::CodeInput** c : {&vertexCode, &fragmentCode})
        if (*c != nullptr) {
            (*c)->freeCode();
            YLMemoryManager::free(*c);
            *c = nullptr;
        }
    if (name != nullptr)
        YLString_unref(name);
    name = nullptr;
    group = 0;
}

void DSFParseContext::startElement(YLString* element, YLString** attributes)
{
    // A section element just sets the category, and its end does not reset it. The category holds
    // until another section or CodeInput element replaces it or cdataBlock sets it to none.
    switch (matchShaderElementCategory(element)) {
    case kCategoryDSF:
        return;
    case kCategoryShader:
        return startShader(attributes);
    case kCategoryStreamInput:
        category = kCategoryStreamInput;
        return;
    case kCategorySceneInput:
        category = kCategorySceneInput;
        return;
    case kCategoryMaterialInput:
        category = kCategoryMaterialInput;
        return;
    case kCategoryCodeInput:
        return startCodeInput(attributes);
    case kCategoryInput:
        return startInput(attributes);
    default:
        shaderReport(player, kShaderXMLErrorPrefix, "Unrecognized Shader XML Element <%s>!",
            textOf(element));
    }
}

void DSFParseContext::startShader(YLString** attributes)
{
    if (attributes == nullptr || attributes[0] == nullptr) {
        xmlError(player, "<Shader> has no attributes!");
        return;
    }
    // Attributes come as name and value pointers in turn, ended by a null pointer, hence the step
    // of two.
    for (YLString** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
        if (isAttribute(a[0], "name")) {
            // The new reference is taken before the old one is dropped, so a repeated attribute
            // that carries the same string object does not free it in between.
            YLString_ref(a[1]);
            if (name != nullptr)
                YLString_unref(name);
            name = a[1];
        } else if (isAttribute(a[0], "group")) {
            group = matchShaderGroup(a[1]);
        }
    }
    if (name == nullptr)
        xmlError(player, "<Shader> has no name!");
    // matchShaderGroup gives the custom group for text it does not know, so 0 here means that no
    // group attribute was read. The shader is still built, with group 0.
    if (group == 0)
        xmlError(player, "<Shader> has no group!");
}

void DSFParseContext::startCodeInput(YLString** attributes)
{
    if (attributes == nullptr || attributes[0] == nullptr) {
        xmlError(player, "<CodeInput> has no attributes!");
        return;
    }
    for (YLString** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
        if (isAttribute(a[0], "api")) {
            if (!isText(a[1], "GLES"))
                xmlError(player, "<CodeInput> has bad api!");
        } else if (isAttribute(a[0], "srctype")) {
            sourceKind = matchShaderSrcType(textOf(a[1]), lengthOf(a[1]));
        } else if (isAttribute(a[0], "type")) {
            codeKind = matchShaderCodeType(textOf(a[1]), lengthOf(a[1]));
        } else if (isAttribute(a[0], "binaryformat")) {
            binaryFormat = decimal(a[1]);
        }
    }
    // The kinds start at none and cdataBlock puts them back to none, so these tests catch both a
    // missing attribute and a value that matched nothing.
    if (sourceKind == kSrcNone)
        xmlError(player, "<CodeInput> has bad srctype!");
    if (codeKind == kCodeNone)
        xmlError(player, "<CodeInput> has bad type!");
    if (sourceKind == kSrcBinary && binaryFormat == -1)
        shaderReport(player, kShaderXMLErrorPrefix,
            "<CodeInput> has a binary shader with an invalid binary format %d!", -1);
    // Set even after a report above, so the CDATA block still reaches cdataBlock, which checks the
    // code kind again and clears these fields for the next element.
    category = kCategoryCodeInput;
}

void DSFParseContext::startInput(YLString** attributes)
{
    if (attributes == nullptr || attributes[0] == nullptr) {
        xmlError(player, "<Input> has no attributes!");
        return;
    }
    ShaderDescription::Input input{};
    input.player = player;
    // Without a size attribute the input is a single variable, and addInput keeps its name as
    // written.
    int32_t size = 1;
    for (YLString** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
        bool ok = true;
        const YLString* value = a[1];
        if (isAttribute(a[0], "name")) {
            (void)input.setIdentifier(a[1]);
        } else if (isAttribute(a[0], "type")) {
            ok = input.setDataType(textOf(value), lengthOf(value));
        } else if (isAttribute(a[0], "size")) {
            size = decimal(value);
        } else if (isAttribute(a[0], "mapto")) {
            // The section decides which kind of channel is acceptable. "position" is an attribute
            // channel, so it is accepted under StreamInput but refused under SceneInput, where the
            // channel stays none. Material inputs have no fixed list; their text is kept as the
            // name to match later.
            if (category == kCategoryStreamInput)
                ok = input.setInputChannel(textOf(value), lengthOf(value), kModifierAttribute);
            else if (category == kCategorySceneInput)
                ok = input.setInputChannel(textOf(value), lengthOf(value), kModifierUniform);
            else if (category == kCategoryMaterialInput)
                input.setMaterialSpecificChannel(a[1]);
            else
                xmlError(player, "Bad element category for input!");
            if (input.channel == kChannelNone)
                shaderReport(player, kShaderXMLErrorPrefix,
                    "<Input> has invalid mapping string: \"%s\"!", textOf(value));
        } else {
            continue;
        }
        if (!ok)
            shaderReport(player, kShaderXMLErrorPrefix, "-->Error while processing attribute %s.",
                textOf(a[0]));
    }
    if (input.identifier == nullptr)
        xmlError(player, "<Input> has no name!");
    if (input.dataType == kTypeNone)
        xmlError(player, "<Input> has no type!");
    if (size <= 0)
        shaderReport(player, kShaderXMLErrorPrefix,
            "<Input> has size of %d, size must be greater than 0!", int(size));
    if (size > kDSFMaxInputSize) {
        // No program holds more elements; the copies would only fill the heap.
        shaderReport(player, kShaderXMLErrorPrefix, "<Input> has size of %d, more than %d!",
            int(size), int(kDSFMaxInputSize));
        size = 0;
    }
    if (input.channel == kChannelNone)
        xmlError(player, "<Input> has no mapping!");
    // An input that lacks a name, type or mapping was reported but is added all the same. One
    // without a mapping makes queryLocations fail when the program is linked.
    addInput(&input, size);
    input.release();
}

// Stores one input for size 1, or one per array element otherwise. The name "lights[4]" with size
// 3 is cut to the stem "lights" and stored as "lights[0]", "lights[1]" and "lights[2]", the form
// verifyInputs builds from the linked program. The caller keeps its own references in input.
void DSFParseContext::addInput(ShaderDescription::Input* input, int32_t size)
{
    auto append = [&](YLString* identifier) {
        ShaderDescription::Input copy{};
        copy.assign(*input);
        if (identifier != nullptr) {
            // assign took a reference to the undivided name; it is given back before the element
            // name replaces it. On a failed push, copy.release() then drops the new string too.
            YLString_unref(copy.identifier);
            copy.identifier = identifier; // the new string's one reference
        }
        if (!inputs.push(copy)) {
            copy.release();
            shaderReport(player, kShaderMemoryPrefix, "In DSFParseContext::addInput!");
            return false;
        }
        return true;
    };
    if (size == 1) {
        (void)append(nullptr);
        return;
    }
    if (size <= 0)
        return;
    // The name without a trailing bracket part.
    const char* id = input->identifier != nullptr ? textOf(input->identifier) : "";
    uint32_t stem = input->identifier != nullptr ? lengthOf(input->identifier) : 0;
    if (stem > 0 && id[stem - 1] == ']') {
        const char* open = nullptr;
        for (uint32_t i = stem; i-- > 0;)
            if (id[i] == '[') {
                open = id + i;
                break;
            }
        if (open == nullptr)
            xmlError(player, "Input name ends with ']', but there is no matching '['!");
        else
            stem = uint32_t(open - id);
    }
    char text[300];
    // With the stem cut to 256 characters, the brackets, an index of up to four digits (4095 at
    // most) and the terminator need 263 bytes, which fits text.
    if (stem > 256)
        stem = 256;
    for (int32_t i = 0; i < size; ++i) {
        std::snprintf(text, sizeof text, "%.*s[%d]", int(stem), id, int(i));
        YLString* element = YLString_new(text, heap);
        if (element == nullptr) {
            shaderReport(player, kShaderMemoryPrefix, "In DSFParseContext::addInput!");
            return;
        }
        if (input->identifier == nullptr) {
            YLString_unref(element);
            (void)append(nullptr);
        } else if (!append(element)) {
            return;
        }
    }
}

void DSFParseContext::cdataBlock(const uint8_t* text, uint32_t length)
{
    // A CDATA block counts only after a CodeInput start. Since the category is reset below, a
    // second block in the same element is ignored.
    if (category != kCategoryCodeInput)
        return;
    ShaderDescription::CodeInput** slot = nullptr;
    if (codeKind == kCodeVertex)
        slot = &vertexCode;
    else if (codeKind == kCodeFragment)
        slot = &fragmentCode;
    if (slot == nullptr) {
        xmlError(player, "Invalid shader code type!");
    } else if (*slot != nullptr) {
        xmlError(player,
            codeKind == kCodeVertex ? "Got duplicate vertex shader code!"
                                    : "Got duplicate fragment shader code!");
    } else {
        auto* code = static_cast<ShaderDescription::CodeInput*>(
            YLMemoryManager::allocClear(heap, sizeof(ShaderDescription::CodeInput)));
        if (code == nullptr) {
            shaderReport(player, kShaderMemoryPrefix, "In DSFParseContext::cdataBlock!");
        } else {
            // The cleared memory would read as format 0, and setSrcCode stores a format for binary
            // code alone, so text code needs the -1 put in here.
            code->binaryFormat = -1;
            (void)code->setSrcCode(player, heap, sourceKind, binaryFormat, text, length);
            code->codeKind = codeKind;
            *slot = code;
        }
    }
    // Reset after failures as well, so kinds from this element cannot carry over to a later
    // CodeInput that omits an attribute.
    category = kCategoryNone;
    binaryFormat = -1;
    sourceKind = kSrcNone;
    codeKind = kCodeNone;
}

void DSFParseContext::endElement(YLString* element)
{
    if (matchShaderElementCategory(element) != kCategoryShader)
        return;
    if (name == nullptr) {
        // Without a name there is nothing to build (the start reported it).
        clearShader();
        return;
    }
    ShaderDescription* d = ShaderDescription::new_(player, heap);
    if (d == nullptr) {
        shaderReport(player, kShaderMemoryPrefix, "In DSFParseContext::endElement!");
        clearShader();
        return;
    }
    // setName takes its own reference, so clearShader can drop the context's one at the end.
    d->setName(name);
    d->setGroupID(group);
    d->vertexCode = vertexCode;
    d->fragmentCode = fragmentCode;
    // The description now owns both code blocks. Without these nulls clearShader would free them a
    // second time.
    vertexCode = fragmentCode = nullptr;
    // setInputList empties the list on failure too, so the clearShader call below finds no input
    // to release twice.
    const bool built = d->setInputList(&inputs);
    if (!built) {
        shaderReport(player, kShaderMemoryPrefix, "In DSFParseContext::endElement!");
        ShaderDescription::delete_(d);
    } else {
        (void)dispatcher->addShader(d);
    }
    clearShader();
}

int32_t DSFParseContext::parse(
    const uint8_t* text, uint32_t length, ShaderDispatch* dispatcher, HNPlayer* player)
{
    if (player == nullptr)
        return -11;
    if (text == nullptr || length == 0) {
        xmlError(player, "DSFParseContext::parse received no data.");
        return -11;
    }
    void* memory = YLMemoryManager::allocClear(player->heap, sizeof(DSFParseContext));
    if (memory == nullptr) {
        xmlError(player, "YLXMLParser::kNotEnoughMemory");
        return -7;
    }
    auto* context = new (memory) DSFParseContext(player, dispatcher);
    YLXMLParser parser;
    parser.initialize(player->heap, text, length);
    parser.callback = context;
    const uint8_t result = parser.parse();
    // The parser refers to the context as its callback, so it is finalized before the context is
    // destroyed.
    parser.finalize();
    context->~DSFParseContext();
    YLMemoryManager::free(memory);
    // Indexed by the parser's result. The codes do not run in step with the index: result 1 gives
    // -3 and result 2 gives -2. Results past the table end as -11.
    static const struct {
        const char* message;
        int32_t code;
    } kResults[] = {{nullptr, 0}, {"YLXMLParser::kInvalidXMLDecl", -3},
        {"YLXMLParser::kInvalidCDATA", -2}, {"YLXMLParser::kInvalidDOCTYPE", -4},
        {"YLXMLParser::kInvalidComment", -5}, {"YLXMLParser::kInvalidElement", -6},
        {"YLXMLParser::kInvalidAttribute", -8}, {"YLXMLParser::kNotEnoughMemory", -7},
        {"YLXMLParser::kNoEndTag", -9}, {"YLXMLParser::kNotMatchedEndTag", -10}};
    if (result < sizeof kResults / sizeof kResults[0]) {
        if (kResults[result].message != nullptr)
            xmlError(player, kResults[result].message);
        return kResults[result].code;
    }
    xmlError(player, "YLXMLParser::kUnknown");
    return -11;
}

uint8_t* unzipShaderData(
    const uint8_t* packed, uint32_t packedLength, uint32_t plainLength, HNPlayer* player)
{
    auto* plain = static_cast<uint8_t*>(YLMemoryManager::alloc(player->heap, plainLength));
    // The count starts as the room in the buffer and is compared with plainLength after decoding,
    // so a stream that decodes without error but to another length is refused too, and the buffer
    // is freed here.
    uint32_t produced = plainLength;
    if (plain == nullptr || !hncb_DecodeZlib(player, packed, packedLength, plain, &produced)
        || produced != plainLength) {
        shaderReport(player, kShaderErrorPrefix, "Failed to decompress default DSF data.");
        if (plain != nullptr)
            YLMemoryManager::free(plain);
        return nullptr;
    }
    return plain;
}
