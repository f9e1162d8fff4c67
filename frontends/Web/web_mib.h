// Where the card keeps the texts of its MIBs: one per UI slot, GX-EIT-70_MIB<n>.txt with
// n = UI slot + 1. The MIB export of the web page copies from here.
#pragma once

#define WEB_MIB_DIR "/zentor_app/app/MIBs/"
#define WEB_MIB_FILE_PREFIX "GX-EIT-70_MIB"
#define WEB_MIB_FILE_SUFFIX ".txt"
