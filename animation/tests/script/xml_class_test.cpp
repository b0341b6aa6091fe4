// XML and XMLNode through assembled scripts: parsing with its statuses, white space, CDATA
// and the caption-file mode, the text form with its quirks, tree changes, namespaces, the id
// index, and the bounds that keep trees acyclic and shallow; and the trees of well-formed
// documents against libxml2's reading of the same text.
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "HNPlayer.h"
#include "script_fixture.h"
#include "script_text.h"

namespace {

using namespace script_text;

// An assembler string literal of the text.
std::string lit(const std::string& text)
{
    // Quotes and backslashes gain a backslash and a line feed becomes the two characters \n, so
    // the literal stays on one line of the assembly: a"b turns into "a\"b". Other bytes pass
    // through as they are.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// name = new CLASS(args...) of a global class.
std::string make(const std::string& name, const std::string& cls, std::vector<std::string> args)
{
    // The variable name is pushed first so that it lies beneath the new object when setvariable
    // takes both. The arguments are assembler operands, so text must already be quoted by lit(),
    // while 1, 5 or true are written bare.
    return "push \"" + name + "\"\n" + pushArgs(args) + "push \"" + cls
        + "\"\nnewobject\nsetvariable\n";
}

// name = new XML(text)
std::string parse(const std::string& name, const std::string& text)
{
    return make(name, "XML", {lit(text)});
}

// Leaves the value of a dotted path of members (the first part a variable) on the stack.
std::string path(const std::string& dotted)
{
    // "x.firstChild.nodeName" becomes push "x", getvariable, push "firstChild", getmember, push
    // "nodeName", getmember. An index is just another member name, so "childNodes.1" pushes "1" as
    // a string. A member whose own name holds a dot cannot be reached this way.
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= dotted.size()) {
        const size_t dot = dotted.find('.', start);
        const std::string part
            = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        out += "push \"" + part + "\"\n" + (first ? "getvariable\n" : "getmember\n");
        first = false;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out;
}

// trace consumes the value that path() leaves, so a show() adds one entry to the output and leaves
// the stack balanced.
std::string show(const std::string& dotted) { return path(dotted) + trace; }

// Traces name.method(args...).
std::string showCall(
    const std::string& name, const std::string& method, std::vector<std::string> args = {})
{
    // The result of the call is traced here; scripts that use call() only for its effect add "pop"
    // themselves to drop that result.
    return call(name, method, args) + trace;
}

// One script and its traces joined by '|'. An empty trace still keeps its place, so "q|p|q|" is
// four traces, the last of them empty.
struct Case {
    const char* what;
    std::string script;
    const char* expected;
};

class XMLClassTest : public ScriptTest {
protected:
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the
            // script is printed so that the failing one can be assembled by hand.
            EXPECT_EQ(joined(run(c.script)), c.expected) << c.what << "\n" << c.script;
            // run() leaves its player open for the caller to inspect, so it is closed here before
            // the next case starts another.
            hn_player_close(player);
        }
    }
};

} // namespace

TEST_F(XMLClassTest, ParsingAndStatuses)
{
    // The CDATA case yields the siblings "x", "<y>" and "z", which is why childNodes.1 is the
    // middle one. In the attribute case p is stored decoded as "<2" and printed raw, while quotes
    // inside text come out as entities. In the last case the first parse sets -9; parsing an empty
    // text then drops the tree but leaves -9, whereas a document constructed from an empty text
    // reports 0.
    check({
        {"a small tree",
            parse("x", "<a><b/></a>") + show("x.status") + show("x.firstChild.nodeName")
                + showCall("x", "toString"),
            "0|a|<a><b /></a>"},
        {"an unclosed element keeps what was made",
            parse("x", "<a>") + show("x.status") + show("x.firstChild.nodeName"), "-9|a"},
        {"an end tag without its start", parse("x", "</a>") + show("x.status"), "-10"},
        {"an attribute value that never ends", parse("x", "<a b='c></a>") + show("x.status"), "-8"},
        {"an empty text is status 0",
            parse("x", "") + show("x.status") + showCall("x", "hasChildNodes"), "0|false"},
        {"CDATA stops the merging of text and prints escaped",
            parse("x", "<a>x<![CDATA[<y>]]>z</a>") + show("x.firstChild.childNodes.length")
                + show("x.firstChild.childNodes.1.nodeValue") + showCall("x", "toString"),
            "3|<y>|<a>x&lt;y&gt;z</a>"},
        {"attributes print in order, unescaped; text escaped",
            parse("x", "<a q='1' p='&lt;2'>&quot;it's&quot;</a>") + showCall("x", "toString")
                + show("x.firstChild.attributes.p"),
            "<a q=\"1\" p=\"<2\">&quot;it&apos;s&quot;</a>|<2"},
        {"declarations lead the text form",
            parse("x", "<?xml version='1.0'?><!DOCTYPE a><a/>") + show("x.xmlDecl")
                + show("x.docTypeDecl") + showCall("x", "toString"),
            "<?xml version='1.0'?>|<!DOCTYPE a>|<?xml version='1.0'?><!DOCTYPE a><a />"},
        {"parseXML of nothing empties the tree and keeps the status",
            parse("x", "<a>") + call("x", "parseXML", {lit("")}) + "pop\n" + show("x.status")
                + showCall("x", "hasChildNodes") + show("x.firstChild"),
            "-9|false|null"},
    });
}

TEST_F(XMLClassTest, WhiteSpaceAndCaptionFiles)
{
    // Without ignoreWhite, <a> has three children: the blank text before <b/>, <b/> itself and the
    // line feed after it. With it only <b/> is left.
    const std::string spaced = "<a>\n  <b/>\n</a>";
    // The document is made empty and filled later by parseXML, because parse() hands the text to
    // the constructor, before a script can set ignoreWhite on the object.
    const std::string ignoring = make("x", "XML", {}) + set("x", "ignoreWhite", "push true\n");
    // In the caption case the type is set in lower case and reads back as "SAMI". P does not
    // become an element: its tag lands in the text of the first SYNC, with the quotes around ENCC
    // gone. The second SYNC ends the first instead of nesting in it, so BODY has two children and
    // its last one is a SYNC.
    check({
        {"ignoreWhite drops blank text",
            ignoring + call("x", "parseXML", {lit(spaced)}) + "pop\n"
                + show("x.firstChild.childNodes.length"),
            "1"},
        {"kept otherwise", parse("x", spaced) + show("x.firstChild.childNodes.length"), "3"},
        {"text with a letter stays whole",
            ignoring + call("x", "parseXML", {lit("<a> x </a>")}) + "pop\n"
                + show("x.firstChild.firstChild.nodeValue"),
            " x "},
        {"caption tags: only structural tags are elements, SYNC never nests",
            make("x", "XML", {}) + set("x", "type", "push \"sami\"\n")
                + call("x", "parseXML",
                    {lit("<SAMI><BODY><SYNC Start='0'><P Class='ENCC'>hello<SYNC Start='9'>")})
                + "pop\n" + show("x.type") + show("x.firstChild.firstChild.childNodes.length")
                + show("x.firstChild.firstChild.firstChild.firstChild.nodeValue")
                + show("x.firstChild.firstChild.lastChild.nodeName"),
            "SAMI|2|<P Class=ENCC>hello|SYNC"},
    });
}

TEST_F(XMLClassTest, TreeChangesAndCopies)
{
    // Shared start of the cases below: r is the root element with the children a and b, the
    // variables r and a refer to those nodes, and n is an element without a parent. Each name is
    // pushed before its path because setvariable expects it beneath the value.
    const std::string tree = parse("x", "<r><a/><b/></r>") + "push \"r\"\n" + path("x.firstChild")
        + "setvariable\n" + "push \"a\"\n" + path("r.firstChild") + "setvariable\n"
        + make("n", "XMLNode", {"1", lit("n")});
    // In the insertBefore case x is the parent of r and not its child, so the first call changes
    // nothing and the length stays 2; n then goes in front of a, and m, given 5 as its reference,
    // goes last, which makes 4. In the cycle case the traced 1 is the nodeType of the document,
    // showing that r still hangs directly under x. The shallow clone spells out its call, with
    // "push 0" as the argument count, because its receiver is a path and not a variable.
    check({
        {"appendChild of a child already there does not move it",
            tree + call("r", "appendChild", {"a"}) + "pop\n" + show("r.firstChild.nodeName"), "a"},
        {"appendChild moves a node from its old parent",
            tree + parse("y", "<s/>") + "push \"s\"\n" + path("y.firstChild") + "setvariable\n"
                + call("r", "appendChild", {"s"}) + "pop\n" + show("r.lastChild.nodeName")
                + showCall("y", "hasChildNodes") + show("s.parentNode.nodeName"),
            "s|false|r"},
        {"insertBefore: only before a child of this; a non-node before appends",
            tree + call("r", "insertBefore", {"n", "x"}) + "pop\n" + show("r.childNodes.length")
                + call("r", "insertBefore", {"n", "a"}) + "pop\n" + show("r.firstChild.nodeName")
                + show("a.previousSibling.nodeName") + make("m", "XMLNode", {"1", lit("m")})
                + call("r", "insertBefore", {"m", "5"}) + "pop\n" + show("r.lastChild.nodeName")
                + show("r.childNodes.length"),
            "2|n|n|m|4"},
        {"removeNode",
            tree + call("a", "removeNode", {}) + "pop\n" + show("r.firstChild.nodeName")
                + show("a.parentNode"),
            "b|null"},
        {"no node goes under itself or its descendants",
            tree + call("a", "appendChild", {"r"}) + "pop\n" + call("r", "appendChild", {"r"})
                + "pop\n" + show("r.parentNode.nodeType") + showCall("x", "toString"),
            "1|<r><a /><b /></r>"},
        {"cloneNode deep of a document is a nameless element copy; shallow keeps attributes",
            parse("x", "<a k='v'><b/></a>") + keep("c", call("x", "cloneNode", {"true"}))
                + show("c.nodeType") + show("c.nodeName") + showCall("c", "toString")
                + keep("d", "push 0\n" + path("x.firstChild") + "push \"cloneNode\"\ncallmethod\n")
                + showCall("d", "toString") + show("c.xmlDecl"),
            "1|null|<a k=\"v\"><b /></a>|<a k=\"v\" />|undefined"},
        {"firstChild of a text node and of an empty element",
            parse("x", "<a>t</a><e/>") + show("x.firstChild.firstChild.firstChild")
                + show("x.lastChild.firstChild"),
            "undefined|null"},
        {"createElement and createTextNode refuse empty texts",
            make("x", "XML", {}) + showCall("x", "createElement", {lit("")})
                + keep("t", call("x", "createTextNode", {lit("a<b")})) + showCall("t", "toString")
                + show("t.nodeType"),
            "undefined|a&lt;b|3"},
        {"a script toString of a child is honoured",
            parse("x", "<a><b/></a>") + "push \"b\"\n" + path("x.firstChild.firstChild")
                + "setvariable\n"
                + set("b", "toString",
                    "push \"Object\"\ngetvariable\npush \"prototype\"\ngetmember\n"
                    "push \"toString\"\ngetmember\n")
                + showCall("x", "toString"),
            "<a>[object Object]</a>"},
    });
}

TEST_F(XMLClassTest, NamesNamespacesAndTheIdIndex)
{
    // Prefix lookups climb from the node through its ancestors: b finds p declared on a, and d
    // finds the default declaration on c. An empty string therefore means "the default namespace",
    // while null means that no declaration matched. In the index case both a and b carry the id k
    // and the later one, b, wins. equals2 compares object identity: a second read gives the same
    // index object, and parseXML causes a new one to be built while m1 still holds the old.
    check({
        {"local names and prefixes",
            parse("x", "<p:q/><q/>") + show("x.firstChild.localName") + show("x.firstChild.prefix")
                + show("x.lastChild.localName") + show("x.lastChild.prefix"),
            "q|p|q|"},
        {"prefix for a namespace: named, default, none",
            parse("x", "<a xmlns:p='u'><b/></a><c xmlns='u'><d/></c><e/>") + "push \"b\"\n"
                + path("x.firstChild.firstChild") + "setvariable\npush \"d\"\n"
                + path("x.childNodes.1.firstChild") + "setvariable\npush \"e\"\n"
                + path("x.lastChild") + "setvariable\n"
                + showCall("b", "getPrefixForNamespace", {lit("u")})
                + showCall("d", "getPrefixForNamespace", {lit("u")})
                + showCall("e", "getPrefixForNamespace", {lit("u")})
                + showCall("b", "getNamespaceForPrefix", {lit("p")})
                + showCall("d", "getNamespaceForPrefix", {})
                + showCall("e", "getNamespaceForPrefix", {lit("p")}),
            "p||null|u|u|null"},
        {"namespaceURI reads the prefix",
            parse("x", "<p:a xmlns:p='urn:x'/>") + show("x.firstChild.namespaceURI"), "urn:x"},
        {"the id index is built once and again after parseXML",
            parse("x", "<a id='k'><b id='k'/><c id='m'/></a>") + keep("m1", path("x.idMap"))
                + show("m1.k.nodeName") + show("m1.m.nodeName") + "push \"m1\"\ngetvariable\n"
                + path("x.idMap") + "equals2\ntrace\n" + call("x", "parseXML", {lit("<z id='k'/>")})
                + "pop\n" + "push \"m1\"\ngetvariable\n" + path("x.idMap") + "equals2\ntrace\n"
                + show("x.idMap.k.nodeName"),
            "b|c|true|false|z"},
    });
}

// A node without a name (a text node, a document) still has a prefix member, whose value is
// undefined: its namespace is looked up under the string form of undefined, "" before
// version 7 (the default declaration) and "undefined" from version 7 on.
TEST_F(XMLClassTest, NamespaceOfANamelessNodeTakesTheStringFormOfItsPrefix)
{
    // Three nodes are asked in turn: the text node below the declaration, the document above it,
    // and the element that carries it. The document has no ancestor to inherit from, so it gives
    // null in both versions; the element has a name and an empty prefix, so it gives u in both.
    const std::string script = parse("x", "<a xmlns='u'>t</a>")
        + show("x.firstChild.firstChild.namespaceURI") + show("x.namespaceURI")
        + show("x.firstChild.namespaceURI");
    // The second argument of run() is the script version, the only difference between the two
    // runs.
    EXPECT_EQ(joined(run(script, 6)), "u|null|u");
    hn_player_close(player);
    EXPECT_EQ(joined(run(script, 7)), "null|null|u");
}

// The bound is reached in two ways, by the parser and by appendChild. In the second script n
// advances to the new element even when the append was refused, so the later rounds of the 400
// build on a detached node and add nothing to x. The length of its text thus counts only the 256
// elements that were attached.
TEST_F(XMLClassTest, DeepTextIsBoundedAndStillPrints)
{
    // Nesting far past the bound: the elements below it are not made, their text lands in
    // the deepest one, and printing, copying and freeing the tree stay within the stack.
    std::string deep;
    // 3000 levels exceed the limit of 256 by far, and the equal number of end tags below keeps the
    // text well formed, so the status must be 0 even though the extra elements are dropped.
    for (int i = 0; i < 3000; ++i)
        deep += "<d>";
    deep += "core";
    for (int i = 0; i < 3000; ++i)
        deep += "</d>";
    // Printing the deep copy instead of x covers copying and printing at once. The copy of a
    // document has no name and adds no tag of its own, so the length counts the <d> elements and
    // "core" alone.
    const auto lines
        = run(parse("x", deep) + show("x.status") + keep("c", call("x", "cloneNode", {"true"}))
            + call("c", "toString", {}) + "stringlength\ntrace\n");
    // ASSERT, because the lines below index into the result.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0");
    // 256 elements of "<d>" and "</d>" around "core".
    EXPECT_EQ(lines[1], std::to_string(256 * 7 + 4));
    // Lines could have been traced before an abort, so the flag is checked separately.
    EXPECT_EQ(player->aborted, 0);

    // A chain built by script stops growing at the bound.
    const auto chain = run(make("x", "XML", {}) + keep("n", "push \"x\"\ngetvariable\n")
        + "push \"i\"\npush 0\nsetvariable\nloop:\n"
        + keep("e", call("x", "createElement", {lit("e")})) + call("n", "appendChild", {"e"})
        + "pop\n" + keep("n", "push \"e\"\ngetvariable\n")
        + "push \"i\"\npush \"i\"\ngetvariable\nincrement\nsetvariable\n"
          "push \"i\"\ngetvariable\npush 400\nless\nif loop\n"
        + call("x", "toString", {}) + "stringlength\ntrace\n");
    // 255 levels of "<e>" and "</e>" around the innermost "<e />".
    EXPECT_EQ(chain, std::vector<std::string>{std::to_string(255 * 7 + 5)});
}

namespace {

// One line per node: depth, kind and content; attributes in document order.
void dumpLibxml(const xmlNode* n, int depth, std::string* out)
{
    // Siblings are handled by the loop and children by recursion; a null child list ends at once,
    // so leaves need no test. Kinds other than elements, text and CDATA are passed over without a
    // line, which is how the comment in one of the documents vanishes from the dump.
    for (; n != nullptr; n = n->next) {
        const std::string pad(size_t(depth) * 2, ' ');
        if (n->type == XML_ELEMENT_NODE) {
            std::string name = reinterpret_cast<const char*>(n->name);
            // libxml2 stores the prefix apart from the local name, whereas nodeName on our side
            // holds "p:b" whole, so the two are joined again here.
            if (n->ns != nullptr && n->ns->prefix != nullptr)
                name = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + name;
            *out += pad + "E " + name;
            // Declarations are written in the form of attributes, " xmlns:p=urn:p" or " xmlns=u",
            // because our tree keeps them among its attributes.
            for (const xmlNs* ns = n->nsDef; ns != nullptr; ns = ns->next)
                *out += std::string(" xmlns") + (ns->prefix ? ":" : "")
                    + (ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "") + "="
                    + reinterpret_cast<const char*>(ns->href);
            for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
                // The value is a list of child nodes in libxml2; this call flattens it into a
                // newly allocated string with the entities replaced, and the caller has to release
                // it with xmlFree.
                xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
                const std::string prefix = a->ns != nullptr && a->ns->prefix != nullptr
                    ? std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":"
                    : "";
                *out += " " + prefix + reinterpret_cast<const char*>(a->name) + "="
                    + reinterpret_cast<const char*>(v);
                xmlFree(v);
            }
            *out += "\n";
            dumpLibxml(n->children, depth + 1, out);
        } else if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            *out += pad + (n->type == XML_TEXT_NODE ? "T " : "C ")
                + reinterpret_cast<const char*>(n->content) + "\n";
        }
    }
}

// Borrows v: the caller still has to free it. The YLString obtained here is a reference of its
// own, released after its text has been copied; a null string gives "".
std::string stringOf(HNValue v, YLVirtualMachine2* vm)
{
    YLString* s = HNValue_getString(v, vm);
    std::string out = s != nullptr ? YLString_text(s) : "";
    if (s != nullptr)
        YLString_unref(s);
    return out;
}

// The value returned belongs to the caller, who must pass it to HNValue_free. It starts as
// undefined so that it is valid whatever the lookup does.
HNValue member(HNObject* o, const char* name)
{
    HNValue v = kHNValueUndefined;
    HNObject_getMember(o, name, &v);
    return v;
}

// Writes our tree in the same line format as dumpLibxml, reading it through the members a script
// would use, apart from the attribute list, which is walked directly to keep its order.
void dumpOurs(HNObject* first, int depth, std::string* out)
{
    // at holds its own reference to the current node, so the first node is handled like the later
    // ones and the caller keeps the reference it passed in.
    HNValue at = kHNValueUndefined;
    HNValue_setObject(&at, first);
    while (HNValue_isObject(at)) {
        HNObject* n = HNValue_object(at);
        YLVirtualMachine2* vm = n->machine;
        const std::string pad(size_t(depth) * 2, ' ');
        HNValue type = member(n, "nodeType");
        // Type 1 is an element. Anything else is written as text, CDATA included, so no C lines
        // come from this side.
        if (HNValue_getInteger(type, vm) == 1) {
            HNValue name = member(n, "nodeName");
            *out += pad + "E " + stringOf(name, vm);
            HNValue_free(&name);
            HNValue attrs = member(n, "attributes");
            // The list is followed in its stored order, which is the order of the document's text,
            // so a change in the order of attributes would show as a mismatch.
            if (HNValue_isObject(attrs))
                for (HNVariable* v = HNValue_object(attrs)->members->first; v != nullptr;
                     v = v->next)
                    *out
                        += std::string(" ") + YLString_text(v->name) + "=" + stringOf(v->value, vm);
            HNValue_free(&attrs);
            *out += "\n";
            HNValue child = member(n, "firstChild");
            // An element without children gives null for firstChild, which is not an object, so
            // the recursion stops there.
            if (HNValue_isObject(child))
                dumpOurs(HNValue_object(child), depth + 1, out);
            HNValue_free(&child);
        } else {
            HNValue value = member(n, "nodeValue");
            *out += pad + "T " + stringOf(value, vm) + "\n";
            HNValue_free(&value);
        }
        HNValue_free(&type);
        // The sibling has to be read before at is freed, since n is only borrowed from at.
        // Ownership of next then moves into at, and so next is not freed separately.
        HNValue next = member(n, "nextSibling");
        HNValue_free(&at);
        at = next;
    }
    // The loop ends on a value that is not an object; it is released like the others.
    HNValue_free(&at);
}

} // namespace

TEST_F(XMLClassTest, TreesMatchLibxml2)
{
    // Documents both read the same way (libxml2 keeps namespace declarations apart from the
    // attributes, so they come first in its dump; CDATA is marked C there and text here).
    struct Doc {
        const char* text;
        // Set when the libxml2 dump holds C lines that must be turned into T lines before
        // comparing.
        bool cdata;
    };
    // Each text must be well formed, as both parsers have to accept it, and any namespace
    // declaration has to come before the other attributes of its element, as libxml2's dump puts
    // it there.
    const Doc docs[] = {
        {"<a/>", false},
        {"<root><x k='1' j=\"two words\"/>text<y>inner &amp; &lt;escaped&gt;</y></root>", false},
        {"<a>caf&#xE9; &#65;&#x42;</a>", false},
        {"<a><!-- a comment -->before<b>mid</b>after</a>", false},
        {"<list><i n='1'>one</i><i n='2'>two</i><i n='3'/></list>", false},
        {"<a xmlns:p='urn:p'><p:b p:c='d'>e</p:b></a>", false},
        {"<a>  spaced  <b> </b>\n</a>", false},
        {"<a x='&quot;q&quot; &apos;s&apos;'>&gt;</a>", false},
        {"<a><![CDATA[<raw> & ]]></a>", true},
    };
    for (const Doc& d : docs) {
        // Options of 0 leave blank text in place and CDATA sections as nodes of their own. Asking
        // libxml2 to drop or merge them would change the number of nodes.
        xmlDoc* doc = xmlReadMemory(d.text, int(std::strlen(d.text)), "doc.xml", nullptr, 0);
        ASSERT_NE(doc, nullptr) << d.text;
        std::string want;
        dumpLibxml(xmlDocGetRootElement(doc), 0, &want);
        // want holds copies of all the text, so the libxml2 document can go before the comparison.
        xmlFreeDoc(doc);
        // The search looks for "C " anywhere in the dump, names and content included, so a
        // document marked as cdata must not contain those two characters elsewhere. Each hit is
        // overwritten, so the next search from the same place moves on.
        if (d.cdata)
            for (size_t at = want.find("C "); at != std::string::npos; at = want.find("C ", at))
                want[at] = 'T';

        // The return value is dropped because traces() gives the same lines; the player stays open
        // so that the tree can be read from C++.
        run(parse("x", d.text) + show("x.status"));
        ASSERT_EQ(traces(), std::vector<std::string>{"0"}) << d.text;
        HNValue x = kHNValueUndefined;
        // A variable set by the script is a member of the root object, which is how the parsed
        // document is reached.
        HNObject_getMember(root(), "x", &x);
        ASSERT_TRUE(HNValue_isObject(x));
        HNValue first = member(HNValue_object(x), "firstChild");
        std::string got;
        // If nothing was parsed got stays empty, and the comparison below reports it.
        if (HNValue_isObject(first))
            dumpOurs(HNValue_object(first), 0, &got);
        // Both values are released before hn_player_close ends the player they came from.
        HNValue_free(&first);
        HNValue_free(&x);
        // libxml2 lists namespace declarations before the attributes; ours keep the order of
        // the text, which these documents give first too.
        EXPECT_EQ(got, want) << d.text;
        hn_player_close(player);
    }
}

// Saves a document, loads it back into the same player and compares the printed text, so the
// class, the attributes, the text and the child element must all survive.
TEST_F(XMLClassTest, SerialisedDocumentsComeBackAsDocuments)
{
    run(parse("x", "<a k='v'>t<b/></a>"));
    HNValue x = kHNValueUndefined;
    HNObject_getMember(root(), "x", &x);
    ASSERT_TRUE(HNValue_isObject(x));
    // Borrowed from x, so doc must not be used once x is freed below.
    HNObject* doc = HNValue_object(x);
    // With no buffer the call only reports the size needed; the second call fills a buffer of
    // exactly that size and must return the same number.
    const uint32_t size = HNObject_serializeSave(doc, nullptr, 0);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(HNObject_serializeSave(doc, bytes.data(), size), size);
    HNValue_free(&x);
    // The bytes are checked before they are loaded, in the order a caller should keep.
    ASSERT_TRUE(HNObject_serializeCheck(bytes.data(), size));
    HNObject* back = HNObject_serializeLoad(player, bytes.data(), size);
    ASSERT_NE(back, nullptr);
    // The loaded object must again be an XML document and not a plain object, otherwise toString
    // below would not print a tree.
    EXPECT_TRUE(HNObjectXML_is(back));
    HNValue text = kHNValueUndefined;
    HNObject_callMethodNoFrame(back, "toString", 0, nullptr, &text);
    YLString* s = HNValue_getString(text, &player->vm);
    ASSERT_NE(s, nullptr);
    // The printed form differs from the source by design: single quotes become double ones and
    // <b/> gains a space.
    EXPECT_STREQ(YLString_text(s), "<a k=\"v\">t<b /></a>");
    YLString_unref(s);
    HNValue_free(&text);
    // serializeLoad hands its reference to the caller, who drops it here.
    HNObject_unref(back);
}

// No connection is opened: onData is called directly, and a replaced onXML traces the status and
// the name of the first child. The first message gives 0 and m. The empty one still produces a
// document with status 0, but it has no first child, so the name is undefined.
TEST_F(XMLClassTest, SocketMessagesReachOnXMLAsDocuments)
{
    // The default onData of XMLSocket, called with two messages (one empty).
    EXPECT_EQ(run(make("s", "XMLSocket", {}) + R"(
        push "s"
        getvariable
        push "onXML"
        function - d
          push "d"
          getvariable
          push "status"
          getmember
          trace
          push "d"
          getvariable
          push "firstChild"
          getmember
          push "nodeName"
          getmember
          trace
        end
        setmember
    )" + call("s", "onData", {lit("<m k='1'/>")})
                  + "pop\n" + call("s", "onData", {lit("")}) + "pop\n"),
        (std::vector<std::string>{"0", "m", "0", "undefined"}));
}
