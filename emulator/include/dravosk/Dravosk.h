// Dravosk: the emulator of the real-time channel processor. While open it
// serves the channel pipes "\\.\pipe\rtp/TmsFore00" to "...03" and the
// configuration pipe "\\.\pipe\rtp/XmlServer", and publishes the channels'
// state and the house clock in the status memory "Zq_TmsStatusShmem".
#pragma once

extern "C" {
// Opens the emulator (once per process): 1 on success, 0 when it could not
// start; a second call returns the first call's result.
int SerratOpen(int reserved);
// Stops and removes the emulator; 1.
int SerratClose();
}
