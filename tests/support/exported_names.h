/* SPDX-License-Identifier: MIT */
/* The library's whole interface: the 19 names a host may resolve. */
#ifndef NORVAK_QEL_EXPORTED_NAMES_H
#define NORVAK_QEL_EXPORTED_NAMES_H

/* Symbol names as strings, for code that goes through the interface by name; being static, the
   table is a separate copy in each source file that includes it. */
static const char *const kExportedNames[] = {
    "norvak_ADD8",
    "isLittleEndain",
    "norvak_decodeMsgOneHead",
    "norvak_qelCmd",
    "norvak_qelCmdConst",
    "norvak_qelZoomUp",
    "norvak_qelZoomDown",
    "norvak_qelZoomStop",
    "norvak_qelTurnStop",
    "norvak_qelTurn",
    "norvak_qelSetAngle",
    "norvak_qelTrackPoint",
    "norvak_qelGyroDriftCtrl",
    "norvak_qelSwitchVideo",
    "qel_msgNetSendPre",
    "norvak_qelMsgDecodeState",
    "norvak_qelMsgDecodeTarget",
    "norvak_qelMsgDecodeStateAndTarget",
    "norvak_qelMsgDecodeCmdReply",
};

/* Computed from the array, so it follows when a name is added or removed. */
#define NORVAK_QEL_EXPORTED_COUNT (sizeof kExportedNames / sizeof kExportedNames[0])

#endif
