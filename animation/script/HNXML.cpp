// XML and XMLNode: trees of element and text nodes that scripts parse, build, walk and print.
// A parent holds one reference on each child (and its childNodes array one more); parent and
// sibling links are plain pointers the tree operations keep consistent. Text becomes a tree
// through the runtime's XML parser and one parse context per parse, which also has the
// caption-file mode in which only the structural tags of such files become elements.
//
// Trees stay acyclic and at most kMaxDepth levels deep: a parse puts deeper elements' text
// into the deepest node, and appendChild and insertBefore refuse a node that is an ancestor of
// the new parent or whose subtree would reach past the limit. Printing, cloning and freeing a
// tree recurse once per level, so the bound keeps them within the stack.
#include <cstring>

#include "HNArgs.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLXMLParser.h"

namespace {

// Largest depth an element may have, with the root at depth 0. attachElement refuses a parent that
// is already at 256, and fitsUnder refuses a move whose deepest node would land at 257.
constexpr int32_t kMaxDepth = 256;

// One layout serves elements and text. Type 1 keeps its text in name, and the other types keep it
// in value, so code that copies or builds a node picks the slot by nodeType.
struct HNObjectXMLNode : HNObject {
    int8_t nodeType;
    // Set by cdataBlock alone. The mark keeps characters from appending to the node and keeps
    // whitespace removal from dropping it.
    uint8_t cdata;
    YLString* name;
    YLString* value;
    // Holds the attributes as members of a script object. It stays null when its allocation
    // failed, so users of the field test it first.
    HNObject* attributes;
    // Plain pointer without a reference. It must be cleared before the parent goes away, which
    // detachChildren does for the children of a dying node.
    HNObjectXMLNode* parent;
    HNObjectXMLNode* nextSibling;
    HNObjectXMLNode* previousSibling;
    HNObjectXMLNode* firstChild;
    HNObjectXMLNode* lastChild;
    // Null until a script first reads childNodes. From then on the tree operations rebuild the
    // array after changing the child list.
    HNObjectArray* childNodes;
};

// The document is itself a node of type 1 without a name of its own, so the tree functions take it
// as the root of what a parse builds.
struct HNObjectXML : HNObjectXMLNode {
    YLString* xmlDecl;
    YLString* docTypeDecl;
    // Index from id to node, built on the first read of idMap and dropped by emptyDocument.
    HNObject* idMap;
    int32_t headerCount;
    // An owned array of headerCount owned strings. releaseDocumentData frees the strings and then
    // the array itself.
    YLString** headers;
    struct HNDownload* download; // the active load; not a reference
    int32_t bytesLoaded;
    int32_t bytesTotal;
    // Result of the last parse that ran: 0, or one of the negative codes from statusOf.
    int32_t status;
    // Read by parseInto when a parse starts, so setting the type property affects later parses and
    // not the tree already built.
    uint8_t sami;
};

void nodeFinalize(HNObject* o);
void xmlFinalize(HNObject* o);
void nodeMark(HNObject* o);
void nodeUnlink(HNObject* o);

// The address of this table doubles as the type tag: nodeOf and documentOf compare ops pointers to
// decide which cast is valid.
const HNObjectOps kNodeOps
    = {sizeof(HNObjectXMLNode), nodeFinalize, nullptr, nullptr, nullptr, nodeMark, nodeUnlink};
// Documents share the mark and unlink functions with plain nodes. Those two ask documentOf for the
// extra idMap field, while finalizing has its own function.
const HNObjectOps kXMLOps
    = {sizeof(HNObjectXML), xmlFinalize, nullptr, nullptr, nullptr, nodeMark, nodeUnlink};

// Returns null for null and for objects of other classes, so a script may pass anything. A
// document passes too, because its struct derives from the node struct.
HNObjectXMLNode* nodeOf(HNObject* o)
{
    return o != nullptr && (o->ops == &kNodeOps || o->ops == &kXMLOps)
        ? static_cast<HNObjectXMLNode*>(o)
        : nullptr;
}
HNObjectXMLNode* nodeOf(HNValue v)
{
    return HNValue_isObject(v) ? nodeOf(HNValue_object(v)) : nullptr;
}
// Stricter than nodeOf: a plain node gives null, which is how the XML members ignore being called
// on an XMLNode.
HNObjectXML* documentOf(HNObject* o)
{
    return o != nullptr && o->ops == &kXMLOps ? static_cast<HNObjectXML*>(o) : nullptr;
}

// Drops the reference and clears the slot, so a second call on the same slot does nothing.
void dropString(YLString** s)
{
    if (*s != nullptr)
        YLString_unref(*s);
    *s = nullptr;
}

void dropObject(HNObject** o)
{
    // The slot is cleared before the reference goes, because the unref can run finalizers that
    // reach this slot again and must find it null.
    HNObject* held = *o;
    *o = nullptr;
    if (held != nullptr)
        HNObject_unref(held);
}

// A plain text node: type 3 without the CDATA mark.
bool isPlainText(const HNObjectXMLNode* n) { return n->nodeType == 3 && n->cdata == 0; }

// ---- tree operations

void refreshChildNodes(HNObjectXMLNode* n)
{
    // Rebuilds the script-visible array from the sibling links. Without an array it returns at
    // once, so building a tree that no script has listed costs no extra work per append.
    HNObjectArray* a = n->childNodes;
    if (a == nullptr)
        return;
    (void)HNObjectArray_setLength(a, 0);
    // Counting stops at 65536, one past the largest list the array gets. A node with more
    // children, or a failed resize, leaves the array empty while the links stay complete.
    int32_t count = 0;
    for (HNObjectXMLNode* c = n->firstChild; c != nullptr && count <= 65535; c = c->nextSibling)
        ++count;
    if (count > 65535 || !HNObjectArray_setLength(a, count))
        return;
    int32_t i = 0;
    for (HNObjectXMLNode* c = n->firstChild; c != nullptr; c = c->nextSibling, ++i) {
        // The local value takes its own reference on the child and gives it back below, so what
        // remains afterwards is what the array holds.
        HNValue v = kHNValueUndefined;
        HNValue_setObject(&v, c);
        (void)HNObjectArray_setValue(a, i, v);
        HNValue_free(&v);
    }
}

// The child becomes the last child; its reference was given by the caller.
void appendChild_(HNObjectXMLNode* parent, HNObjectXMLNode* child)
{
    // The child must be out of any list before this runs, since its old links are overwritten
    // without repair. Callers pass a fresh node or call unlink_ first.
    child->previousSibling = parent->lastChild;
    child->nextSibling = nullptr;
    if (parent->lastChild != nullptr)
        parent->lastChild->nextSibling = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
    child->parent = parent;
    refreshChildNodes(parent);
}

// Takes the node out of its parent's list; `release` drops the reference the parent held.
void unlink_(HNObjectXMLNode* n, bool release)
{
    // Neighbours are joined first, then the parent's end pointers are moved. Each step tests for
    // null, so first, last, sole and parentless nodes go through the same code.
    HNObjectXMLNode* p = n->parent;
    if (n->previousSibling != nullptr)
        n->previousSibling->nextSibling = n->nextSibling;
    if (n->nextSibling != nullptr)
        n->nextSibling->previousSibling = n->previousSibling;
    if (p != nullptr) {
        if (p->firstChild == n)
            p->firstChild = n->nextSibling;
        if (p->lastChild == n)
            p->lastChild = n->previousSibling;
    }
    // A node without a parent is finished here and loses no reference even with release set,
    // because no parent held one.
    n->previousSibling = n->nextSibling = nullptr;
    if (p == nullptr)
        return;
    // The parent's array is rebuilt while the parent's reference still stands, so the node
    // outlives the loss of the array's reference. The unref comes last because it may free the
    // node.
    n->parent = nullptr;
    refreshChildNodes(p);
    if (release)
        HNObject_unref(n);
}

// Every child leaves: links cleared, each child's reference released.
void detachChildren(HNObjectXMLNode* n)
{
    // The list is taken off the parent before any child is released, so a finalizer run by an
    // unref sees a parent that is already empty.
    HNObjectXMLNode* c = n->firstChild;
    n->firstChild = n->lastChild = nullptr;
    while (c != nullptr) {
        // The next pointer is saved first: the child's links are cleared in the following step,
        // and the unref may free it.
        HNObjectXMLNode* next = c->nextSibling;
        // A child can survive through a script's reference. With its links cleared it becomes the
        // root of its own tree instead of pointing at a parent that may be gone.
        c->parent = c->nextSibling = c->previousSibling = nullptr;
        HNObject_unref(c);
        c = next;
    }
    refreshChildNodes(n);
}

int32_t depthOf(const HNObjectXMLNode* n)
{
    // Counts the steps up to the root, so a node without a parent has depth 0. It walks the parent
    // chain at each call.
    int32_t d = 0;
    for (const HNObjectXMLNode* p = n; p->parent != nullptr; p = p->parent)
        ++d;
    return d;
}

// Levels of the subtree below n (0 for a leaf), counted up to `limit` and no further.
int32_t heightOf(const HNObjectXMLNode* n, int32_t limit)
{
    // Walks without recursion, because the subtree may not have been checked against the limit
    // yet. It goes down to first children, across to siblings, and back up through parent links.
    int32_t height = 0, level = 0;
    const HNObjectXMLNode* at = n;
    while (at != nullptr) {
        if (at->firstChild != nullptr && level < limit) {
            at = at->firstChild;
            if (++level > height)
                height = level;
            continue;
        }
        // Climbs from a last child until some ancestor below n has a next sibling. Reaching n ends
        // the walk, so n's own siblings are never visited.
        while (at != n && at->nextSibling == nullptr) {
            at = at->parent;
            --level;
        }
        at = at == n ? nullptr : at->nextSibling;
    }
    return height;
}

// Whether the child may go under the parent: not the parent or one of its ancestors, and the
// tree stays within kMaxDepth levels.
bool fitsUnder(const HNObjectXMLNode* parent, const HNObjectXMLNode* child)
{
    // Walking up from the parent finds both a node put under itself and a node put under its own
    // descendant; either would close a cycle.
    for (const HNObjectXMLNode* p = parent; p != nullptr; p = p->parent)
        if (p == child)
            return false;
    // The child would sit one level below the parent, and its deepest descendant heightOf levels
    // further. With the parent at depth 250, a child of height 5 gives 256 and fits; height 6
    // gives 257 and is refused.
    return depthOf(parent) + 1 + heightOf(child, kMaxDepth) <= kMaxDepth;
}

HNObject* newAttributes(YLVirtualMachine2* vm) { return HNObjectObject_new(vm); }

// Returns a node with no parent and one reference that belongs to the caller. The links and the
// unused text slot are not set here, so this counts on newInstance handing out cleared fields.
HNObjectXMLNode* newNode(int8_t type, YLString* text, YLVirtualMachine2* vm)
{
    auto* n = static_cast<HNObjectXMLNode*>(
        HNObject_newInstance(&kNodeOps, vm->prototypes[kHNProtoXMLNode], vm));
    if (n == nullptr)
        return nullptr;
    n->nodeType = type;
    if (text != nullptr) {
        // The node takes its own reference on the text, so the caller still has to release the one
        // it holds.
        YLString_ref(text);
        (type == 1 ? n->name : n->value) = text;
    }
    n->attributes = newAttributes(vm);
    return n;
}

// The copy is an XMLNode even when the source is a document, since it gets the node operations and
// prototype. The strings are shared by reference, and the attributes go into a new object.
HNObjectXMLNode* cloneNode_(HNObjectXMLNode* n, bool deep, YLVirtualMachine2* vm)
{
    auto* c = static_cast<HNObjectXMLNode*>(
        HNObject_newInstance(&kNodeOps, vm->prototypes[kHNProtoXMLNode], vm));
    if (c == nullptr)
        return nullptr;
    c->nodeType = n->nodeType;
    YLString* shared = n->nodeType == 1 ? n->name : n->value;
    if (shared != nullptr) {
        YLString_ref(shared);
        (n->nodeType == 1 ? c->name : c->value) = shared;
    }
    c->attributes = newAttributes(vm);
    if (c->attributes != nullptr && n->attributes != nullptr)
        HNVariablePool_copy(n->attributes->members, c->attributes->members);
    // Recurses once per level. A child whose copy fails for lack of memory is left out and the
    // rest are still copied. appendChild_ takes over the reference that the copy was created with.
    if (deep)
        for (HNObjectXMLNode* k = n->firstChild; k != nullptr; k = k->nextSibling)
            if (HNObjectXMLNode* copy = cloneNode_(k, true, vm))
                appendChild_(c, copy);
    return c;
}

void releaseNodeData(HNObjectXMLNode* n)
{
    // The array goes first, so the refresh at the end of detachChildren finds null and does not
    // refill an array that is being discarded.
    dropObject(reinterpret_cast<HNObject**>(&n->childNodes));
    // A node still under a parent here is being unlinked by a collection: the parent's
    // reference is the one ending.
    unlink_(n, false);
    // Children that nobody else holds are freed from here in turn, one level of recursion per tree
    // level.
    detachChildren(n);
    dropString(&n->name);
    dropString(&n->value);
    dropObject(&n->attributes);
}

void nodeFinalize(HNObject* o) { releaseNodeData(static_cast<HNObjectXMLNode*>(o)); }

void releaseDocumentData(HNObjectXML* d)
{
    dropString(&d->xmlDecl);
    dropString(&d->docTypeDecl);
    dropObject(&d->idMap);
    for (int32_t i = d->headerCount - 1; i >= 0; --i)
        dropString(&d->headers[i]);
    // The array comes from the runtime's allocator, so code that fills headers has to allocate it
    // there.
    if (d->headers != nullptr)
        YLMemoryManager::free(d->headers);
    d->headers = nullptr;
    d->headerCount = 0;
}

void xmlFinalize(HNObject* o)
{
    releaseDocumentData(static_cast<HNObjectXML*>(o));
    releaseNodeData(static_cast<HNObjectXMLNode*>(o));
}

void nodeMark(HNObject* o)
{
    auto* n = static_cast<HNObjectXMLNode*>(o);
    // Marks what this node holds references on. The parent is not marked, because the link to it
    // is a plain pointer and not a reference.
    for (HNObjectXMLNode* c = n->firstChild; c != nullptr; c = c->nextSibling)
        HNObject_mark(c);
    if (n->childNodes != nullptr)
        HNObject_mark(n->childNodes);
    if (n->attributes != nullptr)
        HNObject_mark(n->attributes);
    // The id index is marked too, so that a collection leaves a cached index whole.
    if (HNObjectXML* d = documentOf(o); d != nullptr && d->idMap != nullptr)
        HNObject_mark(d->idMap);
}

// A collection breaks cycles: the node lets go of everything it holds.
void nodeUnlink(HNObject* o)
{
    auto* n = static_cast<HNObjectXMLNode*>(o);
    // As in releaseNodeData, the array goes before the children so that it is not rebuilt. The
    // strings stay until the finalizer, since a string cannot be part of a cycle.
    dropObject(reinterpret_cast<HNObject**>(&n->childNodes));
    detachChildren(n);
    dropObject(&n->attributes);
    if (HNObjectXML* d = documentOf(o))
        dropObject(&d->idMap);
}

// ---- parsing

class XMLParseContext : public YLXMLParser::ICallback {
public:
    // Starts with the document as the current node, so top-level elements and text become its
    // children. The document is not referenced and must outlive the context.
    XMLParseContext(HNObjectXML* document, uint8_t ignoreWhite, uint8_t sami)
        : document(document), current(document), ignoreWhite(ignoreWhite), samiMode(sami)
    { }
    ~XMLParseContext() override = default;

    void startElement(YLString* name, YLString** pairs) override
    {
        // A SAMI tag switches the mode on for the rest of this parse, even when the document's own
        // flag is off. The flag on the document is not changed.
        if (samiMode || YLString_equalNocaseNative(name, "SAMI")) {
            samiMode = 1;
            parser.looseEndTags = 1;
            _startElementSami(name, pairs);
            return;
        }
        // Whitespace is judged here, when the next tag shows that the text has ended, because
        // characters may still extend a text node until then.
        removeLastIgnorableTextNode();
        attachElement(name, pairs, target());
    }

    void endElement(YLString*) override
    {
        // With ignoreWhite on, the blank in an element a that holds one space is removed here, so
        // the element has no child and prints as <a />.
        removeLastIgnorableTextNode();
        // An element that was too deep never became current, so its end tag must lower the counter
        // and leave current alone. Otherwise the elements above it would close one level early.
        if (skipped > 0) {
            --skipped;
            return;
        }
        if (current != nullptr)
            current = current->parent;
    }

    void characters(const uint8_t* text, uint32_t length) override
    {
        // Text that follows plain text extends that node, so a run delivered in several pieces
        // ends up as one child. Text after an element or a CDATA node starts a new one.
        YLVirtualMachine2* vm = document->machine;
        HNObjectXMLNode* at = target();
        if (at->lastChild != nullptr && isPlainText(at->lastChild)) {
            HNObjectXMLNode* last = at->lastChild;
            // The last node may have no value, in which case there is nothing to extend and the
            // string is created afresh.
            if (last->value == nullptr)
                last->value = YLString_newN(text, length, vm->heap);
            else
                (void)YLString_addNativeN(&last->value, text, length, vm->heap);
            return;
        }
        YLString* s = YLString_newN(text, length, vm->heap);
        if (s == nullptr)
            return;
        if (HNObjectXMLNode* n = newNode(3, s, vm))
            appendChild_(at, n);
        // newNode took its own reference, so the one from creating the string is released here
        // whether or not the node was made.
        YLString_unref(s);
    }

    void XMLDecl(const uint8_t* text, uint32_t length) override
    {
        // A later declaration in the same text replaces the earlier one.
        dropString(&document->xmlDecl);
        document->xmlDecl = YLString_newN(text, length, document->machine->heap);
    }

    void doctypedecl(const uint8_t* text, uint32_t length) override
    {
        dropString(&document->docTypeDecl);
        document->docTypeDecl = YLString_newN(text, length, document->machine->heap);
    }

    void cdataBlock(const uint8_t* text, uint32_t length) override
    {
        // Blank text before the block is dropped under ignoreWhite, as it is before an element.
        removeLastIgnorableTextNode();
        YLVirtualMachine2* vm = document->machine;
        YLString* s = YLString_newN(text, length, vm->heap);
        if (s == nullptr)
            return;
        if (HNObjectXMLNode* n = newNode(3, s, vm)) {
            // With the mark set, following text opens a new node, and a block made up of blanks
            // survives ignoreWhite.
            n->cdata = 1;
            appendChild_(target(), n);
        }
        YLString_unref(s);
    }

    void removeLastIgnorableTextNode()
    {
        // Looks at the last child of the current node alone, and leaves CDATA nodes and elements
        // there. Calling it when there is nothing to remove has no effect.
        if (!ignoreWhite || current == nullptr || current->lastChild == nullptr
            || !isPlainText(current->lastChild))
            return;
        // A missing or zero-length value counts as blank too: the loop finds no other character
        // and the node is removed.
        const YLString* v = current->lastChild->value;
        const char* t = v != nullptr ? YLString_text(v) : "";
        const uint32_t n = v != nullptr ? YLString_length(v) : 0;
        for (uint32_t i = 0; i < n; ++i)
            if (t[i] != ' ' && t[i] != '\t' && t[i] != '\r' && t[i] != '\n')
                return;
        // Passes true so that the parent's reference ends with the link; for a text node created
        // by this parse that frees it.
        unlink_(current->lastChild, true);
    }

    // In caption mode six tags become elements and the others are turned back into text. A tag P
    // with the attribute Class set to ENCC becomes the text <P Class=ENCC> in the node being
    // filled.
    void _startElementSami(YLString* name, YLString** pairs)
    {
        removeLastIgnorableTextNode();
        static const char* const structural[] = {"SAMI", "HEAD", "STYLE", "TITLE", "BODY", "SYNC"};
        for (const char* tag : structural) {
            if (!YLString_equalNocaseNative(name, tag))
                continue;
            // The new element normally goes under the node being filled. The test that follows
            // moves it up one level when that node is a SYNC, so a caption block left without an
            // end tag does not swallow the next one.
            HNObjectXMLNode* parent = target();
            // SYNC elements never nest: one under a SYNC goes beside it.
            if (std::strcmp(tag, "SYNC") == 0 && parent->nodeType == 1 && parent->name != nullptr
                && YLString_equalNocaseNative(parent->name, "SYNC") && parent->parent != nullptr)
                parent = parent->parent;
            attachElement(name, pairs, parent);
            return;
        }
        // The builder's string is owned here and released at the end. It starts with room for 50
        // and the add calls report failure, so a tag that cannot be built in full is left out.
        YLStringBuilder b{
            document->machine->heap, YLString_newAllocN(50, document->machine->heap), 50};
        if (b.string == nullptr)
            return;
        bool ok = b.addNativeN("<", 1) && b.addNativeN(YLString_text(name), YLString_length(name));
        // Pairs are name then value, ended by a null. Values are written without quotes, so the
        // text may differ from the source where the source had them.
        for (YLString** p = pairs; ok && p != nullptr && p[0] != nullptr && p[1] != nullptr; p += 2)
            ok = b.addNativeN(" ", 1) && b.addNativeN(YLString_text(p[0]), YLString_length(p[0]))
                && b.addNativeN("=", 1) && b.addNativeN(YLString_text(p[1]), YLString_length(p[1]));
        // Going through characters joins the rebuilt tag to the text around it, which keeps a
        // caption with inline tags in one text node.
        if (ok && b.addNativeN(">", 1))
            characters(reinterpret_cast<const uint8_t*>(YLString_text(b.string)),
                YLString_length(b.string));
        YLString_unref(b.string);
    }

    // Public because parseInto sets it up and runs it. The callbacks also write to it: a SAMI tag
    // turns on looseEndTags in the middle of the parse.
    YLXMLParser parser{};

private:
    HNObjectXMLNode* target() { return current != nullptr ? current : document; }

    // Creates the element, fills its attributes, links it and makes it current, so that what
    // follows goes inside it until its end tag.
    void attachElement(YLString* name, YLString** pairs, HNObjectXMLNode* parent)
    {
        // Once one element is skipped, those inside it are skipped as well, each adding one. With
        // three nested elements past the limit the counter reaches 3, and three end tags bring it
        // back to 0 before current moves again.
        if (skipped > 0 || depthOf(parent) >= kMaxDepth) {
            ++skipped; // its text goes to the deepest node
            return;
        }
        YLVirtualMachine2* vm = document->machine;
        HNObjectXMLNode* e = newNode(1, name, vm);
        if (e == nullptr)
            return;
        if (e->attributes != nullptr)
            for (YLString** p = pairs; p != nullptr && p[0] != nullptr && p[1] != nullptr; p += 2) {
                HNValue v = kHNValueUndefined;
                // The value is wrapped just for the call and freed after it. If a name occurs
                // twice, the later value is set over the earlier one.
                HNValue_setString(&v, p[1]);
                HNObject_setMember(e->attributes, YLString_text(p[0]), v);
                HNValue_free(&v);
            }
        appendChild_(parent, e);
        current = e;
    }

    HNObjectXML* document;
    // The innermost open element. It becomes null when an end tag closes a node without a parent,
    // and target then falls back to the document.
    HNObjectXMLNode* current;
    uint8_t ignoreWhite;
    uint8_t samiMode;
    // Number of open elements that were too deep to attach.
    int32_t skipped = 0;
};

// Maps the parser's result to the number that scripts read as status. A result without a case here
// reads as 0, the same as a parse without error.
int32_t statusOf(uint8_t result)
{
    switch (result) {
    case YLXMLParser::kInvalidXMLDecl:
        return -3;
    case YLXMLParser::kInvalidCDATA:
        return -2;
    case YLXMLParser::kInvalidDOCTYPE:
        return -4;
    case YLXMLParser::kInvalidComment:
        return -5;
    case YLXMLParser::kInvalidElement:
        return -6;
    case YLXMLParser::kInvalidAttribute:
        return -8;
    case YLXMLParser::kNotEnoughMemory:
        return -7;
    case YLXMLParser::kNoEndTag:
        return -9;
    case YLXMLParser::kNotMatchedEndTag:
        return -10;
    default:
        return 0;
    }
}

// Parses the text into the document. An empty text parses nothing and leaves the status.
void parseInto(HNObjectXML* d, const YLString* text)
{
    if (text == nullptr || YLString_length(text) == 0)
        return;
    YLVirtualMachine2* vm = d->machine;
    HNValue white = kHNValueUndefined;
    // Read as an ordinary member, so a value set on the document wins and otherwise the false that
    // HNScript_registerXML puts on the prototype applies.
    HNObject_getMember(d, "ignoreWhite", &white);
    const uint8_t ignoreWhite = HNValue_getBoolean(white, vm);
    HNValue_free(&white);
    XMLParseContext context(d, ignoreWhite, d->sami);
    context.parser.initialize(
        vm->heap, reinterpret_cast<const uint8_t*>(YLString_text(text)), YLString_length(text));
    // The callback is set after initialize and before parse. The context lives on this stack
    // frame, so the pointer is valid for the whole parse and not beyond it.
    context.parser.callback = &context;
    context.parser.looseEndTags = d->sami;
    const uint8_t result = context.parser.parse();
    // Text at the very end has no tag after it to trigger the blank check, so the check is made
    // once more here.
    context.removeLastIgnorableTextNode();
    context.parser.finalize();
    // The status is stored even when the parse stopped on an error, and the nodes built up to that
    // point stay in the document.
    d->status = statusOf(result);
}

// Clears what a parse produces. Unlike releaseDocumentData it leaves the headers alone, and the
// document's own attributes and load counters also stay.
void emptyDocument(HNObjectXML* d)
{
    dropString(&d->xmlDecl);
    dropString(&d->docTypeDecl);
    // The index refers to nodes of the old tree, so it is dropped with them and the next read of
    // idMap builds a new one.
    dropObject(&d->idMap);
    detachChildren(d);
}

// ---- argument helpers

using Args = HNArgs;

// A null string leaves the result as it was. stringGet differs by turning null into script null.
void setStringResult(HNValue* result, YLString* s)
{
    if (s != nullptr)
        HNValue_setString(result, s);
}

void setNodeResult(HNValue* result, HNObjectXMLNode* n)
{
    if (n != nullptr)
        HNValue_setObject(result, n);
    else
        HNValue_setNull(result);
}

// ---- constructors

int32_t xmlNodeConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    // Does nothing when called as a plain function or with fewer than two arguments; the node then
    // keeps the state it was created with.
    HNObjectXMLNode* n = nodeOf(self);
    if (!construct || n == nullptr || count < 2)
        return count;
    Args a{f, count};
    HNValue t = a.value();
    n->nodeType = static_cast<int8_t>(HNValue_getInteger(t, self->machine));
    HNValue_free(&t);
    YLString* text = a.string();
    // The type read just above decides the slot: type 1 stores the text as the name, any other
    // type as the value. The old string is released before the slot takes over the new one.
    dropString(n->nodeType == 1 ? &n->name : &n->value);
    (n->nodeType == 1 ? n->name : n->value) = text;
    if (n->attributes == nullptr)
        n->attributes = newAttributes(self->machine);
    return a.count;
}

int32_t xmlConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNObjectXML* d = documentOf(self);
    if (!construct || d == nullptr)
        return count;
    // Type 1 with no name makes the document an element that prints its children without tags of
    // its own.
    d->nodeType = 1;
    if (d->attributes == nullptr)
        d->attributes = newAttributes(self->machine);
    d->bytesTotal = -1;
    d->sami = 0;
    // Without an argument the document stays empty. With one, the status is set to 0 first,
    // because an empty text parses nothing and would leave it unset.
    if (count < 1)
        return count;
    Args a{f, count};
    YLString* text = a.string();
    d->status = 0;
    parseInto(d, text);
    dropString(&text);
    return a.count;
}

// ---- XMLNode members

int32_t nodeAppendChild(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr || count < 1)
        return count;
    Args a{f, count};
    HNValue v = a.value();
    HNObjectXMLNode* c = nodeOf(v);
    // A node that is already a child of this one stays in its place and is not moved to the end.
    // Values that are not nodes, ancestors and subtrees that are too tall are ignored without an
    // error.
    if (c != nullptr && c->parent != n && fitsUnder(n, c)) {
        // The extra reference is taken before the old parent lets go, so the node survives the
        // move. It then becomes the new parent's reference, and for that reason is not released
        // here.
        HNObject_ref(c);
        unlink_(c, true);
        appendChild_(n, c);
    }
    HNValue_free(&v);
    return a.count;
}

int32_t nodeInsertBefore(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr || count < 2)
        return count;
    Args a{f, count};
    // Both arguments are taken in one declaration, child first; the declarators run from left to
    // right, which keeps the argument order.
    HNValue cv = a.value(), bv = a.value();
    HNObjectXMLNode* c = nodeOf(cv);
    HNObjectXMLNode* before = nodeOf(bv);
    if (c != nullptr && c->parent != n && fitsUnder(n, c)) {
        // A second argument that is not a node, null included, makes this an append.
        if (before == nullptr) {
            HNObject_ref(c);
            unlink_(c, true);
            appendChild_(n, c);
        } else if (before->parent == n && before != c) {
            // As in nodeAppendChild, this reference passes to the new parent. If before belongs to
            // another parent, nothing moves and the child stays where it was.
            HNObject_ref(c);
            unlink_(c, true);
            // The new node always has before behind it, so lastChild needs no change; firstChild
            // changes when before was the first.
            c->previousSibling = before->previousSibling;
            c->nextSibling = before;
            if (before->previousSibling != nullptr)
                before->previousSibling->nextSibling = c;
            else
                n->firstChild = c;
            // Done last, since the steps above still read the old previous sibling from before.
            before->previousSibling = c;
            c->parent = n;
            refreshChildNodes(n);
        }
    }
    HNValue_free(&cv);
    HNValue_free(&bv);
    return a.count;
}

int32_t nodeRemoveNode(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self)) {
        // The caller's value keeps the node while it leaves.
        HNObject_ref(n);
        unlink_(n, true);
        HNObject_unref(n);
    }
    return count;
}

int32_t nodeCloneNode(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr)
        return count;
    Args a{f, count};
    // The copy is shallow unless the first argument converts to true.
    bool deep = false;
    if (count > 0) {
        HNValue v = a.value();
        deep = HNValue_getBoolean(v, self->machine) != 0;
        HNValue_free(&v);
    }
    if (HNObjectXMLNode* c = cloneNode_(n, deep, self->machine)) {
        // The result takes its own reference, so the one from creating the copy is dropped.
        HNValue_setObject(result, c);
        HNObject_unref(c);
    }
    return a.count;
}

int32_t nodeHasChildNodes(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self))
        HNValue_setBoolean(result, n->firstChild != nullptr ? 1 : 0);
    return count;
}

// Declared ahead because nodeText compares a child's toString with this function, and this
// function in turn calls nodeText.
int32_t nodeToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*);

// The node as text (a new reference), or null for a text node without value.
YLString* nodeText(HNObjectXMLNode* n)
{
    YLVirtualMachine2* vm = n->machine;
    YLMemoryManager* heap = vm->heap;
    // Types other than 1 print their value with XML escaping. CDATA nodes take this path too, so
    // they print as escaped text and not as a CDATA section.
    if (n->nodeType != 1) {
        if (n->value == nullptr)
            return nullptr;
        return YLString_xmlescape(n->value, heap);
    }
    // An element a holding an empty element c prints in the steps <a, then >, then <c />, then
    // </a>. Without children the tag closes with a space and /> instead.
    YLStringBuilder b{heap, YLString_newAllocN(20, heap), 20};
    if (b.string == nullptr)
        return nullptr;
    const bool named = n->name != nullptr;
    bool ok = true;
    if (named)
        ok = b.addNativeN("<", 1) && b.addNativeN(YLString_text(n->name), YLString_length(n->name));
    if (ok && n->attributes != nullptr)
        if (YLString* attrs = HNVariablePool_makeAttributesString(n->attributes->members)) {
            ok = b.addNativeN(YLString_text(attrs), YLString_length(attrs));
            YLString_unref(attrs);
        }
    if (ok && n->firstChild != nullptr) {
        if (named)
            ok = b.addNativeN(">", 1);
        for (HNObjectXMLNode* c = n->firstChild; ok && c != nullptr; c = c->nextSibling) {
            HNValue method = kHNValueUndefined;
            // toString is looked up on each child, so a script that replaces it changes how that
            // child prints inside its parents. A child whose method is undefined or null is left
            // out.
            HNObject_getMember(c, "toString", &method);
            const bool callable = method != kHNValueUndefined && method != kHNValueNull;
            // The class's own method is run in place (no call frame); a script's is called.
            const bool builtIn = HNValue_isNative(method) && HNValue_native(method) == nodeToString;
            // Freed after both tests above, since they still read the value.
            HNValue_free(&method);
            if (!callable)
                continue;
            // A document nested as a child does not take this path: its toString is xmlToString,
            // so it is called as a method and its declarations appear in the text too.
            if (builtIn) {
                if (YLString* s = nodeText(c)) {
                    ok = b.addNativeN(YLString_text(s), YLString_length(s));
                    YLString_unref(s);
                } else {
                    // A child without text, such as a text node with no value, prints as the
                    // runtime's text for undefined, or as nothing when that is not set.
                    ok = b.addNative(vm->row.undefinedText != nullptr ? vm->row.undefinedText : "");
                }
                continue;
            }
            HNValue r = kHNValueUndefined;
            HNObject_callMethodNoFrame(c, "toString", 0, nullptr, &r);
            if (YLString* s = HNValue_getString(r, vm)) {
                ok = b.addNativeN(YLString_text(s), YLString_length(s));
                YLString_unref(s);
            }
            HNValue_free(&r);
        }
        if (ok && named)
            ok = b.addNativeN("</", 2)
                && b.addNativeN(YLString_text(n->name), YLString_length(n->name))
                && b.addNativeN(">", 1);
    } else if (ok && named) {
        ok = b.addNativeN(" />", 3);
    }
    // Any failed add gives up the whole text, so callers get null and not a truncated document.
    if (!ok) {
        YLString_unref(b.string);
        return nullptr;
    }
    return b.string;
}

int32_t nodeToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self)) {
        YLString* s = nodeText(n);
        setStringResult(result, s);
        if (s != nullptr)
            YLString_unref(s);
    }
    return count;
}

// The namespace bound to the prefix ("xmlns" or "xmlns:prefix") on the node or an ancestor.
void namespaceFor(HNObjectXMLNode* n, YLString* prefix, HNValue* result)
{
    YLVirtualMachine2* vm = n->machine;
    // Null is the answer from the start, so running out of memory and finding no binding read the
    // same to the script.
    HNValue_setNull(result);
    YLString* name = YLString_new("xmlns", vm->heap);
    if (name == nullptr)
        return;
    // An empty or missing prefix looks for xmlns, and the prefix x looks for xmlns:x.
    if (prefix != nullptr && YLString_length(prefix) > 0
        && !(YLString_addNativeN(&name, ":", 1, vm->heap)
            && YLString_add(&name, prefix, vm->heap))) {
        YLString_unref(name);
        return;
    }
    // Starts at the node itself and goes outward, so the nearest binding hides those further out.
    // An attribute that reads undefined does not count as a binding.
    for (HNObjectXMLNode* p = n; p != nullptr; p = p->parent) {
        if (p->attributes == nullptr)
            continue;
        HNValue v = kHNValueUndefined;
        if (HNObject_getMember(p->attributes, YLString_text(name), &v) && v != kHNValueUndefined) {
            if (YLString* s = HNValue_getString(v, vm)) {
                HNValue_setString(result, s);
                YLString_unref(s);
            }
            HNValue_free(&v);
            break;
        }
        HNValue_free(&v);
    }
    YLString_unref(name);
}

int32_t nodeGetNamespaceForPrefix(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr)
        return count;
    Args a{f, count};
    YLString* prefix = a.string();
    namespaceFor(n, prefix, result);
    dropString(&prefix);
    return a.count;
}

int32_t nodeGetPrefixForNamespace(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr || count < 1)
        return count;
    Args a{f, count};
    YLString* uri = a.string();
    // Null is set before the search, so an unknown URI and a failed conversion of the argument
    // both answer null.
    HNValue_setNull(result);
    YLVirtualMachine2* vm = self->machine;
    bool found = false;
    for (HNObjectXMLNode* p = n; p != nullptr && !found && uri != nullptr; p = p->parent) {
        if (p->attributes == nullptr)
            continue;
        // The loop below reads the member list directly and not through getMember, so the pool is
        // materialized before it.
        HNVariablePool_materialize(p->attributes->members);
        for (HNVariable* v = p->attributes->members->first; v != nullptr && !found; v = v->next) {
            const char* name = YLString_text(v->name);
            if (YLString_length(v->name) <= 4 || std::strncmp(name, "xmlns", 5) != 0)
                continue;
            YLString* value = HNValue_getString(v->value, vm);
            if (value != nullptr && YLString_length(value) == YLString_length(uri)
                && std::memcmp(YLString_text(value), YLString_text(uri), YLString_length(uri))
                    == 0) {
                // The part after the colon is the prefix: for a matching attribute xmlns:x the
                // result is x, and for plain xmlns it is an empty string.
                const char* colon = std::strchr(name, ':');
                HNValue_setCString(result, colon != nullptr ? colon + 1 : "", vm->heap);
                found = true;
            }
            if (value != nullptr)
                YLString_unref(value);
        }
    }
    dropString(&uri);
    return a.count;
}

int32_t nodeAttributesGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self); n != nullptr && n->attributes != nullptr)
        HNValue_setObject(result, n->attributes);
    return count;
}

int32_t nodeChildNodesGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr)
        return count;
    // Created on the first read and kept on the node, so later reads return the same array object.
    if (n->childNodes == nullptr)
        n->childNodes = HNObjectArray_new(0, self->machine);
    // Refilled at every read, so changes a script made to the array itself are discarded and never
    // reach the tree.
    refreshChildNodes(n);
    if (n->childNodes != nullptr)
        HNValue_setObject(result, n->childNodes);
    return count;
}

int32_t nodeFirstChildGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Types other than 1 leave the result untouched, while an element without children gives null.
    // The sibling and parent getters below answer for any type.
    if (HNObjectXMLNode* n = nodeOf(self); n != nullptr && n->nodeType == 1)
        setNodeResult(result, n->firstChild);
    return count;
}
int32_t nodeLastChildGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self); n != nullptr && n->nodeType == 1)
        setNodeResult(result, n->lastChild);
    return count;
}
int32_t nodeNextSiblingGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self))
        setNodeResult(result, n->nextSibling);
    return count;
}
int32_t nodePreviousSiblingGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self))
        setNodeResult(result, n->previousSibling);
    return count;
}
int32_t nodeParentNodeGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self))
        setNodeResult(result, n->parent);
    return count;
}

int32_t stringGet(YLString* s, int32_t count, HNValue* result)
{
    if (s != nullptr)
        HNValue_setString(result, s);
    else
        HNValue_setNull(result);
    return count;
}

int32_t stringSet(YLString** slot, int32_t count, HNActionStackFrame* f)
{
    Args a{f, count};
    // The argument is converted while the slot still holds its old string, and that string is
    // dropped afterwards. If no string comes back, the slot ends up null.
    YLString* s = a.string();
    dropString(slot);
    *slot = s;
    return a.count;
}

int32_t nodeNameGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXMLNode* n = nodeOf(self);
    return n != nullptr ? stringGet(n->name, count, result) : count;
}
int32_t nodeNameSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    return n != nullptr ? stringSet(&n->name, count, f) : count;
}
int32_t nodeValueGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXMLNode* n = nodeOf(self);
    return n != nullptr ? stringGet(n->value, count, result) : count;
}
int32_t nodeValueSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXMLNode* n = nodeOf(self);
    return n != nullptr ? stringSet(&n->value, count, f) : count;
}
int32_t nodeTypeGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXMLNode* n = nodeOf(self))
        HNValue_setInteger(result, n->nodeType, self->machine);
    return count;
}

// The name's parts around its first colon.
int32_t namePart(HNObject* self, int32_t count, HNValue* result, bool local)
{
    // For a:b:c the prefix is a and the local name is b:c. Without a colon the local name is the
    // whole name and the prefix is an empty string. A nameless node leaves the result untouched.
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr || n->name == nullptr)
        return count;
    YLVirtualMachine2* vm = n->machine;
    const char* text = YLString_text(n->name);
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        if (local)
            HNValue_setString(result, n->name);
        else
            HNValue_setCString(result, "", vm->heap);
        return count;
    }
    YLString* part = local ? YLString_new(colon + 1, vm->heap)
                           : YLString_newN(text, static_cast<uint32_t>(colon - text), vm->heap);
    if (part != nullptr) {
        HNValue_setString(result, part);
        YLString_unref(part);
    }
    return count;
}
int32_t nodeLocalNameGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    return namePart(self, count, result, true);
}
int32_t nodePrefixGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    return namePart(self, count, result, false);
}
int32_t nodeNamespaceURIGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXMLNode* n = nodeOf(self);
    if (n == nullptr)
        return count;
    // A nameless node's prefix reads undefined; its string form is still the prefix looked up.
    HNValue prefix = kHNValueUndefined;
    // Goes through the prefix property rather than calling namePart. For a name without a colon
    // the prefix is empty, so namespaceFor looks for the default xmlns binding.
    if (HNObject_getMember(n, "prefix", &prefix)) {
        YLString* p = HNValue_getString(prefix, self->machine);
        namespaceFor(n, p, result);
        dropString(&p);
    }
    HNValue_free(&prefix);
    return count;
}

// ---- XML members

int32_t xmlCreateNode(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, int8_t type)
{
    if (documentOf(self) == nullptr)
        return count;
    Args a{f, count};
    YLString* text = a.string();
    // An empty or missing text creates nothing and leaves the result as it was. The new node has
    // no parent until a script inserts it.
    if (text != nullptr && YLString_length(text) > 0)
        if (HNObject* n = HNObjectXMLNode_new(type, text, self->machine->player)) {
            HNValue_setObject(result, n);
            HNObject_unref(n);
        }
    dropString(&text);
    return a.count;
}
int32_t xmlCreateElement(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return xmlCreateNode(self, count, result, f, 1);
}
int32_t xmlCreateTextNode(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return xmlCreateNode(self, count, result, f, 3);
}

int32_t xmlParseXML(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXML* d = documentOf(self);
    if (d == nullptr || count < 1)
        return count;
    Args a{f, count};
    // The argument is read before the document is emptied, so converting it still sees the old
    // tree.
    YLString* text = a.string();
    emptyDocument(d);
    parseInto(d, text);
    dropString(&text);
    return a.count;
}

int32_t xmlToString(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXML* d = documentOf(self);
    if (d == nullptr)
        return count;
    YLString* s = nodeText(d);
    if (s == nullptr)
        return count;
    YLMemoryManager* heap = self->machine->heap;
    // Each declaration is put in front of the text so far, so the one handled last ends up first:
    // with text T, doctype D and XML declaration X, the steps give DT and then XDT.
    for (YLString* decl : {d->docTypeDecl, d->xmlDecl}) {
        if (decl == nullptr)
            continue;
        YLString* joined = YLString_newN(YLString_text(decl), YLString_length(decl), heap);
        if (joined != nullptr && YLString_add(&joined, s, heap)) {
            YLString_unref(s);
            s = joined;
        } else if (joined != nullptr) {
            // When joining fails, the text so far is kept and is returned without that
            // declaration.
            YLString_unref(joined);
        }
    }
    HNValue_setString(result, s);
    YLString_unref(s);
    return count;
}

int32_t xmlIdMapGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXML* d = documentOf(self);
    if (d == nullptr)
        return count;
    YLVirtualMachine2* vm = self->machine;
    // Built once and then served from the field. If the allocation fails the field stays null, the
    // result is untouched, and the next read tries again.
    if (d->idMap == nullptr && (d->idMap = HNObjectObject_new(vm)) != nullptr) {
        HNObjectXMLNode* at = d;
        while (at != nullptr) {
            HNValue id = kHNValueUndefined;
            if (at->attributes != nullptr && HNObject_getMember(at->attributes, "id", &id)
                && id != kHNValueUndefined) {
                // The key is a C string allocated for this call, so it is freed after use. Nodes
                // are visited in document order, so of two nodes with the same id the later one is
                // kept.
                if (char* key = HNValue_getCString(id, vm)) {
                    HNValue v = kHNValueUndefined;
                    HNValue_setObject(&v, at);
                    HNObject_setMember(d->idMap, key, v);
                    HNValue_free(&v);
                    YLMemoryManager::free(key);
                }
            }
            HNValue_free(&id);
            if (at->firstChild != nullptr) {
                at = at->firstChild;
                continue;
            }
            // After a node without children, climbs until a node has a next sibling. Passing a
            // root sets the position to null, which ends the walk.
            while (at != nullptr && at->nextSibling == nullptr)
                at = at->parent;
            if (at != nullptr)
                at = at->nextSibling;
        }
    }
    if (d->idMap != nullptr)
        HNValue_setObject(result, d->idMap);
    return count;
}

int32_t xmlStatusGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXML* d = documentOf(self))
        HNValue_setInteger(result, d->status, self->machine);
    return count;
}

int32_t xmlTypeGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNObjectXML* d = documentOf(self))
        HNValue_setCString(result, d->sami ? "SAMI" : "XML", self->machine->heap);
    return count;
}
int32_t xmlTypeSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXML* d = documentOf(self);
    if (d == nullptr)
        return count;
    Args a{f, count};
    YLString* s = a.string();
    // Four letters reading SAMI in any case turn the mode on, and any other text turns it off. The
    // length is compared as well as the letters.
    d->sami
        = s != nullptr && YLString_length(s) == 4 && YLString_equalNocaseNative(s, "SAMI") ? 1 : 0;
    dropString(&s);
    return a.count;
}

int32_t declGet(YLString* s, int32_t count, HNValue* result)
{
    // A missing declaration leaves the result untouched, where stringGet would give null.
    if (s != nullptr)
        HNValue_setString(result, s);
    return count;
}
int32_t xmlDeclGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXML* d = documentOf(self);
    return d != nullptr ? declGet(d->xmlDecl, count, result) : count;
}
int32_t xmlDeclSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXML* d = documentOf(self);
    return d != nullptr ? stringSet(&d->xmlDecl, count, f) : count;
}
int32_t docTypeDeclGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNObjectXML* d = documentOf(self);
    return d != nullptr ? declGet(d->docTypeDecl, count, result) : count;
}
int32_t docTypeDeclSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNObjectXML* d = documentOf(self);
    return d != nullptr ? stringSet(&d->docTypeDecl, count, f) : count;
}

void registerGlobal(HNObject* global, const char* name, HNObject* constructor)
{
    if (HNVariable* v = HNVariablePool_newVariable(global->members, name)) {
        HNValue_setObject(&v->value, constructor);
        v->flags = 7;
    }
}

} // namespace

HNObject* HNObjectXMLNode_new(int8_t type, YLString* text, HNPlayer* player)
{
    // The caller owns the returned reference and keeps its own on text. Without a player there is
    // no machine to create the node in, so the result is null.
    return player != nullptr ? newNode(type, text, &player->vm) : nullptr;
}

HNObject* HNObjectXML_new(YLString* text, HNPlayer* player)
{
    if (player == nullptr)
        return nullptr;
    YLVirtualMachine2* vm = &player->vm;
    auto* d = static_cast<HNObjectXML*>(
        HNObject_newInstance(&kXMLOps, vm->prototypes[kHNProtoXML], vm));
    if (d == nullptr)
        return nullptr;
    // Sets the same starting values as xmlConstructor, since an object created here does not pass
    // through that function.
    d->nodeType = 1;
    d->attributes = newAttributes(vm);
    d->bytesTotal = -1;
    parseInto(d, text);
    return d;
}

bool HNObjectXML_is(const HNObject* object) { return object != nullptr && object->ops == &kXMLOps; }

// reach-kept: test seam: the XML fuzz target reads a document's parse status
int32_t HNObjectXML_getStatus(const HNObject* document)
{
    // A 0 means a parse without error, no parse yet, or an object that is not a document.
    return HNObjectXML_is(document) ? static_cast<const HNObjectXML*>(document)->status : 0;
}

void HNScript_registerXML(YLVirtualMachine2* vm, HNObject* global)
{
    static const HNClassMethod nodeMethods[] = {{"appendChild", nodeAppendChild},
        {"insertBefore", nodeInsertBefore}, {"removeNode", nodeRemoveNode},
        {"cloneNode", nodeCloneNode}, {"hasChildNodes", nodeHasChildNodes},
        {"toString", nodeToString}, {"getNamespaceForPrefix", nodeGetNamespaceForPrefix},
        {"getPrefixForNamespace", nodeGetPrefixForNamespace}, {nullptr, nullptr}};
    static const HNClassProperty nodeProperties[] = {{"attributes", nodeAttributesGet, nullptr},
        {"childNodes", nodeChildNodesGet, nullptr}, {"firstChild", nodeFirstChildGet, nullptr},
        {"lastChild", nodeLastChildGet, nullptr}, {"nextSibling", nodeNextSiblingGet, nullptr},
        {"previousSibling", nodePreviousSiblingGet, nullptr},
        {"parentNode", nodeParentNodeGet, nullptr}, {"nodeName", nodeNameGet, nodeNameSet},
        {"nodeValue", nodeValueGet, nodeValueSet}, {"nodeType", nodeTypeGet, nullptr},
        {"localName", nodeLocalNameGet, nullptr}, {"prefix", nodePrefixGet, nullptr},
        {"namespaceURI", nodeNamespaceURIGet, nullptr}, {nullptr, nullptr, nullptr}};
    static const HNClassMethod xmlMethods[]
        = {{"createElement", xmlCreateElement}, {"createTextNode", xmlCreateTextNode},
            {"parseXML", xmlParseXML}, {"toString", xmlToString}, {nullptr, nullptr}};
    static const HNClassProperty xmlProperties[]
        = {{"idMap", xmlIdMapGet, nullptr}, {"status", xmlStatusGet, nullptr},
            {"type", xmlTypeGet, xmlTypeSet}, {"xmlDecl", xmlDeclGet, xmlDeclSet},
            {"docTypeDecl", docTypeDeclGet, docTypeDeclSet}, {nullptr, nullptr, nullptr}};
    // XMLNode is set up before XML, because the XML prototype is linked to its prototype further
    // down. If it cannot be created, neither class is registered.
    HNObject* node
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, xmlNodeConstructor, &kNodeOps, vm);
    if (node == nullptr)
        return;
    HNObject_addClassMembers(node, nodeMethods, nodeProperties, nullptr);
    // newNode and cloneNode_ take the prototype from this table, so nodes created by a parse get
    // the same members as those a script constructs.
    HNScript_setPrototype(vm, kHNProtoXMLNode, node->prototype);
    registerGlobal(global, "XMLNode", node);
    if (HNObject* xml
        = HNObject_newFunction(&HNObjectBuiltInFunction_ops, xmlConstructor, &kXMLOps, vm)) {
        HNObject_addClassMembers(xml, xmlMethods, xmlProperties, nullptr);
        HNScript_addLoadingMethods(xml, true);
        if (xml->prototype != nullptr) {
            // Documents are nodes: the XML prototype's __proto__ is XMLNode's prototype, while
            // its constructor (which gives new instances their operations) stays XML.
            HNObject_ref(node->prototype);
            // The old link's reference is released and replaced by the one just taken on the
            // XMLNode prototype. Members that XML does not define, such as appendChild, are then
            // found through this link.
            HNObject_unref(xml->prototype->protoLink);
            xml->prototype->protoLink = node->prototype;
            for (const char* member : {"contentType", "ignoreWhite"}) {
                if (HNVariable* v = HNVariablePool_newVariable(xml->prototype->members, member)) {
                    // The first letter tells the two names apart: contentType gets its default
                    // text and ignoreWhite gets false, the default that parseInto reads.
                    if (member[0] == 'c')
                        (void)hn_variable_assign_cstring(
                            v, "application/x-www-form-urlencoded", vm->heap);
                    else
                        HNValue_setBoolean(&v->value, 0);
                    v->flags = 3;
                }
            }
        }
        HNScript_setPrototype(vm, kHNProtoXML, xml->prototype);
        registerGlobal(global, "XML", xml);
        HNObject_unref(xml);
    }
    // The global variable took its own reference in registerGlobal, so the one from creating the
    // function is released here. XMLNode stays registered even if creating XML failed.
    HNObject_unref(node);
}

bool HNScript_xmlLoadFields(HNObject* document, HNLoadFields* out)
{
    if (!HNObjectXML_is(document))
        return false;
    // Hands out pointers into the document itself, so a load writes its progress and headers
    // straight into these fields. They are valid only while the document lives. For other objects
    // out is left unwritten.
    auto* d = static_cast<HNObjectXML*>(document);
    *out = HNLoadFields{
        &d->download, &d->bytesLoaded, &d->bytesTotal, &d->headerCount, &d->headers, true};
    return true;
}
