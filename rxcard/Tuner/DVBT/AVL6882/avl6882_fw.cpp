// The built-in DVB-T/T2 patch image of the AVL6882 driver.
#include "Tuner/DVBT/AVL6882/avl6882.h"

#if defined(ZT_AVL6882_HAVE_FW)
#include "avl6882/avl6882_fw.h"
const U8* AVL6882_BuiltInImage(U32* puiSize) {
  *puiSize = sizeof AVL6882_Patch_DVBTxFw;
  return AVL6882_Patch_DVBTxFw;
}
#else
// No image in this build: downloads without a caller-supplied image fail.
const U8* AVL6882_BuiltInImage(U32* puiSize) {
  *puiSize = 0;
  return nullptr;
}
#endif
