// One emulator a machine folder: a second would serve the same pipes and
// status memory. The hold is "<machine>/run/serrat.lock", an flock that lasts
// while the emulator is open in this process (or until the process ends).
#pragma once

namespace dravosk {

// Takes the hold; false, with the reason on stderr (naming the holder's
// process) and in the log, when another emulator has it or it cannot be taken.
bool LockMachine();
// Gives the hold up (nothing when not held).
void UnlockMachine();

}  // namespace dravosk
