// The output EIT records file: every slot's list of output EIT records as one JSON file,
// written whole after each change and read once at start-up.
#pragma once
#include <cjson/cJSON.h>

#include "Common/zt_types.h"

#define FILE_NAME_OUTPUTEIT_CONFIG "/zentor_data/oid.json"
// Largest file the restore reads; a card's real lists stay far below it.
#define DATA_OUTPUTEIT_FILE_MAX (16U * 1024U * 1024U)

// Writes all lists to the file through a synced temporary file and a rename, under the
// output-record lock. 0 on success; a failed write leaves the previous file in place.
U32 DATA_Save(void);
// Adds the "OutputEIT" member to root. Caller holds the output-record lock.
U32 DATA_Save_OutputEITParams(cJSON* root);
// Reads the file into the lists: 0, or 1 when the file is missing, too large or not JSON.
U32 DATA_Recovery(void);
// Fills the lists from a parsed file. Caller holds the output-record lock.
ztErrCode DATA_Recovery_OutputEITParams(const cJSON* root);
