// The gallery's pages shown: with a folder, the snapshots of the process's
// look written into it; else interactively, from the named page or the first.
#pragma once

namespace gallery {

int Run(const char* snapshotDir, const char* page);

}  // namespace gallery
