# Firmware images the receiver program carries for its demodulators.
#
# tools/gen-synthetic-fw writes each chip's images and the C++ source embedding them into the
# build tree (firmware/<chip>). A card build takes the vendor's files from ZT_<CHIP>_FW_DIR;
# without it the images are stand-ins in the same format that only the simulated chips accept.
#   AVL6381: AVL6381_FwData_DTMB.bin, AVL6381_FwData_DVBC.bin, AVL6381_freezeData_DTMB.bin
#   AVL6882: AVL6882_Patch_DVBTxFw.bin (the DVB-T/T2 patch)
#   AVL6211: AVL6211_PatchData.bin (the DVB-S/S2 patch, ucPatchData)
set(ZT_AVL6381_FW_DIR "" CACHE PATH "Directory of the vendor's AVL6381 firmware images")
set(ZT_AVL6882_FW_DIR "" CACHE PATH "Directory of the vendor's AVL6882 DVB-T/T2 patch image")
set(ZT_AVL6211_FW_DIR "" CACHE PATH "Directory of the vendor's AVL6211 patch image")

# Debian's python3, as the test oracles use it (not whatever python3 comes first on PATH).
find_program(ZT_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# zt_firmware(<chip> <target> <image name>...): the library <target> embedding the chip's images.
function(zt_firmware chip target)
  string(TOUPPER ${chip} CHIP)
  set(vendor ${ZT_${CHIP}_FW_DIR})
  set(out ${CMAKE_BINARY_DIR}/firmware)
  set(gen ${CMAKE_SOURCE_DIR}/tools/gen-synthetic-fw)
  set(args ${out} --chip ${chip})
  set(deps ${gen})
  set(outputs ${out}/${chip}/${chip}_fw.cpp ${out}/${chip}/${chip}_fw.h)
  foreach(n ${ARGN})
    list(APPEND outputs ${out}/${chip}/${n}.bin)
    if(vendor)
      list(APPEND deps ${vendor}/${n}.bin)
    endif()
  endforeach()
  if(vendor)
    list(APPEND args --vendor ${vendor})
    message(STATUS "${CHIP} firmware: vendor images from ${vendor}")
  elseif(ZT_TARGET)
    message(WARNING "${CHIP} firmware: stand-ins are linked, a card will not boot its demodulators; "
                    "set ZT_${CHIP}_FW_DIR to the vendor's images")
  endif()
  add_custom_command(OUTPUT ${outputs}
                     COMMAND ${ZT_PYTHON3} ${gen} ${args}
                     DEPENDS ${deps}
                     COMMENT "${CHIP} firmware images"
                     VERBATIM)
  add_library(${target} STATIC ${out}/${chip}/${chip}_fw.cpp ${out}/${chip}/${chip}_fw.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()

zt_firmware(avl6381 zt_fw_avl6381 AVL6381_FwData_DTMB AVL6381_FwData_DVBC AVL6381_freezeData_DTMB)
zt_firmware(avl6882 zt_fw_avl6882 AVL6882_Patch_DVBTxFw)
zt_firmware(avl6211 zt_fw_avl6211 AVL6211_PatchData)
