// Process-wide set-up of the FFmpeg libraries used by the codec kit.
#pragma once

namespace vlx::codec::detail {

// Lowers FFmpeg's own console logging to errors only, once per process. The
// filters report failures through their own logs; the libraries' per-stream
// chatter (rate-control averages, queue notes) would only clutter stderr.
void PrepareCodecLibrary();

}  // namespace vlx::codec::detail
