// Zol source text: the parser on whole texts (files, EXECUTE strings, lines
// hosts send) and the block rules the prompt uses to find where a routine
// typed line by line ends.
#include "parser.h"

#include "fuzz_common.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string src(reinterpret_cast<const char *>(data), size);
    try {
        zol::lang::Program p = zol::lang::parse(src);
        uint64_t n = p.routines.size() + p.main.size();
        for (const zol::lang::RoutineP &r : p.routines)
            n += zol::lang::dump(r->body).size();
        fuzz::Keep(n + zol::lang::dump(p.main).size());
    } catch (const zol::lang::SyntaxError &) {
    }
    int depth = 0;
    for (size_t start = 0; start <= src.size();) {
        size_t end = src.find('\n', start);
        if (end == std::string::npos)
            end = src.size();
        fuzz::Keep(zol::lang::routine_line_ends(src.substr(start, end - start), depth));
        if (depth < 0)
            __builtin_trap();  // blocks never close below none
        start = end + 1;
    }
    return 0;
}
