// Text of key-value documents built by tests.
#pragma once

#include <string>

// Text as a quoted token, its backslashes and quotation marks escaped as the
// library's writer escapes them.
inline std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text)
    {
        if (ch == '\\' || ch == '"')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}
