#pragma once

#include <cstddef>
#include <string>

// Says where and why an XML settings file was refused, since the XML reader
// only answers yes or no: the first byte that is not UTF-8, an element nested
// past what the reader takes, the XML parser's own error, or a document with
// no item under its root.
struct SXmlFailure {
    int line = 1;
    int column = 1;
    std::string reason;
};

// The element depth the reader refuses beyond.
constexpr int kXmlMaxElementDepth = 256;

SXmlFailure LocateXmlFailure(const std::string& text);
