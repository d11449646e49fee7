/* Result holds, for a caller that copies what a call handed back.
 *
 * The lists, values and views that devlink's query and debugger calls return
 * belong to the process and are replaced by the next such call on it, from
 * any thread. Between DmlBeginResultHold and DmlEndResultHold on one thread,
 * the transaction each such call opens stays open until the hold ends: other
 * threads' calls on that process get DML_ZOL_BUSY meanwhile, and the caller
 * copies the result in peace. Holds nest; the outermost end closes them.
 * Statements, asynchronous commands, answers and aborts are not held. While
 * a hold is open the thread makes at most one held call per process (a
 * second would find the process busy), and does not destroy a process it
 * holds (the destruction waits for the hold to end). */
#ifndef DEVLINK_DML_HOLD_H
#define DEVLINK_DML_HOLD_H

#include "devlink/dml.h"

#ifdef __cplusplus
extern "C" {
#endif

ZOL_DML_API void DmlBeginResultHold(void);
ZOL_DML_API void DmlEndResultHold(void);

/* For a call whose result has no room for a code (a null value, list or
 * view): why the calling thread's last call on a process did not reach it.
 * DML_ZOL_BUSY when another call held the process, -1 for a handle of no
 * known process, 0 when the call reached the process (its failure is then
 * in the process's error). */
ZOL_DML_API int DmlLastRefusal(void);

#ifdef __cplusplus
}
#endif

#endif
