/* DICOM toolkit interface of the DICOM pair, implemented over DCMTK.
 *
 * Objects (applications, associations, messages, files) are named by
 * positive integer identifiers checked against one table: a freed identifier
 * fails with DTK_INVALID_ID and is never handed out again for another object.
 * -1 means "none"; every call that frees or ends an object writes -1 into the
 * caller's variable. Every call returns a status, DTK_NORMAL_COMPLETION (1)
 * on success. One object is used by one thread at a time; different objects
 * may be used from different threads at once. */
#ifndef DICOMTK_DICOMTK_H
#define DICOMTK_DICOMTK_H

#ifdef __cplusplus
extern "C" {
#endif

enum DtkStatus {
    DTK_NORMAL_COMPLETION = 1,
    DTK_ASSOCIATION_ABORTED = 4001,
    DTK_ASSOCIATION_CLOSED = 4002,
    DTK_CALLBACK_CANNOT_COMPLY = 4011,
    DTK_INVALID_CONFIG_PARAMETER = 4013,
    DTK_NO_VALUE_YET = 4017,
    DTK_END_OF_LIST = 4030,
    DTK_INVALID_PRIVATE_GROUP = 4031,     /* even, or 0001, 0003, 0005, 0007, FFFF */
    DTK_INVALID_MESSAGE_RECEIVED = 4038,
    DTK_INVALID_PRIVATE_CODE = 4041,      /* the creator code has no block in the group */
    DTK_ATTRIBUTE_NOT_FOUND = 4043,
    DTK_EMPTY_OBJECT = 4049,
    DTK_NETWORK_SHUT_DOWN = 4054,
    DTK_NO_MORE_ATTRIBUTES = 4062,
    DTK_NO_MORE_VALUES = 4063,
    DTK_NULL_VALUE = 4071,
    DTK_TAG_ALREADY_EXISTS = 4079,
    DTK_TIMEOUT = 4081,
    DTK_ALREADY_INITIALIZED = 4095,
    DTK_UNKNOWN_HOST_CONNECTED = 4107,
    DTK_TIMEOUT_IN_TRANSFER = 4108,
    DTK_INVALID_DICM_PREFIX = 4114,
    DTK_NEGOTIATION_ABORTED = 4115,
    /* statuses of this implementation */
    DTK_INVALID_ID = 4201,
    DTK_INVALID_ARGUMENT = 4202,
    DTK_BUFFER_TOO_SMALL = 4203,
    DTK_NOT_INITIALIZED = 4204,
    DTK_SYSTEM_ERROR = 4205,
    DTK_INVALID_TRANSFER_SYNTAX = 4206,
    DTK_INVALID_SERVICE_NAME = 4207,
    DTK_INVALID_SERVICE_LIST = 4208,
    DTK_CALLED_AE_NOT_RECOGNIZED = 4209,
    DTK_CONFIG_FILE_ERROR = 4210,
    DTK_LISTEN_FAILED = 4211,
    DTK_WRONG_OBJECT_KIND = 4212,
    DTK_INVALID_TAG = 4213,
    DTK_WRITE_FAILED = 4214,
    DTK_ASSOCIATION_STATE = 4215,
    DTK_INVALID_DATA_SET = 4216,          /* a received data set does not parse whole, or has bytes over */
    DTK_DATA_ON_OTHER_CONTEXT = 4217,     /* data set fragments on another presentation context than the command */
    DTK_CONNECTION_FAILED = 4218,
    DTK_ASSOCIATION_REJECTED = 4219,
    DTK_NO_ACCEPTED_CONTEXT = 4220,
    DTK_NO_CONTEXT_FOR_SERVICE = 4221,
    DTK_ELEMENTS_OUT_OF_ORDER = 4222,     /* a data set with elements out of tag order that cannot be read whole */
    DTK_ELEMENT_GIVEN_TWICE = 4223,       /* a data set with an element given twice that cannot be read whole */
    DTK_NO_FREE_PRIVATE_BLOCK = 4240,     /* all 240 creator slots of the group are taken */
    /* encapsulated pixel data and its codecs */
    DTK_END_OF_FRAME = 4130,              /* a frame was delivered and another follows */
    DTK_BASELINE_BITS_LIMIT = 4260,       /* JPEG Baseline: at most 8 bits stored, 8 allocated */
    DTK_EXTENDED_BITS_LIMIT = 4261,       /* JPEG Extended: at most 12 bits stored */
    DTK_CODEC_BITS_LIMIT = 4262,          /* any compressed syntax: at most 16 bits stored */
    DTK_UNSUPPORTED_GEOMETRY = 4263,      /* samples, bits allocated, rows or columns the codec cannot hold */
    DTK_FRAME_MISMATCH = 4264,            /* a decoded frame's size, samples or precision differs from the image */
    DTK_CODEC_FAILED = 4265,              /* the codec refused the data */
    DTK_BAD_FRAGMENTS = 4266,             /* fragments or offset table do not make the frames */
    DTK_PIXEL_DATA_NOT_ENCODED = 4267,    /* pixel data not encoded in the syntax (0002,0010) names */
    DTK_FRAME_LENGTH = 4268,              /* a supplied frame's length differs from the image geometry */
    DTK_NO_ENCAPSULATED_VALUE = 4269,     /* next frame or close without a first frame */
    DTK_NOT_ENCAPSULATED = 4270           /* the pixel data is native */
};

/* Transfer syntax codes. */
enum DtkTransferSyntax {
    IMPLICIT_LITTLE_ENDIAN = 100,
    EXPLICIT_LITTLE_ENDIAN = 101,
    EXPLICIT_BIG_ENDIAN = 102,
    IMPLICIT_BIG_ENDIAN = 103,
    DEFLATED_EXPLICIT_LITTLE_ENDIAN = 104,
    RLE = 105,
    JPEG_BASELINE = 106,
    JPEG_EXTENDED_2_4 = 107,
    JPEG_EXTENDED_3_5 = 108,
    JPEG_SPEC_NON_HIER_6_8 = 109,
    JPEG_SPEC_NON_HIER_7_9 = 110,
    JPEG_FULL_PROG_NON_HIER_10_12 = 111,
    JPEG_FULL_PROG_NON_HIER_11_13 = 112,
    JPEG_LOSSLESS_NON_HIER_14 = 113,
    JPEG_LOSSLESS_NON_HIER_15 = 114,
    JPEG_EXTENDED_HIER_16_18 = 115,
    JPEG_EXTENDED_HIER_17_19 = 116,
    JPEG_SPEC_HIER_20_22 = 117,
    JPEG_SPEC_HIER_21_23 = 118,
    JPEG_FULL_PROG_HIER_24_26 = 119,
    JPEG_FULL_PROG_HIER_25_27 = 120,
    JPEG_LOSSLESS_HIER_28 = 121,
    JPEG_LOSSLESS_HIER_29 = 122,
    JPEG_LOSSLESS_HIER_14 = 123,
    JPEG_2000_LOSSLESS_ONLY = 124,
    JPEG_2000 = 125,
    JPEG_LS_LOSSLESS = 126,
    JPEG_LS_LOSSY = 127,
    MPEG2_MPML = 128,
    PRIVATE_SYNTAX_1 = 129,
    PRIVATE_SYNTAX_2 = 130
};

/* DIMSE command codes. */
enum DtkCommand {
    DTK_C_STORE_RQ = 0x0001,
    DTK_C_STORE_RSP = 0x8001,
    DTK_C_ECHO_RQ = 0x0030,
    DTK_C_ECHO_RSP = 0x8030,
    DTK_C_FIND_RQ = 0x0020,
    DTK_C_FIND_RSP = 0x8020,
    DTK_C_MOVE_RQ = 0x0021,
    DTK_C_MOVE_RSP = 0x8021,
    DTK_C_CANCEL_RQ = 0x0FFF
};

/* Rejection reasons of DTK Reject: 1 transient, no reason given; 2 permanent,
 * calling AE title not recognised; 3 transient, temporary congestion. */
enum DtkRejectReason {
    DTK_REJECT_TRANSIENT_NO_REASON = 1,
    DTK_REJECT_CALLING_AE_NOT_RECOGNIZED = 2,
    DTK_REJECT_TEMPORARY_CONGESTION = 3
};

/* Integer settings. */
enum DtkIntConfig {
    DTK_TCPIP_LISTEN_PORT = 1,
    DTK_MAX_PDU_LENGTH = 2,
    DTK_ACSE_TIMEOUT = 3
};

/* Text settings: what DCMTK puts into every association and meta header. */
enum DtkStringConfig {
    IMPLEMENTATION_CLASS_UID = 1,
    IMPLEMENTATION_VERSION = 2
};

/* Kinds of identifiers, for DTK_Test_Live_Ids. */
enum DtkKind {
    DTK_KIND_APPLICATION = 0,
    DTK_KIND_ASSOCIATION = 1,
    DTK_KIND_MESSAGE = 2,
    DTK_KIND_FILE = 3,
    DTK_KIND_ITEM = 4
};

typedef struct DTK_ASSOC_INFO {
    char callingAETitle[17];
    char calledAETitle[17];
    char remoteHostName[256];
    char remoteIPAddress[64];
    char remoteImplementationVersion[17];
    char remoteImplementationClassUID[65];
    int remotePort;
} DTK_ASSOC_INFO;

/* Supplies one value in pieces: set *size and *data for each call, *last on the last one. */
typedef int (*DtkValueSupplier)(int id, unsigned long tag, int first, void *user, int *size, void **data,
                                 int *last);
/* Hands over the bytes of a file or data set in pieces: set *size and *data
 * for each call (the data stays valid until the next call), *last on the last
 * one. The name is the file's, empty for a message. Any answer but
 * DTK_NORMAL_COMPLETION fails the read with DTK_CALLBACK_CANNOT_COMPLY. */
typedef int (*DtkReadCallback)(char *fileName, void *user, int *size, void **data, int first, int *last);
/* Receives one value in pieces (host byte order); returns DTK_NORMAL_COMPLETION to go on. */
typedef int (*DtkValueReceiver)(int id, unsigned long tag, void *user, int size, void *data, int first, int last);
/* Receives a DICOM file in pieces; returns DTK_NORMAL_COMPLETION to go on. */
typedef int (*DtkWriteCallback)(char *fileName, void *user, int size, void *data, int first, int last);

/* Library. MC_Library_Release frees every object: all identifiers fail from then on. */
int MC_Set_MergeINI(const char *configFile);
int MC_Library_Initialization(void *reserved1, void *reserved2, void *reserved3);
int MC_Library_Release(void);
int MC_Set_Int_Config_Value(int parameter, int value);
int MC_Get_Int_Config_Value(int parameter, int *value);
/* A value that does not fit fails with DTK_BUFFER_TOO_SMALL. */
int MC_Get_String_Config_Value(int parameter, int bufferSize, char *buffer);
const char *MC_Error_Message(int status);

/* Service names: the configuration's [services] names, else the data
 * dictionary's names of SOP class UIDs (e.g. CTImageStorage). */
int MC_Get_MergeCOM_Service(const char *sopClassUid, char *serviceName, int size);
int MC_Get_UID_From_MergeCOM_Service(const char *serviceName, char *uid, int size);

/* Tests only: live identifiers of a kind (DtkKind), of all kinds when negative. */
int DTK_Test_Live_Ids(int kind);
/* Tests only: frees of messages and files that answered DTK_INVALID_ID. */
int DTK_Test_Stale_Frees(void);

/* Applications: a registered AE title. */
int MC_Register_Application(int *appId, const char *aeTitle);
int MC_Release_Application(int *appId);

/* Associations (requesting side): one presentation context per SOP class of
 * the service list. A port outside 1 to 65535 fails before connecting. */
int MC_Open_Association(int appId, int *assocId, const char *remoteAE, int *remotePort, const char *remoteHost,
                        const char *serviceList);
/* Orderly release (A-RELEASE); writes -1. */
int MC_Close_Association(int *assocId);
/* Sends a request (C-ECHO, C-FIND, C-MOVE, C-STORE, C-CANCEL) on the
 * accepted context of the message's SOP class (of the syntax set by
 * MC_Set_Message_Transfer_Syntax, when set) with a new Message ID; a C-CANCEL
 * names the Message ID of the last request of its service on the
 * association. A broken association is aborted and freed:
 * DTK_ASSOCIATION_ABORTED. */
int MC_Send_Request_Message(int assocId, int msgId);
/* The accepted presentation contexts in order: service name and syntax code;
 * DTK_END_OF_LIST after the last. */
int MC_Get_First_Acceptable_Service(int assocId, char *serviceName, int size, int *syntax);
int MC_Get_Next_Acceptable_Service(int assocId, char *serviceName, int size, int *syntax);

/* Service lists made at run time; a name in use fails. A syntax list holds
 * codes ended by 0; a service names a service and a syntax list (roles: SCU
 * 1, SCP 0); a proposed list holds services (ended by NULL) and proposes one
 * context per service. An open association keeps what it negotiated, so a
 * list may be freed while one opened with it is open. */
int MC_NewSyntaxList(const char *name, const int *syntaxes);
int MC_NewServiceFromName(const char *name, const char *serviceName, const char *syntaxList, int scuRole,
                          int scpRole);
int MC_NewProposedServiceList(const char *name, const char *const *services);
int MC_FreeSyntaxList(const char *name);
int MC_FreeService(const char *name);
int MC_FreeServiceList(const char *name);

/* Associations (acceptor side) */
int MC_Wait_For_Association(const char *serviceList, int timeoutSeconds, int *appId, int *assocId);
int MC_Get_Association_Info(int assocId, DTK_ASSOC_INFO *info);
int MC_Accept_Association(int assocId);
int MC_Reject_Association(int *assocId, int reason);
int MC_Abort_Association(int *assocId);

/* Messages. A received message whose data set cannot be used is still read
 * (its request can be answered): its data set values, its conversion and its
 * writing fail with DTK_INVALID_DATA_SET or DTK_DATA_ON_OTHER_CONTEXT, which a
 * large data set may show only when its file is written. The command's
 * Affected SOP Class UID (0000,0002) and Affected SOP Instance UID (0000,1000)
 * are read like values. After a read that returns DTK_ASSOCIATION_CLOSED, DTK_ASSOCIATION_ABORTED,
 * DTK_INVALID_MESSAGE_RECEIVED, DTK_NETWORK_SHUT_DOWN or DTK_TIMEOUT_IN_TRANSFER the
 * association is over and its identifier is freed; after DTK_TIMEOUT it stays live.
 * The service name stays valid for the life of the library. */
int MC_Read_Message(int assocId, int timeoutSeconds, int *msgId, const char **serviceName, int *command);
int MC_Open_Message(int *msgId, const char *serviceName, int command);
int MC_Send_Response_Message(int assocId, int responseStatus, int msgId);
int MC_Get_Message_Transfer_Syntax(int msgId, int *syntax);
/* Group 0000 tags address the command set: of a received message for
 * reading; of a request for setting Move Destination (0000,0600) and
 * Affected SOP Instance UID (0000,1000). */
int MC_Get_Value_To_UInt(int id, unsigned long tag, unsigned int *value);
int MC_Get_Value_To_ULongInt(int id, unsigned long tag, unsigned long *value);
/* Byte length of value `index` (from 1): a string without its trailing pad. */
int MC_Get_Value_Length(int id, unsigned long tag, int index, unsigned long *length);
int MC_Free_Message(int *msgId);

/* Files and messages made here. MC_Create_File keeps the service name and
 * command and defines no attributes. */
int MC_Create_Empty_File(int *fileId, const char *fileName);
int MC_Create_File(int *fileId, const char *fileName, const char *serviceName, int command);
int MC_Open_Empty_Message(int *msgId);
/* Reads a DICOM file into the file object (replacing its contents); no
 * "DICM" at byte 128 fails with DTK_INVALID_DICM_PREFIX. The _Upto_Tag form
 * stops before `stopTag`. On a parse failure *errorTag names the element read last. */
int MC_Open_File(int appId, int fileId, void *user, DtkReadCallback callback);
int MC_Open_File_Upto_Tag(int appId, int fileId, void *user, unsigned long stopTag, unsigned long *errorTag,
                          DtkReadCallback callback);
/* As MC_Open_File, for a file sent once and freed (this layer's own): when
 * the callback reads the regular file of even size the name gives, the
 * layer reads that file's data set itself after the meta group; values over
 * 4 KB are walked but not read, and are read from the file piece by piece
 * when the message is sent. The file must not change
 * meanwhile; a file it cannot read then fails the send. */
int MC_Open_File_To_Send(int appId, int fileId, void *user, DtkReadCallback callback);
/* Reads a data set without preamble or meta information in `syntax` into the
 * message; elements from startTag to stopTag are kept. It must parse to its end. */
int MC_Stream_To_Message(int msgId, unsigned long startTag, unsigned long stopTag, int syntax,
                         unsigned long *errorTag, void *user, DtkReadCallback callback);
int MC_Reset_Filename(int fileId, const char *fileName);

/* The identifier of a file names a message from now on (the reverse of MC_Message_To_File). */
int MC_File_To_Message(int fileId);
int MC_Set_Service_Command(int msgId, const char *serviceName, int command);
/* The syntax the data set is sent in: the stored one, or another when both are uncompressed. */
int MC_Set_Message_Transfer_Syntax(int msgId, int syntax);
/* Nothing is held back for later: answers DTK_NORMAL_COMPLETION. */
int MC_Cleanup_Memory(int seconds);

/* Files. A large received data set is read from the network while its file
 * is written, so such a file can be written once; later writes fail. */
int MC_Message_To_File(int msgId, const char *fileName);
int MC_Write_File(int fileId, int reserved, void *user, DtkWriteCallback callback);
int MC_Free_File(int *fileId);
/* This layer's own: a file object of its own holding a copy of the file's
 * meta information and data set, under the same name. */
int DTK_Copy_File(int fileId, int *copyId);

/* Values of messages and files; tags are (group << 16) | element. */
int MC_Get_Value_To_String(int id, unsigned long tag, int bufferSize, char *buffer);
int MC_Set_Value_From_String(int id, unsigned long tag, const char *value);
int MC_Set_Value_From_Function(int id, unsigned long tag, void *user, DtkValueSupplier supplier);

/* Values of a data set or item (`id` names a message, a file or an item).
 * Statuses: DTK_ATTRIBUTE_NOT_FOUND not in the holder; DTK_NULL_VALUE present
 * with a zero-length value; DTK_NO_VALUE_YET added or emptied and given no
 * value since; DTK_NO_MORE_VALUES a next-value getter past the last value.
 * A getter of value 1 restarts the tag's cursor; every value read advances it.
 * Numeric getters read IS and DS too; a value out of range fails. A
 * sequence's values are item identifiers (the LongInt getters). */
int MC_Get_Value_Count(int id, unsigned long tag, int *count);
/* VR code (0 AE ... 27 SQ) and value count. */
int MC_Get_Attribute_Info(int id, unsigned long tag, int *vr, int *count);
/* The dictionary's name of a tag; an unknown tag fails with DTK_INVALID_TAG. */
int MC_Get_Tag_Info(unsigned long tag, char *name, int size);
int MC_Get_Value_To_Int(int id, unsigned long tag, int *value);
int MC_Get_Value_To_LongInt(int id, unsigned long tag, long *value);
int MC_Get_Value_To_Float(int id, unsigned long tag, float *value);
int MC_Get_Value_To_Double(int id, unsigned long tag, double *value);
int MC_Get_Next_Value_To_Int(int id, unsigned long tag, int *value);
int MC_Get_Next_Value_To_UInt(int id, unsigned long tag, unsigned int *value);
int MC_Get_Next_Value_To_LongInt(int id, unsigned long tag, long *value);
int MC_Get_Next_Value_To_ULongInt(int id, unsigned long tag, unsigned long *value);
int MC_Get_Next_Value_To_Float(int id, unsigned long tag, float *value);
int MC_Get_Next_Value_To_Double(int id, unsigned long tag, double *value);
int MC_Get_Next_Value_To_String(int id, unsigned long tag, int bufferSize, char *buffer);
/* A binary value's bytes in host byte order. */
int MC_Get_Value_To_Buffer(int id, unsigned long tag, int bufferSize, void *buffer, int *length);
int MC_Get_Value_To_Function(int id, unsigned long tag, void *user, DtkValueReceiver receiver);

/* Writing. The next-value setters append (a sequence's Int setter appends
 * an item opened by MC_Open_Item); MC_Set_Value_From_Int makes the value, or
 * the item, the only one (replaced items die). MC_Set_Value_To_Empty leaves
 * the attribute without values (DTK_NO_VALUE_YET; written with zero length)
 * and resets its cursor; MC_Set_Value_To_NULL gives it a zero-length value.
 * A new attribute gets the dictionary's VR. */
int MC_Set_Next_Value_From_String(int id, unsigned long tag, const char *value);
int MC_Set_Next_Value_From_Int(int id, unsigned long tag, int value);
int MC_Set_Next_Value_From_UInt(int id, unsigned long tag, unsigned int value);
int MC_Set_Next_Value_From_LongInt(int id, unsigned long tag, long value);
int MC_Set_Next_Value_From_ULongInt(int id, unsigned long tag, unsigned long value);
int MC_Set_Next_Value_From_Float(int id, unsigned long tag, float value);
int MC_Set_Next_Value_From_Double(int id, unsigned long tag, double value);
int MC_Set_Value_From_Int(int id, unsigned long tag, int value);
int MC_Set_Value_To_NULL(int id, unsigned long tag);
int MC_Set_Value_To_Empty(int id, unsigned long tag);
int MC_Add_Standard_Attribute(int id, unsigned long tag);
/* Of an attribute whose dictionary VR is a choice (US or SS; US, SS or OW;
 * OB or OW): that VR (a code as for private attributes), no values yet;
 * DTK_INVALID_TAG when the dictionary does not offer it. The numeric
 * next-value setters choose by themselves: an attribute without values
 * takes SS from the Int setter, US from the UInt setter. */
int MC_Choose_Attribute_VR(int id, unsigned long tag, int vr);
/* Items: an opened item lives until placed in a sequence (then it dies with
 * its data set, or when its sequence is emptied or replaced) or freed. */
int MC_Open_Item(int *itemId, const char *itemName);
int MC_Free_Item(int *itemId);

/* Private blocks and values (PS3.5 7.8.1). A private element is addressed
 * by its holder, the creator code of its block (compared without trailing
 * blanks), its odd group and its element byte within the block: the tag is
 * (group, block * 256 + element byte) for the block whose creator element
 * (group, 0010 to 00FF) holds the code. Statuses: DTK_INVALID_PRIVATE_GROUP
 * the group is not private; DTK_INVALID_PRIVATE_CODE no block of the code in
 * the group; DTK_ATTRIBUTE_NOT_FOUND the block lacks the element; otherwise
 * those of the public operations. Setters need the element declared. */
/* Finds the block of the code, or reserves the lowest free creator slot (VR LO). */
int MC_Add_Private_Block(int id, const char *code, unsigned short group);
/* Removes the creator element and every element of its block. */
int MC_Delete_Private_Block(int id, const char *code, unsigned short group);
/* Declares an element of the block with a VR code (no value yet);
 * DTK_TAG_ALREADY_EXISTS when it exists (its VR then unchanged). */
int MC_Add_Private_Attribute(int id, const char *code, unsigned short group, unsigned char element, int vr);
int MC_Get_pValue_Length(int id, const char *code, unsigned short group, unsigned char element, int index,
                         unsigned long *length);
int MC_Get_pValue_Count(int id, const char *code, unsigned short group, unsigned char element, int *count);
int MC_Get_pAttribute_Info(int id, const char *code, unsigned short group, unsigned char element, int *vr,
                           int *count);
int MC_Get_pValue_To_String(int id, const char *code, unsigned short group, unsigned char element, int bufferSize,
                            char *buffer);
int MC_Get_pValue_To_Int(int id, const char *code, unsigned short group, unsigned char element, int *value);
int MC_Get_pValue_To_UInt(int id, const char *code, unsigned short group, unsigned char element,
                          unsigned int *value);
int MC_Get_pValue_To_LongInt(int id, const char *code, unsigned short group, unsigned char element, long *value);
int MC_Get_pValue_To_ULongInt(int id, const char *code, unsigned short group, unsigned char element,
                              unsigned long *value);
int MC_Get_pValue_To_Float(int id, const char *code, unsigned short group, unsigned char element, float *value);
int MC_Get_pValue_To_Double(int id, const char *code, unsigned short group, unsigned char element, double *value);
int MC_Get_pValue_To_Buffer(int id, const char *code, unsigned short group, unsigned char element, int bufferSize,
                            void *buffer, int *length);
int MC_Get_pValue_To_Function(int id, const char *code, unsigned short group, unsigned char element, void *user,
                              DtkValueReceiver receiver);
int MC_Get_Next_pValue_To_String(int id, const char *code, unsigned short group, unsigned char element,
                                 int bufferSize, char *buffer);
int MC_Get_Next_pValue_To_Int(int id, const char *code, unsigned short group, unsigned char element, int *value);
int MC_Get_Next_pValue_To_UInt(int id, const char *code, unsigned short group, unsigned char element,
                               unsigned int *value);
int MC_Get_Next_pValue_To_LongInt(int id, const char *code, unsigned short group, unsigned char element,
                                  long *value);
int MC_Get_Next_pValue_To_ULongInt(int id, const char *code, unsigned short group, unsigned char element,
                                   unsigned long *value);
int MC_Get_Next_pValue_To_Float(int id, const char *code, unsigned short group, unsigned char element,
                                float *value);
int MC_Get_Next_pValue_To_Double(int id, const char *code, unsigned short group, unsigned char element,
                                 double *value);
int MC_Set_pValue_From_String(int id, const char *code, unsigned short group, unsigned char element,
                              const char *value);
int MC_Set_pValue_From_Int(int id, const char *code, unsigned short group, unsigned char element, int value);
int MC_Set_pValue_From_Function(int id, const char *code, unsigned short group, unsigned char element, void *user,
                                DtkValueSupplier supplier);
int MC_Set_Next_pValue_From_String(int id, const char *code, unsigned short group, unsigned char element,
                                   const char *value);
int MC_Set_Next_pValue_From_Int(int id, const char *code, unsigned short group, unsigned char element, int value);
int MC_Set_Next_pValue_From_UInt(int id, const char *code, unsigned short group, unsigned char element,
                                 unsigned int value);
int MC_Set_Next_pValue_From_LongInt(int id, const char *code, unsigned short group, unsigned char element,
                                    long value);
int MC_Set_Next_pValue_From_ULongInt(int id, const char *code, unsigned short group, unsigned char element,
                                     unsigned long value);
int MC_Set_Next_pValue_From_Float(int id, const char *code, unsigned short group, unsigned char element,
                                  float value);
int MC_Set_Next_pValue_From_Double(int id, const char *code, unsigned short group, unsigned char element,
                                   double value);
int MC_Set_pValue_To_NULL(int id, const char *code, unsigned short group, unsigned char element);
int MC_Set_pValue_To_Empty(int id, const char *code, unsigned short group, unsigned char element);

/* The attributes of a file, message or item in ascending tag order (group
 * 0002 first on a file), one cursor per object: tag, VR code and value count.
 * DTK_EMPTY_OBJECT when the object has no attribute, DTK_NO_MORE_ATTRIBUTES
 * after the last. */
int MC_Get_First_Attribute(int id, unsigned long *tag, int *vr, int *count);
int MC_Get_Next_Attribute(int id, unsigned long *tag, int *vr, int *count);
/* Encapsulated pixel data (7FE0,0010), frame by frame.
 *
 * The image a frame belongs to: taken from the data set at each call. The
 * syntax is the one (0002,0010) names (else the one the data came in) when
 * writing, the one the fragments are encoded in when reading. */
typedef struct DTK_IMAGE_INFO {
    int syntax; /* DtkTransferSyntax */
    unsigned int rows, columns, samplesPerPixel, bitsAllocated, bitsStored, pixelRepresentation, planarConfiguration;
    char photometric[17];
} DTK_IMAGE_INFO;
/* Receives compressed bytes from a compressor, in one or more pieces. */
typedef int (*DtkCodecOutput)(void *sink, const void *data, unsigned long size);
/* Compresses one native frame of `size` bytes (the standard compressor refuses
 * a length other than the image's frame length with DTK_FRAME_LENGTH). */
typedef int (*DtkCompressor)(int id, const DTK_IMAGE_INFO *image, const void *frame, unsigned long size, void *sink,
                             DtkCodecOutput output);
/* Decompresses one frame's bytes into `frame`, exactly `frameSize` bytes,
 * samples interleaved (colour-by-pixel) in host byte order. */
typedef int (*DtkDecompressor)(int id, const DTK_IMAGE_INFO *image, const void *stream, unsigned long size,
                               void *frame, unsigned long frameSize);
/* The layer's codecs: JPEG Baseline, Extended (2 & 4), Lossless first order,
 * JPEG 2000 lossless and lossy. Lossy settings from the configuration file. */
int MC_Standard_Compressor(int id, const DTK_IMAGE_INFO *image, const void *frame, unsigned long size, void *sink,
                           DtkCodecOutput output);
int MC_Standard_Decompressor(int id, const DTK_IMAGE_INFO *image, const void *stream, unsigned long size,
                             void *frame, unsigned long frameSize);
/* The codecs of a message or file (null: frames pass as compressed bytes). */
int MC_Register_Compression_Callbacks(int id, DtkCompressor compressor, DtkDecompressor decompressor);
/* Frame 1 (Get) or the next frame (Get_Next) into the receiver:
 * DTK_END_OF_FRAME when another frame follows, DTK_NORMAL_COMPLETION after
 * the last, DTK_NO_MORE_VALUES past it. */
int MC_Get_Encapsulated_Value_To_Function(int id, unsigned long tag, void *user, DtkValueReceiver receiver);
int MC_Get_Next_Encapsulated_Value_To_Function(int id, unsigned long tag, void *user, DtkValueReceiver receiver);
/* Frame 1 (Set, starts a new value) or the next frame (Set_Next), one
 * fragment each; MC_Close_Encapsulated_Value puts the value with its Basic
 * Offset Table in place of the old one. Until then the data set is unchanged. */
int MC_Set_Encapsulated_Value_From_Function(int id, unsigned long tag, void *user, DtkValueSupplier supplier);
int MC_Set_Next_Encapsulated_Value_From_Function(int id, unsigned long tag, void *user, DtkValueSupplier supplier);
int MC_Close_Encapsulated_Value(int id, unsigned long tag);

/* Transfer syntaxes */
int MC_Get_Transfer_Syntax_From_Enum(int syntax, char *uid, int uidSize);
int MC_Get_Enum_From_Transfer_Syntax(const char *uid, int *syntax);

#ifdef __cplusplus
}
#endif

#endif
