// The text of the CCurlException a call throws.
#pragma once

#include <functional>
#include <string>

#include "netfetch/CCurl.h"

namespace nftest {

// ifNone stands in for the text when nothing is thrown.
inline std::string Thrown(const std::function<void()>& f, const char* ifNone = "") {
    try {
        f();
    } catch (const CCurlException& e) {
        return e.ErrMsg();
    }
    return ifNone;
}

}  // namespace nftest
