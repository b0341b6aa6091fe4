// The HTML form of text fields: import through the XML parser's loose mode, and export.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HNPlayer.h"
#include "YLRichEdit.h"
#include "YLXMLParser.h"

namespace {

// One saved pair of default formats. The entries form a linked stack: push adds one for a tag that
// changes the defaults, and popRestore writes the saved pair back to the field when that tag ends.
struct FormatEntry {
    FormatEntry* next;
    YLString* name;
    YLCharFormat charFormat;
    YLParaFormat paraFormat;
};

bool named(const YLString* s, const char* text) { return YLString_equalNocaseNative(s, text); }

// While the parser runs, the field's own defaultChar and defaultPara act as the current format.
// Start tags change them in place before text is added, and end tags bring back what the stack
// kept.
class HTMLParseContext : public YLXMLParser::ICallback {
public:
    HTMLParseContext(YLRichEdit* e, HNPlayer* p) : edit(e), player(p)
    {
        paraEnd.initializeCopy(edit->defaultChar);
    }
    // Tags still open when the text ends leave entries on the stack. They are released here
    // without being written back to the field.
    ~HTMLParseContext() override
    {
        paraEnd.finalize(player);
        while (top != nullptr)
            dropTop();
    }
    // Saves the defaults as they stand, so startElement must call this before it applies a tag's
    // attributes. The name may be null; otherwise the entry holds a reference that dropTop gives
    // back.
    void push(YLString* name)
    {
        auto* entry = static_cast<FormatEntry*>(
            YLMemoryManager::allocClear(player->heap, sizeof(FormatEntry)));
        if (entry == nullptr)
            return;
        entry->name = name;
        if (name != nullptr)
            YLString_ref(name);
        entry->charFormat.initializeCopy(edit->defaultChar);
        entry->paraFormat = edit->defaultPara;
        entry->next = top;
        top = entry;
    }
    void dropTop()
    {
        FormatEntry* entry = top;
        // The entry is unlinked first, since its next pointer is gone once the memory is freed.
        top = entry->next;
        if (entry->name != nullptr)
            YLString_unref(entry->name);
        entry->charFormat.finalize(player);
        YLMemoryManager::free(entry);
    }
    // Needs a non-null top, which both callers check. The field's current format is finalized
    // before the saved one is copied over it, and dropTop then releases the saved copy.
    void popRestore()
    {
        edit->defaultChar.finalize(player);
        edit->defaultChar.initializeCopy(top->charFormat);
        edit->defaultPara = top->paraFormat;
        dropTop();
    }
    void newParagraph() { (void)edit->addNewParagraph(); }

    void startElement(YLString* name, YLString** attributes) override
    {
        const bool multiline = (edit->flags & kRTMultiline) != 0;
        YLCharFormat& f = edit->defaultChar;
        // The attributes are a flat list of name and value pairs, ended by a null. The callback
        // gets the value both as text and as a string, because some attributes keep a reference to
        // the string itself.
        auto each = [&](auto fn) {
            for (YLString** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr;
                 a += 2)
                fn(a[0], YLString_text(a[1]), a[1]);
        };
        if (named(name, "font")) {
            push(name);
            each([&](YLString* attr, const char* value, YLString* valueString) {
                // A colour counts only with a leading # and at least one hex digit after it;
                // otherwise the inherited colour stays. For #FF8000 the shifts give 255, 128 and
                // 0.
                if (named(attr, "color") && value[0] == '#') {
                    char* stop = nullptr;
                    const unsigned long rgb = std::strtoul(value + 1, &stop, 16);
                    if (stop != value + 1) {
                        f.color[0] = static_cast<uint8_t>(rgb >> 16);
                        f.color[1] = static_cast<uint8_t>(rgb >> 8);
                        f.color[2] = static_cast<uint8_t>(rgb);
                    }
                } else if (named(attr, "size")) {
                    // Points to twips in 32-bit arithmetic, which wraps as on the phone.
                    f.size = static_cast<uint16_t>(static_cast<uint32_t>(std::atoi(value)) * 20u);
                } else if (named(attr, "face")) {
                    // The new string is referenced before the old one is released, so a font tag
                    // that repeats the current face can't drop the last reference to it.
                    YLString_ref(valueString);
                    if (f.fontName != nullptr)
                        YLString_unref(f.fontName);
                    f.fontName = valueString;
                } else if (named(attr, "kerning")) {
                    // The tag can turn kerning on but not off: any value other than 1 leaves the
                    // inherited setting.
                    if (std::atoi(value) == 1)
                        f.kerning = 1;
                } else if (named(attr, "letterspacing")) {
                    // Pixels to twips, with the product taken unsigned so that negative spacing
                    // wraps cleanly: -1 becomes -20 after the cast to 16 bits.
                    f.letterSpacing
                        = static_cast<int16_t>(static_cast<uint32_t>(std::atoi(value)) * 20u);
                }
            });
        } else if (named(name, "b") || named(name, "i") || named(name, "u")) {
            // These tags add a bit to the inherited style, so nested tags combine. The end tag
            // needs no code to clear the bit, because the saved format from before it comes back.
            push(name);
            f.style |= named(name, "b") ? kCFBold : named(name, "i") ? kCFItalic : kCFUnderline;
        } else if (named(name, "p")) {
            // A paragraph tag pushes no entry. The defaults therefore run on through it, and
            // endElement finds nothing to restore for it.
            if (multiline)
                newParagraph();
        } else if (named(name, "a")) {
            push(name);
            each([&](YLString* attr, const char*, YLString* valueString) {
                // Other attributes give a null slot and are skipped. Both strings follow the same
                // rule as the font face: reference the new one, then release the old one.
                YLString** slot = named(attr, "href") ? &f.url
                    : named(attr, "target")           ? &f.target
                                                      : nullptr;
                if (slot == nullptr)
                    return;
                YLString_ref(valueString);
                if (*slot != nullptr)
                    YLString_unref(*slot);
                *slot = valueString;
            });
        } else if (named(name, "img")) {
            push(name);
            f.style |= kCFImage;
            // The sizes are cleared so that an image without width or height doesn't take over
            // numbers from the format around it.
            f.imageWidth = f.imageHeight = 0;
            each([&](YLString* attr, const char* value, YLString*) {
                if (named(attr, "width"))
                    f.imageWidth = static_cast<uint16_t>(std::atoi(value));
                else if (named(attr, "height"))
                    f.imageHeight = static_cast<uint16_t>(std::atoi(value));
            });
            // The font size follows the image height in twips, so a height of 40 gives a size of
            // 800.
            f.size = static_cast<uint16_t>(f.imageHeight * 20);
            // Formats belong to characters, so the image needs text of its own to carry its size
            // and style. The earlier format is restored at once, without waiting for an end tag.
            edit->_addText("\xEF\xBF\xBC", 3);
            if (top != nullptr)
                popRestore();
        } else if (named(name, "br")) {
            if (multiline) {
                edit->_addText("\n", 1);
                newParagraph();
            }
        } else if (named(name, "sbr")) {
            // Unlike br, this break applies in single-line fields too.
            edit->_addText("\r", 1);
            newParagraph();
        }
    }

    void endElement(YLString* name) override
    {
        // The line break that ends a paragraph is appended at the end tag, in multiline fields
        // alone. Its character format is taken from paraEnd instead of from the current defaults.
        if (named(name, "p") && (edit->flags & kRTMultiline) && edit->paraListCount > 0) {
            YLRichEditPara* last = edit->paras[edit->paraListCount - 1];
            const char16_t lf = u'\n';
            const uint32_t at = last->length;
            if (last->append(player->heap, &lf, &lf + 1, 1))
                last->formats[at] = edit->findCharFormat(paraEnd);
        }
        // paraEnd must be taken before the restore below, while defaultChar still holds the format
        // of the font tag that is closing. A paragraph ending after </font> thus gets that font's
        // format for its line break.
        if (named(name, "font")) {
            paraEnd.finalize(player);
            paraEnd.initializeCopy(edit->defaultChar);
        }
        // Only an end tag that matches the top entry restores anything, so a stray one changes no
        // format. The base entry has no name and can't be popped here.
        if (top != nullptr && top->name != nullptr
            && YLString_length(top->name) == YLString_length(name)
            && YLString_equalNocaseNative(top->name, YLString_text(name)))
            popRestore();
    }

    // Either condenses white space or, with the flag clear, splits the text into paragraphs at its
    // line breaks.
    void characters(const uint8_t* text, uint32_t n) override
    {
        const auto* t = reinterpret_cast<const char*>(text);
        if (edit->flags & (1u << 25)) {
            // Condensed: every run of white space is one space.
            for (uint32_t i = 0; i < n;) {
                uint32_t j = i;
                const auto white
                    = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
                // Each pass takes one whole run, white or not, so j ends beyond i and the loop
                // moves on. The text "a \t b" is added as "a", one space and "b".
                if (white(t[i])) {
                    while (j < n && white(t[j]))
                        ++j;
                    edit->_addText(" ", 1);
                } else {
                    while (j < n && !white(t[j]))
                        ++j;
                    edit->_addText(t + i, static_cast<int32_t>(j - i));
                }
                i = j;
            }
            return;
        }
        uint32_t from = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (t[i] != '\r' && t[i] != '\n')
                continue;
            // The break character stays with the paragraph it ends: "ab\ncd" adds "ab\n", opens a
            // paragraph, and leaves "cd" for the call after the loop.
            edit->_addText(t + from, static_cast<int32_t>(i + 1 - from));
            newParagraph();
            from = i + 1;
        }
        if (from < n)
            edit->_addText(t + from, static_cast<int32_t>(n - from));
    }
    void XMLDecl(const uint8_t*, uint32_t) override { }
    void doctypedecl(const uint8_t*, uint32_t) override { }
    void cdataBlock(const uint8_t*, uint32_t) override { }

    YLRichEdit* edit;
    HNPlayer* player;
    FormatEntry* top = nullptr;
    // The format given to the line break at a paragraph's end: the field's default at first, then
    // that of the font tag closed last.
    YLCharFormat paraEnd{};
};

struct Writer {
    YLStringBuilder b;
    void add(const char* text) { (void)b.addNative(text); }
};

// Closes in the reverse of the order in which styleBegin opens, which keeps the tags properly
// nested.
void closeStyles(Writer& w, const YLCharFormat& f)
{
    if (f.style & kCFUnderline)
        w.add("</U>");
    if (f.style & kCFItalic)
        w.add("</I>");
    if (f.style & kCFBold)
        w.add("</B>");
}

// The format indexes whose FONT tags are open in the current paragraph, outermost first.
struct FontStack {
    uint32_t count = 0;
    int32_t entries[128];
};

// Writes the tags that lead from the previous format to this one. The caller must already have
// closed the previous style tags, since a FONT tag opened or closed here would otherwise cross
// them. A previous of -1 means the paragraph's first format.
void styleBegin(
    Writer& w, const YLRichEdit* edit, int32_t index, int32_t previous, FontStack& fonts)
{
    const YLCharFormat& f = edit->charFormats[index];
    const YLCharFormat* p = previous >= 0 ? &edit->charFormats[previous] : nullptr;
    // Colour and size alone decide whether the FONT tags change; bold, italic and underline are
    // handled separately below.
    const bool sameLook
        = p != nullptr && std::memcmp(p->color, f.color, 3) == 0 && p->size == f.size;
    if (!sameLook) {
        bool deeper = false;
        for (uint32_t i = 0; i < fonts.count; ++i)
            deeper = deeper || fonts.entries[i] == index;
        // When this format's tag is already open further out, closing the inner ones brings it
        // back. With formats 0 and 1 open, a return to 0 writes one </FONT> and opens nothing.
        if (deeper) {
            while (fonts.count > 0 && fonts.entries[fonts.count - 1] != index) {
                w.add("</FONT>");
                --fonts.count;
            }
        } else {
            if (fonts.count < 128)
                fonts.entries[fonts.count++] = index;
            char field[64];
            w.add("<FONT FACE=\"");
            w.add(f.fontName != nullptr ? YLString_text(f.fontName) : "");
            w.add("\"");
            // Size and colour are written when they differ from the previous format, and both are
            // written when there is none. Twips go back to points, so 240 gives SIZE="12".
            if (p == nullptr || p->size != f.size) {
                std::snprintf(field, sizeof field, " SIZE=\"%d\"", f.size / 20);
                w.add(field);
            }
            if (p == nullptr || std::memcmp(p->color, f.color, 3) != 0) {
                std::snprintf(field, sizeof field, " COLOR=\"#%02X%02X%02X\"", f.color[0],
                    f.color[1], f.color[2]);
                w.add(field);
            }
            std::snprintf(field, sizeof field, " LETTERSPACING=\"%d\" KERNING=\"%d\">",
                f.letterSpacing / 20, f.kerning);
            w.add(field);
        }
    }
    if (f.style & kCFBold)
        w.add("<B>");
    if (f.style & kCFItalic)
        w.add("<I>");
    if (f.style & kCFUnderline)
        w.add("<U>");
}

} // namespace

// Replaces the whole text. Fields without the HTML flag take the markup as plain text. The old
// paragraphs and formats go before the length check, so an empty text leaves an empty field.
void YLRichEdit::_setHTMLText(const char* bytes, int32_t length)
{
    if (!(flags & kRTHTML)) {
        _setText(bytes, length);
        return;
    }
    freeParas(false);
    freeCharFmts(false);
    freeParaFmts(false);
    if (length <= 0)
        return;
    HTMLParseContext context(this, player);
    // The base entry keeps the stack from being empty while tags are read. It saves the defaults
    // as they were before the first tag.
    context.push(nullptr);
    YLXMLParser parser;
    parser.initialize(
        player->heap, reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(length));
    parser.callback = &context;
    parser.looseEndTags = 1;
    parser.keepPrologText = 1;
    (void)parser.parse(); // what was built before an error stays
    parser.finalize();
}

void YLRichEdit::setHTMLTextNative(const char* text)
{
    _setHTMLText(text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0);
}

// Gives the plain text unless the HTML flag is set, and null when the first string can't be
// allocated. Each paragraph becomes one LI or P element with its own set of FONT tags.
YLString* YLRichEdit::getHTMLText() const
{
    if (!(flags & kRTHTML))
        return getText();
    Writer w{{player->heap, YLString_newAllocN(0, player->heap), 0}};
    if (w.b.string == nullptr)
        return nullptr;
    static const char* const kAlign[] = {"LEFT", "RIGHT", "CENTER", "JUSTIFY"};
    for (uint16_t i = 0; i < paraListCount; ++i) {
        const YLRichEditPara* para = paras[i];
        // A paragraph whose format index is out of range is written with the field's default
        // format.
        const YLParaFormat pf
            = para->paraFormat < paraCount ? paraFormats[para->paraFormat] : defaultPara;
        if (pf.bullet) {
            w.add("<LI>");
        } else {
            w.add("<P ALIGN=\"");
            w.add(kAlign[pf.align <= 3 ? pf.align : 0]);
            w.add("\">");
        }
        FontStack fonts;
        // Both the font stack and the previous format start afresh, because all the tags of a
        // paragraph are closed at its end.
        int32_t previous = -1;
        for (uint32_t k = 0; k < para->length; ++k) {
            const int32_t index = para->formats[k] < charCount ? para->formats[k] : 0;
            if (index != previous && charCount > 0) {
                // Tags are written just where the format index changes, and the old style tags
                // close before styleBegin touches the FONT tags.
                if (previous >= 0)
                    closeStyles(w, charFormats[previous]);
                styleBegin(w, this, index, previous, fonts);
                previous = index;
            }
            const char16_t c = para->text[k];
            switch (c) {
            // Line breaks aren't written, since the element around the paragraph already stands
            // for them.
            case u'\r':
            case u'\n':
                break;
            case u'"':
                w.add("&quot;");
                break;
            case u'&':
                w.add("&amp;");
                break;
            case u'\'':
                w.add("&apos;");
                break;
            case u'<':
                w.add("&lt;");
                break;
            case u'>':
                w.add("&gt;");
                break;
            default: {
                uint32_t n = 0;
                // The character goes out in the encoding the player uses for text. The converted
                // bytes are allocated for each call and freed here once they are added.
                char* bytes = !YLRichEdit_textsUTF8(player) ? hncb_UCS2ToNative(player, &c, 1, &n)
                                                            : hncb_UCS2ToUTF8(player, &c, 1, &n);
                if (bytes != nullptr) {
                    (void)w.b.addNativeN(bytes, n);
                    YLMemoryManager::free(bytes);
                }
            }
            }
        }
        // Style tags lie inside the FONT tags, so they close first. A paragraph without characters
        // has neither.
        if (previous >= 0)
            closeStyles(w, charFormats[previous]);
        for (uint32_t f = 0; f < fonts.count; ++f)
            w.add("</FONT>");
        w.add(pf.bullet ? "</LI>" : "</P>");
    }
    return w.b.string;
}
