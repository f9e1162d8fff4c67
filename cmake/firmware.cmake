# Firmware images the receiver program carries for its demodulators.
#
# AVL6381: tools/gen-synthetic-fw writes the three images and the C++ source embedding them into
# the build tree (firmware/avl6381). The vendor's files are taken from ZT_AVL6381_FW_DIR
# (AVL6381_FwData_DTMB.bin, AVL6381_FwData_DVBC.bin, AVL6381_freezeData_DTMB.bin); without it
# the images are stand-ins that only the simulated chip accepts.
set(ZT_AVL6381_FW_DIR "" CACHE PATH "Directory of the vendor's AVL6381 firmware images")

# Debian's python3, as the test oracles use it (not whatever python3 comes first on PATH).
find_program(ZT_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

function(zt_firmware_avl6381 target)
  set(out ${CMAKE_BINARY_DIR}/firmware)
  set(gen ${CMAKE_SOURCE_DIR}/tools/gen-synthetic-fw)
  set(names AVL6381_FwData_DTMB AVL6381_FwData_DVBC AVL6381_freezeData_DTMB)
  set(args ${out})
  set(deps ${gen})
  if(ZT_AVL6381_FW_DIR)
    list(APPEND args --vendor ${ZT_AVL6381_FW_DIR})
    foreach(n ${names})
      list(APPEND deps ${ZT_AVL6381_FW_DIR}/${n}.bin)
    endforeach()
    message(STATUS "AVL6381 firmware: vendor images from ${ZT_AVL6381_FW_DIR}")
  elseif(ZT_TARGET)
    message(WARNING "AVL6381 firmware: stand-ins are linked, a card will not boot its demodulators; "
                    "set ZT_AVL6381_FW_DIR to the vendor's images")
  endif()
  set(outputs ${out}/avl6381/avl6381_fw.cpp ${out}/avl6381/avl6381_fw.h)
  foreach(n ${names})
    list(APPEND outputs ${out}/avl6381/${n}.bin)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
                     COMMAND ${ZT_PYTHON3} ${gen} ${args}
                     DEPENDS ${deps}
                     COMMENT "AVL6381 firmware images"
                     VERBATIM)
  add_library(${target} STATIC ${out}/avl6381/avl6381_fw.cpp ${out}/avl6381/avl6381_fw.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()

zt_firmware_avl6381(zt_fw_avl6381)

# AVL6882: the DVB-T/T2 patch image AVL6882_Patch_DVBTxFw (firmware/avl6882). The vendor's file
# is taken from ZT_AVL6882_FW_DIR (AVL6882_Patch_DVBTxFw.bin); without it the image is a
# stand-in in the same patch format that only the simulated chip accepts.
set(ZT_AVL6882_FW_DIR "" CACHE PATH "Directory of the vendor's AVL6882 DVB-T/T2 patch image")

function(zt_firmware_avl6882 target)
  set(out ${CMAKE_BINARY_DIR}/firmware)
  set(gen ${CMAKE_SOURCE_DIR}/tools/gen-synthetic-fw)
  set(args ${out} --chip avl6882)
  set(deps ${gen})
  if(ZT_AVL6882_FW_DIR)
    list(APPEND args --vendor ${ZT_AVL6882_FW_DIR})
    list(APPEND deps ${ZT_AVL6882_FW_DIR}/AVL6882_Patch_DVBTxFw.bin)
    message(STATUS "AVL6882 firmware: vendor image from ${ZT_AVL6882_FW_DIR}")
  elseif(ZT_TARGET)
    message(WARNING "AVL6882 firmware: a stand-in is linked, a card will not boot its demodulators; "
                    "set ZT_AVL6882_FW_DIR to the vendor's image")
  endif()
  set(outputs ${out}/avl6882/avl6882_fw.cpp ${out}/avl6882/avl6882_fw.h
              ${out}/avl6882/AVL6882_Patch_DVBTxFw.bin)
  add_custom_command(OUTPUT ${outputs}
                     COMMAND ${ZT_PYTHON3} ${gen} ${args}
                     DEPENDS ${deps}
                     COMMENT "AVL6882 firmware image"
                     VERBATIM)
  add_library(${target} STATIC ${out}/avl6882/avl6882_fw.cpp ${out}/avl6882/avl6882_fw.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()

zt_firmware_avl6882(zt_fw_avl6882)

# AVL6211: the DVB-S/S2 patch image ucPatchData (firmware/avl6211). The vendor's file is taken
# from ZT_AVL6211_FW_DIR (AVL6211_PatchData.bin); without it the image is a stand-in in the same
# format that only the simulated chip accepts.
set(ZT_AVL6211_FW_DIR "" CACHE PATH "Directory of the vendor's AVL6211 patch image")

function(zt_firmware_avl6211 target)
  set(out ${CMAKE_BINARY_DIR}/firmware)
  set(gen ${CMAKE_SOURCE_DIR}/tools/gen-synthetic-fw)
  set(args ${out} --chip avl6211)
  set(deps ${gen})
  if(ZT_AVL6211_FW_DIR)
    list(APPEND args --vendor ${ZT_AVL6211_FW_DIR})
    list(APPEND deps ${ZT_AVL6211_FW_DIR}/AVL6211_PatchData.bin)
    message(STATUS "AVL6211 firmware: vendor image from ${ZT_AVL6211_FW_DIR}")
  elseif(ZT_TARGET)
    message(WARNING "AVL6211 firmware: a stand-in is linked, a card will not boot its demodulators; "
                    "set ZT_AVL6211_FW_DIR to the vendor's image")
  endif()
  set(outputs ${out}/avl6211/avl6211_fw.cpp ${out}/avl6211/avl6211_fw.h
              ${out}/avl6211/AVL6211_PatchData.bin)
  add_custom_command(OUTPUT ${outputs}
                     COMMAND ${ZT_PYTHON3} ${gen} ${args}
                     DEPENDS ${deps}
                     COMMENT "AVL6211 firmware image"
                     VERBATIM)
  add_library(${target} STATIC ${out}/avl6211/avl6211_fw.cpp ${out}/avl6211/avl6211_fw.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()

zt_firmware_avl6211(zt_fw_avl6211)
