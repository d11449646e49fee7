/* Configuration XML store: the only reader and writer of "norluncfg.xml". */
#ifndef DCMKIT_NRLXML_H
#define DCMKIT_NRLXML_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callers pass message buffers of this size; NRLXML_WriteFile assumes it. */
#define NRLXML_MSG_SIZE 512

/* One application entity of the configuration. Text fields hold at most 31
 * characters and a terminating zero. */
typedef struct xApplEntity {
    char Name[32];
    char AET[32];
    char Hostname[32];
    uint32_t Port;
    char ServiceList[32];
    char ServiceType[32];
} xApplEntity;

/* Handles of a loaded document: the document and the parser that owns it. */
typedef void *NRLXML_DOC;
typedef void *NRLXML_PARSER;

/* Every operation returns 0 on success and 1 on failure with a message. */
int NRLXML_LoadDoc(const char *path, char *msg, int msgSize, NRLXML_DOC *doc, NRLXML_PARSER *parser);
int NRLXML_UnLoadDoc(const char *path, char *msg, int msgSize, NRLXML_DOC doc, NRLXML_PARSER parser);
int NRLXML_DLM_UnLoad(void);
int NRLXML_WriteFile(NRLXML_DOC doc, const char *path, char *msg);

int NRLXML_GetRootLvlTag(NRLXML_DOC doc, const char *path, char *value, int valueSize, char *msg, int msgSize,
                         const char *name);
int NRLXML_SetRootLvlTag(NRLXML_DOC doc, const char *path, const char *value, char *msg, int msgSize,
                         const char *name);

int NRLXML_GetApplEntity(NRLXML_DOC doc, const char *path, xApplEntity *rec, char *msg, int msgSize,
                         const char *name);
int NRLXML_GetApplEntityCount(NRLXML_DOC doc, const char *path, int *count, char *msg, int msgSize);
int NRLXML_GetApplEntities(NRLXML_DOC doc, const char *path, xApplEntity *recs, int filter,
                           const char *serviceType, int arrayLen, char *msg, int msgSize, int *count);
int NRLXML_IsValidApplEntity(NRLXML_DOC doc, const char *path, const char *name, char *msg, int msgSize,
                             int *flag);
int NRLXML_SetApplEntity(NRLXML_DOC doc, const char *path, const char *name, const char *aet, const char *host,
                         const char *port, const char *serviceList, const char *serviceType, char *msg,
                         int msgSize);
int NRLXML_RemoveApplEntity(NRLXML_DOC doc, const char *path, char *msg, int msgSize, const char *name);

int NRLXML_GetServiceListCount(NRLXML_DOC doc, const char *path, int *count, char *msg, int msgSize);
int NRLXML_GetServiceLists(NRLXML_DOC doc, const char *path, char *slots, int slotCount, char *msg, int msgSize);
int NRLXML_IsValidServiceList(NRLXML_DOC doc, const char *path, const char *name, char *msg, int msgSize,
                              int *flag);
int NRLXML_GetServiceTypesCount(NRLXML_DOC doc, const char *path, int *count, char *msg, int msgSize);
int NRLXML_GetServiceTypes(NRLXML_DOC doc, const char *path, char *slots, int slotCount, char *msg, int msgSize);

#ifdef __cplusplus
}
#endif

#endif
