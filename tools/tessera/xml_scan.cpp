/*
 * Finds a place and a reason for XML text that was refused, trying the possible causes in a fixed
 * order: encoding, nesting depth, TinyXML's own parse, then the root element. The first cause that
 * applies is the answer. The last one is reached by elimination and not tested, so the call
 * presumes that the text has already failed to load.
 */
#include "xml_scan.h"

#include <tinyxml.h>

#include "text_lines.h"

namespace {

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence (no overlong forms, surrogates or values past U+10FFFF), or npos.
size_t FirstBadUtf8(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length;
        unsigned minimum;
        unsigned value;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // Each lead byte sets the sequence length, the smallest value that needs that length,
            // and the value bits it carries itself.
            length = 2, minimum = 0x80, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, value = c & 0x07;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte, as are the other
        // failures below.
        if (i + length > n) return i;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return i;
            value = (value << 6) | (next & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the two-byte minimum 0x80, so it is overlong; ED A0 80
        // decodes to 0xD800, a surrogate.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return i;
        i += length;
    }
    return std::string::npos;
}

// The '<' of the first start tag deeper than limit, or npos. Comments, CDATA,
// declarations and quoted attribute values hold no tags.
size_t FirstTooDeep(const std::string& text, int limit) {
    // Counts the open elements, the root being 1. With limit 2, "<a><b><c>" returns 6, the offset
    // of the third tag.
    int depth = 0;
    size_t p = 0;
    auto skipPast = [&](const char* close) {
        // When the closing mark is missing, the rest of the text is skipped, which ends the
        // search.
        const size_t at = text.find(close, p);
        p = at == std::string::npos ? text.size() : at + std::char_traits<char>::length(close);
    };
    while ((p = text.find('<', p)) != std::string::npos) {
        const size_t open = p++;
        if (text.compare(p, 3, "!--") == 0) {
            skipPast("-->");
        } else if (text.compare(p, 8, "![CDATA[") == 0) {
            skipPast("]]>");
        } else if (p < text.size() && (text[p] == '?' || text[p] == '!')) {
            skipPast(">");
        } else if (p < text.size() && text[p] == '/') {
            // Surplus end tags do not take the depth below zero, so they cannot hide later
            // nesting.
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            char previous = 0;
            while (p < text.size() && text[p] != '>') {
                if (text[p] == '"' || text[p] == '\'') {
                    // Jumping to the matching quote keeps a '>' inside an attribute value from
                    // ending the tag.
                    const size_t close = text.find(text[p], p + 1);
                    p = close == std::string::npos ? text.size() : close + 1;
                    previous = 0;
                    continue;
                }
                previous = text[p++];
            }
            // For a tag that ends in "/>" the test stops early and depth stays as it was, since
            // the element is already closed.
            if (previous != '/' && ++depth > limit) return open;
            ++p;
        }
    }
    return std::string::npos;
}

}  // namespace

SXmlFailure LocateXmlFailure(const std::string& text) {
    SXmlFailure failure;
    const CTextLines lines(text);
    auto at = [&](size_t offset, std::string reason) {
        const CTextLines::SPosition position = lines.PositionOf(offset);
        failure.line = position.line;
        failure.column = position.column;
        failure.reason = std::move(reason);
        return failure;
    };
    const size_t bad = FirstBadUtf8(text);
    if (bad != std::string::npos)
        return at(bad, "not UTF-8 (the reader takes only well-formed UTF-8)");
    // TinyXML parses nested elements recursively, so this check comes first to keep deeper text
    // from reaching it.
    const size_t deep = FirstTooDeep(text, kXmlMaxElementDepth);
    if (deep != std::string::npos) {
        return at(deep, "elements nested deeper than " + std::to_string(kXmlMaxElementDepth));
    }
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        // Rows and columns count from 1, so a value that is not positive is replaced by 1. The
        // column is TinyXML's own count, which follows tab stops, whereas positions from
        // CTextLines count bytes.
        failure.line = document.ErrorRow() > 0 ? document.ErrorRow() : 1;
        failure.column = document.ErrorCol() > 0 ? document.ErrorCol() : 1;
        failure.reason = document.ErrorDesc();
        return failure;
    }
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr) return at(0, "no root element");
    failure.line = root->Row() > 0 ? root->Row() : 1;
    failure.column = root->Column() > 0 ? root->Column() : 1;
    failure.reason = "the root element <" + std::string(root->Value()) + "> holds no item element";
    return failure;
}
