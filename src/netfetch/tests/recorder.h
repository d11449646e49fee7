// Collects the engine's status reports; a test may decide per report whether
// the transfer goes on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "netfetch/CCurl.h"

namespace nftest {

// Attach hands the engine this object's address as a plain number, so a Recorder has to stay in
// place while its CCurl can still report.
struct Recorder {
    std::vector<std::string> texts;
    std::vector<xProgressValues> progress;
    std::function<int(const char* text, xProgressValues* progress)> decide;

    static int Callback(const char*, unsigned long data, const char* text, xProgressValues* progress) {
        auto* self = reinterpret_cast<Recorder*>(data);
        // A null text is stored as an empty string to keep one entry per report, while decide
        // below gets the raw pointer and must expect null.
        self->texts.emplace_back(text ? text : "");
        if (progress) self->progress.push_back(*progress);
        // Returning 1 lets the transfer go on and 0 cancels it.
        return self->decide ? self->decide(text, progress) : 1;
    }

    void Attach(CCurl& c) {
        c.CurlSetCallbackFunc(&Recorder::Callback);
        c.CurlSetCallback("CB");
        c.CurlSetCallbackData(reinterpret_cast<unsigned long>(this));
    }

    bool Has(const std::string& part) const {
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    int Count(const std::string& part) const {
        int n = 0;
        // Counts reports, not occurrences: a text holding part twice adds 1.
        for (const auto& t : texts) n += t.find(part) != std::string::npos;
        return n;
    }

    std::string All() const {
        std::string s;
        for (const auto& t : texts) s += t + "\n";
        return s;
    }
};

}  // namespace nftest
