/* Interpreter start data handed through the channel. Stand-in until the
   interpreter core's public header is available in this tree. */
#ifndef ZOLOPS_ZOL_INIT_DATA_H
#define ZOLOPS_ZOL_INIT_DATA_H

#include <stdint.h>

typedef struct {
    uint32_t options;
    int argc;
    char** argv; /* NULL-terminated */
    void* reserved;
} ZOL_INIT_DATA;

#endif
