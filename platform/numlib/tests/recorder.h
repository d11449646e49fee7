// A printer that records what the library delivers, for both halves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <numlib/numlib.h>

struct Delivery {
    int half;
    int type;
    int64_t code;
    std::string routine;
    std::string text;
    bool inside;  // delivered while the raising entry's body ran
};

extern std::vector<Delivery> g_deliveries;

// Every type printed, none stopping, deliveries recorded; the list emptied.
void RecordHalf(int half);
void RecordBoth();
// The name of the last delivery's code; empty when nothing was delivered.
std::string LastName();
